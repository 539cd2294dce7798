/*
 * Opens links through a Store connected to a fake service and checks what lands on disk under a
 * temporary runtime directory. The directory is put into the environment once, before a store
 * exists, while each test and data row gets a new harness and an emptied root. A test registers a
 * file or a canned readFile reply, opens a reference, waits for the notice or the shared URL to
 * change, and then compares folders, file names and the number of readFile requests. The folders
 * are state shared through the disk, so the counts hold only because init clears them.
 */
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Links opened from messages against the fake service: web pages previewed at once, files of
// the computer fetched into private folders (0700 root and folders, 0600 files) that locking
// the device removes, and every refusal of a bad reply.
class TestStoreFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ThreadsHarness> harness;
    QTemporaryDir runtime; // stands in for the session's runtime directory

    // Gives the permission bits alone: a regular file's 0100600 becomes 0600 once the type bits
    // are masked off. A failed stat gives -1, which equals no real mode, so a missing path fails
    // the comparison.
    static int mode(const QString &path)
    {
        struct stat info
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return int(info.st_mode & 0777);
    }
    // Has to name the same folder below XDG_RUNTIME_DIR that the store writes to. The path is
    // spelled out here on its own, so renaming the folder in the store breaks these tests.
    QString root() const { return runtime.path() + "/orvane"; }
    // Lists directories only, so a file lying directly in the root would not be counted. A root
    // that does not exist gives an empty list, which the tests read as nothing written.
    QStringList fetchFolders() const { return QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    int readFiles() const { return int(harness->service->messages("readFile").size()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Real durations: these tests move packets of several megabytes and wait for no
        // time-out, so the pong and command time-outs must not expire on a loaded machine.
        durations::setScale(1.0);
        // Must be set before the first store is made, as root() and the store have to agree on the
        // same base directory.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        // Runs before every data row too, so folders fetched by one row cannot raise the count of
        // the next.
        QDir(root()).removeRecursively();
    }
    void cleanup() { harness.reset(); }

    void fetchedFileIsPrivateAndGoesWithTheLock()
    {
        harness->threads.files.insert("/home/用户/项目/报告.md", {"报告.md", "# 报告\n内容"});
        harness->threads.files.insert("docs/readme.md", {"docs/readme.md", "说明"});
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->openReference("/home/用户/项目/报告.md", "d1", "t1");
        // Compared without waiting: openReference sets the reading notice before it returns, and a
        // successful fetch clears it again.
        QCOMPARE(store->notice(), QString("正在从电脑读取文件…"));
        QTRY_VERIFY(store->shareFileURL().has_value());
        QCOMPARE(store->notice(), QString());
        const QString file = store->shareFileURL()->toLocalFile();
        QCOMPARE(QFileInfo(file).fileName(), QString("报告.md"));
        const QString folder = QFileInfo(file).absolutePath();
        QCOMPARE(QFileInfo(folder).path(), root());
        const QString uuid = QFileInfo(folder).fileName();
        QCOMPARE(uuid, uuid.toUpper());
        // A malformed text parses to the null UUID, so this also proves the folder name is well
        // formed, while the line before demands capitals.
        QVERIFY(!QUuid::fromString(uuid).isNull());
        QCOMPARE(mode(root()), 0700);
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(file), 0600);
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("# 报告\n内容"));
        const QJsonObject request = harness->service->messages("readFile").first().json;
        // The href travels exactly as it stood in the link, with its non-ASCII path unescaped.
        QCOMPARE(request.value("href").toString(), QString("/home/用户/项目/报告.md"));
        QCOMPARE(request.value("threadId").toString(), QString("t1"));

        // The same file again, and a relative path: each fetch its own folder.
        store->openReference("/home/用户/项目/报告.md", "d1", "t1");
        store->openReference("docs/readme.md", "d1", "t1");
        // One folder from the first fetch and two new ones make 3; opening the same file again
        // does not reuse its folder.
        QTRY_COMPARE(fetchFolders().size(), 3);
        // A URL was already present from the first fetch, so only the changed file name shows that
        // the last fetch is the one now shared.
        QTRY_COMPARE(QFileInfo(store->shareFileURL()->toLocalFile()).fileName(), QString("readme.md"));

        harness->service->push(QJsonObject{{"type", "accessLocked"}, {"deviceId", "d1"}});
        QTRY_VERIFY(!store->isUnlocked(QString("d1")));
        // No wait here: by the time the device counts as locked, the folders and the shared URL
        // must already be gone.
        QCOMPARE(fetchFolders().size(), 0);
        QVERIFY(!store->shareFileURL().has_value());
    }

    void linkForms_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("previewed"); // a web page handed over as it is
        // The scheme comes back in lower case while the path keeps its characters, and no request
        // goes to the computer.
        QTest::newRow("https in capitals") << "HTTPS://example.com/说明" << false << ""
                                           << "https://example.com/说明";
        QTest::newRow("http") << "http://example.com" << false << ""
                              << "http://example.com";
        QTest::newRow("mail") << "mailto:someone@example.com" << false << "不支持此链接类型"
                              << "";
        // A file URL means a file of the remote computer, so it is requested there and not opened
        // locally. The harness has no such file, hence the notice.
        QTest::newRow("file url") << "file:///etc/hosts" << true << "文件不存在"
                                  << "";
        // Read as a URL, this would have the scheme "c" and could be refused like mailto. The row
        // keeps drive letters on the fetching path.
        QTest::newRow("drive with slash") << "C:/工作/a.txt" << true << "文件不存在"
                                          << "";
        QTest::newRow("drive with backslash") << "D:\\a.txt" << true << "文件不存在"
                                              << "";
        QTest::newRow("relative") << "src/main.cpp" << true << "文件不存在"
                                  << "";
    }
    void linkForms()
    {
        QFETCH(QString, target);
        QFETCH(bool, fetched);
        QFETCH(QString, notice);
        QFETCH(QString, previewed);
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->openReference(target, "d1", "t1");
        if (fetched)
            QTRY_COMPARE(readFiles(), 1);
        QTRY_COMPARE(store->notice(), notice);
        // Pending traffic is let through first, otherwise a count of 0 could merely mean that a
        // request had not arrived yet.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(readFiles(), fetched ? 1 : 0);
        QCOMPARE(store->shareFileURL().has_value(), !previewed.isEmpty());
        if (!previewed.isEmpty())
            QCOMPARE(store->shareFileURL()->toString(), previewed);
    }

    // Bad replies: the Part's message, nothing written, and never a file outside its folder.
    void badReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("written"); // file name written, "" for none
        const QString content = "文件内容无效或超过 8 MB";
        const QString name = "文件名无效";
        // Seven characters are not a multiple of four, so the missing padding has to be noticed
        // and not filled in.
        QTest::newRow("no padding") << QJsonObject{{"name", "a.txt"}, {"data", "aGVsbG8"}} << content << "";
        QTest::newRow("line break") << QJsonObject{{"name", "a.txt"}, {"data", "aGVs\nbG8="}} << content
                                    << "";
        QTest::newRow("url alphabet") << QJsonObject{{"name", "a.txt"}, {"data", "a-_b"}} << content << "";
        // Eight characters pass a check of the length alone; the padding standing before the end
        // is what makes this row invalid.
        QTest::newRow("padding inside")
            << QJsonObject{{"name", "a.txt"}, {"data", "aG==bG8="}} << content << "";
        QTest::newRow("empty name") << QJsonObject{{"name", ""}, {"data", "aGk="}} << name << "";
        QTest::newRow("no name") << QJsonObject{{"data", "aGk="}} << name << "";
        QTest::newRow("dot") << QJsonObject{{"name", "."}, {"data", "aGk="}} << name << "";
        // The last component is what counts, and here it is "..", which would name the parent of
        // the private folder.
        QTest::newRow("dot dot") << QJsonObject{{"name", "a/.."}, {"data", "aGk="}} << name << "";
        // Only the last component is kept: "../../etc/passwd" is written as "passwd" inside its
        // own folder.
        QTest::newRow("climbing name") << QJsonObject{{"name", "../../etc/passwd"}, {"data", "aGk="}} << ""
                                       << "passwd";
        QTest::newRow("trailing slash") << QJsonObject{{"name", "dir/b.txt/"}, {"data", "aGk="}} << ""
                                        << "b.txt";
        // Missing data is not invalid data: the file is still created under its name.
        QTest::newRow("no data") << QJsonObject{{"name", "空.txt"}} << ""
                                 << "空.txt";
        // 8 * 1024 * 1024 is 8388608 bytes, which encode to 11184812 characters. One byte more
        // encodes to the same length, with the padding sign replaced by data, so the limit can
        // only be told from the decoded size and not from the text.
        QTest::newRow("exactly 8 MB")
            << QJsonObject{{"name", "big.bin"},
                           {"data", QString::fromLatin1(QByteArray(8 * 1024 * 1024, 'x').toBase64())}}
            << ""
            << "big.bin";
        QTest::newRow("8 MB and a byte")
            << QJsonObject{{"name", "big.bin"},
                           {"data", QString::fromLatin1(QByteArray(8 * 1024 * 1024 + 1, 'x').toBase64())}}
            << content << "";
    }
    void badReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, notice);
        QFETCH(QString, written);
        harness->service->reply("readFile", FakeService::Reply::ok(reply));
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->openReference("/tmp/whatever", "d1", "t1");
        // Eight megabytes travel and decode under the sanitizers: a generous limit.
        QTRY_VERIFY_WITH_TIMEOUT(store->notice() != QString("正在从电脑读取文件…"), 30000);
        QCOMPARE(store->notice(), notice);
        if (written.isEmpty()) {
            QVERIFY(!store->shareFileURL().has_value());
            QCOMPARE(fetchFolders().size(), 0);
        } else {
            QCOMPARE(fetchFolders().size(), 1);
            const QString file = store->shareFileURL()->toLocalFile();
            QCOMPARE(QFileInfo(file).fileName(), written);
            // The file must lie directly in the one fetched folder, which rules out both a climb
            // upwards and a subfolder made from the name.
            QCOMPARE(QFileInfo(file).absolutePath(), root() + "/" + fetchFolders().first());
        }
    }

    void lockBeforeTheReplyLeavesNothing()
    {
        harness->service->reply("readFile", FakeService::Reply::held());
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->openReference("/home/a.txt", "d1", "t1");
        QTRY_COMPARE(readFiles(), 1);
        harness->service->push(QJsonObject{{"type", "accessLocked"}, {"deviceId", "d1"}});
        QTRY_VERIFY(!store->isUnlocked(QString("d1")));
        // The answer is sent by the id of the held request, after the lock has been applied, so
        // the store meets a valid reply for a device it no longer holds open.
        harness->service->sendResult(harness->service->messages("readFile").first().id(),
                                     QJsonObject{{"name", "a.txt"}, {"data", "aGk="}});
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(fetchFolders().size(), 0);
        QVERIFY(!store->shareFileURL().has_value());
        // Nothing to read from a locked device.
        store->openReference("/home/b.txt", "d1", "t1");
        QVERIFY(barrier::settle(store, *harness->service));
        // Still the single request from before the lock: the second link was refused without
        // traffic.
        QCOMPARE(readFiles(), 1);
    }
};

QTEST_MAIN(TestStoreFiles)
#include "tst_storefiles.moc"
