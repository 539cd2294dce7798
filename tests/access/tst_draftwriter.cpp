#include "access/Crypto.h"
#include "access/DraftRepository.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

// The draft writer behind the repository: saves and removals leave the caller at once and
// reach the disk in their order, a later state or a removal is never undone by an earlier
// write, a burst of saves is written as its latest state, whatever takes a key away waits for
// what was handed in, and a process that ends right after a write has been reported leaves
// the last state on disk.

namespace {

const QString account = QStringLiteral("zhao@example.com");
const QString device = QStringLiteral("mac-a");
const QString draftKey = QStringLiteral("mac-a|codex|t1");
const QByteArray key(32, '\x21');
constexpr char childFlag[] = "--write-then-exit";
constexpr int generousMs = 60000;

SavedDraft draft(const QString &text)
{
    SavedDraft d;
    d.key = draftKey;
    d.device = device;
    d.provider = QStringLiteral("codex");
    d.thread = QStringLiteral("t1");
    d.text = text;
    d.updated = QDateTime::currentDateTimeUtc();
    return d;
}

Attachment picture(const QByteArray &content)
{
    return Attachment{QUuid::createUuid(), QStringLiteral("截图.png"),
                      QByteArray("\x89PNG\r\n\x1a\n", 8) + content, QStringLiteral("image/png")};
}

// The child process of lastStateSurvivesAKill: saves thirty states of one draft, the last with
// an image, waits until the writer reports the last one written, and ends at once, without
// running any destructor (the repository's would wait for the writer again).
int writeThenExit(const QString &root)
{
    DraftRepository repository(root);
    repository.setKey(device, key);
    const Attachment image = picture("最后一张图");
    QEventLoop loop;
    bool written = false;
    for (int i = 1; i <= 30; ++i) {
        SavedDraft d = draft(QStringLiteral("第 %1 次修改").arg(i));
        const QList<Attachment> attachments = i == 30 ? QList<Attachment>{image} : QList<Attachment>{};
        d.images = repository.imageRecords(attachments);
        repository.save(d, attachments, account, [&, i](const DraftRepository::Completion &completion) {
            if (i == 30) {
                written = completion.outcome == DraftRepository::Outcome::Done;
                loop.quit();
            }
        });
    }
    QTimer::singleShot(generousMs, &loop, &QEventLoop::quit);
    loop.exec();
    std::fputs(written ? "written\n" : "not written\n", stdout);
    std::fflush(stdout);
    ::_exit(written ? 0 : 1);
}

} // namespace

class TestDraftWriter : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DraftRepository> m_repository;
    QList<DraftRepository::Completion> m_reports;

    QString root() const { return m_dir->path() + "/Drafts-v1"; }
    QString blobFolder() const
    {
        return root() + "/" + DraftRepository::hash(account) + "/" + DraftRepository::hash(device);
    }
    DraftRepository &repository() { return *m_repository; }
    // What a fresh repository finds on disk for the draft: its text, or none.
    std::optional<QString> stored() const
    {
        DraftRepository reader(root());
        reader.setKey(device, key);
        const DraftRepository::LoadResult loaded = reader.load(account);
        if (!loaded.failures.isEmpty())
            return QStringLiteral("(unreadable: %1)").arg(loaded.failures.join(' '));
        for (const SavedDraft &d : loaded.drafts)
            if (d.key == draftKey)
                return d.text;
        return std::nullopt;
    }
    int reported(DraftRepository::Outcome outcome) const
    {
        return int(std::count_if(m_reports.cbegin(), m_reports.cend(),
                                 [outcome](const auto &report) { return report.outcome == outcome; }));
    }
    DraftRepository::Report recorder()
    {
        return [this](const DraftRepository::Completion &completion) { m_reports << completion; };
    }
    quint64 save(const QString &text, const QList<Attachment> &attachments = {})
    {
        SavedDraft d = draft(text);
        d.images = repository().imageRecords(attachments);
        return repository().save(d, attachments, account, recorder());
    }
    // Holds the writer and hands it a first save, which it takes and keeps in hand.
    bool writeInHand(const QString &text, const QList<Attachment> &attachments = {})
    {
        repository().holdWriter();
        save(text, attachments);
        return QTest::qWaitFor([this] { return repository().writerWaitingWithJob(); }, generousMs);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_repository = std::make_unique<DraftRepository>(root());
        m_repository->setKey(device, key);
        m_reports.clear();
    }
    void cleanup()
    {
        m_repository.reset();
        m_dir.reset();
    }

    // The writer works and reports on its own: no flush, only the event loop.
    void writesAndReportsByItself()
    {
        const quint64 ticket = save("不用等待的草稿");
        QTRY_COMPARE_WITH_TIMEOUT(m_reports.size(), 1, generousMs);
        QCOMPARE(m_reports.first().ticket, ticket);
        QCOMPARE(m_reports.first().outcome, DraftRepository::Outcome::Done);
        QCOMPARE(m_reports.first().draftKey, draftKey);
        QCOMPARE(stored(), std::optional<QString>("不用等待的草稿"));
    }

    // Each row starts with a save the writer holds in hand, then hands in the rest.
    void laterStatesAndRemovalsWin_data()
    {
        QTest::addColumn<QStringList>("steps"); // "save <text>", "image <text>" (with a picture), "remove"
        QTest::addColumn<QString>("last");      // "" when no draft may be left
        QTest::addColumn<int>("superseded");
        QTest::addColumn<int>("blobs");
        QTest::newRow("keys typed while a write is in hand")
            << QStringList{"save 一", "save 一二", "save 一二三"} << "一二三" << 1 << 0;
        QTest::newRow("sent while its write is in hand")
            << QStringList{"save 要发的话", "remove"} << "" << 0 << 0;
        QTest::newRow("sent with a later save still waiting")
            << QStringList{"save 要发的话", "save 要发的话。", "remove"} << "" << 1 << 0;
        QTest::newRow("written again after sending")
            << QStringList{"save 旧的", "remove", "save 新的"} << "新的" << 1 << 0;
        QTest::newRow("picture sent while in hand") << QStringList{"image 带图", "remove"} << "" << 0 << 0;
        QTest::newRow("picture taken out")
            << QStringList{"image 带图", "save 不带图了"} << "不带图了" << 0 << 0;
        QTest::newRow("picture added") << QStringList{"save 先写字", "image 再加图"} << "再加图" << 0 << 1;
    }
    void laterStatesAndRemovalsWin()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, last);
        QFETCH(int, superseded);
        QFETCH(int, blobs);
        const Attachment image = picture("一张图");
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            const QString text = step.section(' ', 1);
            const QList<Attachment> attachments =
                step.startsWith("image") ? QList<Attachment>{image} : QList<Attachment>{};
            if (i == 0)
                QVERIFY(writeInHand(text, attachments));
            else if (step == "remove")
                repository().remove(draftKey, account, recorder());
            else
                save(text, attachments);
        }
        QCOMPARE(repository().hasDraftFile(draftKey, account), !last.isEmpty());
        repository().flush();
        QCOMPARE(stored(), last.isEmpty() ? std::nullopt : std::optional<QString>(last));
        QCOMPARE(repository().hasDraftFile(draftKey, account), !last.isEmpty());
        QCOMPARE(QDir(blobFolder()).entryList(QDir::Files | QDir::Hidden).size(), blobs);
        QCOMPARE(m_reports.size(), steps.size());
        QCOMPARE(reported(DraftRepository::Outcome::Superseded), superseded);
        QCOMPARE(reported(DraftRepository::Outcome::Failed), 0);
    }

    void burstIsWrittenAsItsLatestState()
    {
        QVERIFY(writeInHand("开始"));
        QString text;
        for (int i = 0; i < 200; ++i)
            save(text += QChar(u'字'));
        repository().flush();
        QCOMPARE(stored(), std::optional<QString>(text));
        QCOMPARE(reported(DraftRepository::Outcome::Done), 2);
        QCOMPARE(reported(DraftRepository::Outcome::Superseded), 199);
    }

    // Taking a key away, or the repository itself, waits for the writer: what was handed in is
    // on disk with the key it was handed in under.
    void takingTheKeyAwayWaitsForTheWriter_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the device's key removed") << "removeKey";
        QTest::newRow("every key cleared") << "clearKeys";
        QTest::newRow("the repository destroyed") << "destroy";
    }
    void takingTheKeyAwayWaitsForTheWriter()
    {
        QFETCH(QString, how);
        QVERIFY(writeInHand("锁定前写的"));
        save("锁定前写的最后一句");
        if (how == "removeKey")
            repository().removeKey(device);
        else if (how == "clearKeys")
            repository().clearKeys();
        else
            m_repository.reset();
        QCOMPARE(stored(), std::optional<QString>("锁定前写的最后一句"));
    }

    void lastStateSurvivesAKill()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag), root()});
        QVERIFY(child.waitForFinished(generousMs * 2));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("written\n"));
        QCOMPARE(child.exitCode(), 0);

        DraftRepository reader(root());
        reader.setKey(device, key);
        const DraftRepository::LoadResult loaded = reader.load(account);
        QCOMPARE(loaded.failures, QStringList());
        QCOMPARE(loaded.drafts.size(), 1);
        QCOMPARE(loaded.drafts.first().text, QString("第 30 次修改"));
        const QList<Attachment> images = reader.attachments(loaded.drafts.first(), account);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images.first().data, picture("最后一张图").data);
        // Nothing half-written is left behind.
        const QStringList hidden =
            QDir(root() + "/" + DraftRepository::hash(account)).entryList(QDir::Hidden | QDir::Files);
        for (const QString &name : hidden)
            QVERIFY2(!name.endsWith(".tmp"), qPrintable(name));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], childFlag) == 0)
        return writeThenExit(QString::fromLocal8Bit(argv[2]));
    TestDraftWriter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_draftwriter.moc"
