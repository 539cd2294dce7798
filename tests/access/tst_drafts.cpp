/*
 * Runs DraftRepository and the SavedDraft and SealedDraft codecs against real files in a temporary
 * folder. A typical test saves drafts and image blobs through the repository, or plants files by
 * hand, then compares what load, attachments and the folder listing give back. Before each test
 * and data row, init empties the folder and builds a new repository holding keys for mac-a and
 * mac-b. Saves and removals go to a writer, so tests call saveNow and removeNow, which flush
 * before the disk is looked at. The path helpers rebuild the layout on their own: a folder per
 * hashed account holding the drafts, and in it a folder per hashed device holding the blobs.
 */
#include "access/Crypto.h"
#include "access/DraftRepository.h"
#include "access/SavedDraft.h"
#include "model/RelayError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// Goes into folder names and into the associated data of the boxes. knownAnswerBox holds its hash
// and boxes sealed for it as fixed values, so another address here fails that test.
const QString account = QStringLiteral("li@example.com");
// The 32 bytes 00 to 1f, the key the fixed boxes of knownAnswerBox were sealed with.
const QByteArray keyA =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Must differ from keyA: several tests expect a box sealed under one of the two to be refused
// under the other.
const QByteArray keyB = QByteArray(32, '\x5a');

QString H(const QString &text)
{
    return DraftRepository::hash(text);
}

// The key joins device, provider and thread, so draft("mac-a", "t1") has the key "mac-a|codex|t1",
// and its file is named by the hash of that string. Tests that spell such keys by hand rely on
// this form.
SavedDraft draft(const QString &device, const QString &thread, const QString &text = QStringLiteral("草稿"))
{
    SavedDraft d;
    d.device = device;
    d.provider = "codex";
    d.thread = thread;
    d.key = device + "|codex|" + thread;
    d.text = text;
    d.project = "path:/home/li/项目";
    d.effort = "high";
    d.updated = QDateTime::currentDateTimeUtc();
    return d;
}

// Each call makes a new id, so two images of equal content share a blob name but count as two
// attachments in the hash memo.
Attachment image(const QByteArray &content, const QString &name = QStringLiteral("图.png"))
{
    Attachment a;
    a.id = QUuid::createUuid();
    a.name = name;
    a.mime = "image/png";
    a.data = QByteArray("\x89PNG\r\n\x1a\n", 8) + content;
    return a;
}

// A path that cannot be read gives -1, which equals no real mode, so a missing file fails a
// comparison. The mask drops the file type but keeps the setuid, setgid and sticky bits, so an
// unexpected one of those fails too.
int mode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// A missing file and an empty one both give an empty array, so tests that care about existence ask
// QFileInfo::exists as well.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plants a file behind the repository's back, with whatever modes the process umask gives. It
// aborts when the file cannot be opened, since the checks after a failed setup would mean nothing.
// The file is closed on return, so a following load sees all the bytes.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

QStringList files(const QString &folder)
{
    QStringList names;
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparisons.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order; sorting lets callers compare whole lists.
    names.sort();
    return names;
}

// Every file under `folder` last written a day ago, as files left by an earlier session are.
void writtenADayAgo(const QString &folder)
{
    const struct timespec dayAgo = {::time(nullptr) - 24 * 60 * 60, 0};
    // The first entry sets the access time, the second the modification time.
    const struct timespec times[2] = {dayAgo, dayAgo};
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (::utimensat(AT_FDCWD, QFile::encodeName(it.next()).constData(), times, 0) != 0)
            qFatal("cannot set the time of %s", qPrintable(it.filePath()));
}

// Turns an exception into text that QCOMPARE can show. Only Error and types derived from it are
// caught; others pass on to the caller. Some tests compare against the "(nothing thrown)" text
// literally, so it has to stay as it is.
template <typename Error> QString thrown(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const Error &error) {
        return describe(error);
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

// QtTest runs each private slot as a test, except init, which runs before each of them, and the
// slots ending in _data, which fill the table for the test of the same name. The helpers stay
// outside the slots section so that they are not run as tests.
class TestDrafts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir and therefore destroyed before it, so the repository is gone by the
    // time the temporary folder is deleted.
    std::unique_ptr<DraftRepository> m_repository;

    // Several levels below the temporary folder and not created by init, so tests can tell whether
    // the repository made it and with which modes.
    QString root() const { return m_dir.path() + "/share/top.plevo.orvane.macos/Drafts-v1"; }
    QString accountFolder(const QString &name = account) const { return root() + "/" + H(name); }
    QString draftFile(const SavedDraft &d, const QString &name = account) const
    {
        return accountFolder(name) + "/" + H(d.key) + ".sealed";
    }
    QString blobFolder(const QString &device) const { return accountFolder() + "/" + H(device); }
    // The name is the digest of the plain bytes, so one picture used by several drafts of a device
    // maps to one file. It is worked out here from the data, not taken from the draft's records.
    QString blobFile(const QString &device, const Attachment &a) const
    {
        return blobFolder(device) + "/" + crypto::sha256Hex(a.data) + ".sealed";
    }
    DraftRepository &repository() { return *m_repository; }
    // A save or removal handed to the writer, and the writer waited for.
    void saveNow(const SavedDraft &d, const QList<Attachment> &attachments)
    {
        repository().save(d, attachments, account);
        // Without the flush, the file checks after a save would race the writer.
        repository().flush();
    }
    void removeNow(const QString &key)
    {
        repository().remove(key, account);
        repository().flush();
    }

private Q_SLOTS:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // The new repository starts with no keys and an empty hash memo, so nothing a test
        // unlocked or hashed reaches the next one.
        m_repository = std::make_unique<DraftRepository>(root());
        m_repository->setKey("mac-a", keyA);
        m_repository->setKey("mac-b", keyB);
    }

    void coding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // Left open on purpose: it ends in a comma and has no braces, so each row can add its own
        // images, updated and thread members. The blanks around the t let coding() check that text
        // is not trimmed.
        const QByteArray base = R"("key":"k","device":"d","provider":"codex","creating":false,"text":" t ",)"
                                R"("project":"","model":"","effort":"",)";
        QTest::newRow("minimal") << "{" + base + R"("images":[],"updated":0})" << true;
        // An unknown member such as "extra" has to be ignored, and a fractional time accepted.
        QTest::newRow("all keys, escaped solidus")
            << "{" + base +
                   R"("thread":"t\/1","sourceThread":"s","images":[{"name":"a","mime":"image/png","blob":"b"}],)" +
                   R"("updated":1.5,"extra":[1]})"
            << true;
        // An explicit null counts as no thread, while the number in the next row is refused.
        QTest::newRow("thread null") << "{" + base + R"("thread":null,"images":[],"updated":0})" << true;
        QTest::newRow("thread number") << "{" + base + R"("thread":5,"images":[],"updated":0})" << false;
        QTest::newRow("images missing") << "{" + base + R"("updated":0})" << false;
        QTest::newRow("images object") << "{" + base + R"("images":{},"updated":0})" << false;
        QTest::newRow("image without blob")
            << "{" + base + R"("images":[{"name":"a","mime":"m"}],"updated":0})" << false;
        QTest::newRow("updated text") << "{" + base + R"("images":[],"updated":"0"})" << false;
        // Well-formed JSON, but 1e300 seconds is far outside what a 64-bit count of milliseconds
        // can hold, so decoding has to refuse it.
        QTest::newRow("updated huge") << "{" + base + R"("images":[],"updated":1e300})" << false;
        // Written out in full because base already sets creating; the next row is too, since base
        // already holds text.
        QTest::newRow("creating text")
            << QByteArray(R"({"key":"k","device":"d","provider":"codex","creating":"false","text":"",)"
                          R"("project":"","model":"","effort":"","images":[],"updated":0})")
            << false;
        QTest::newRow("text missing")
            << QByteArray(R"({"key":"k","device":"d","provider":"codex","creating":false,)"
                          R"("project":"","model":"","effort":"","images":[],"updated":0})")
            << false;
        QTest::newRow("list") << QByteArray("[]") << false;
        QTest::newRow("not json") << QByteArray("{") << false;
    }
    // Both outcomes are checked by one flag: a row that decodes must be marked valid, and a row
    // that throws must not be.
    void coding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        try {
            const SavedDraft decoded = SavedDraft::decode(json);
            QVERIFY(valid);
            QCOMPARE(decoded.text, " t ");
            // A second pass through encode shows that nothing is lost on the way. The time is
            // compared separately because hasSameContent leaves it out.
            const SavedDraft again = SavedDraft::decode(decoded.encode());
            QVERIFY(again.hasSameContent(decoded));
            QCOMPARE(again.updated, decoded.updated);
        } catch (const PlatformError &) {
            QVERIFY(!valid);
        }
    }

    void encodingDetails()
    {
        SavedDraft d = draft("mac-a", "t1");
        // A thread that is not set must be left out of the object altogether, not written as null
        // or as an empty string.
        d.thread.reset();
        d.updated = QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC);
        QJsonObject object = d.toJson();
        QVERIFY(!object.contains("thread"));
        QVERIFY(!object.contains("sourceThread"));
        // Times are stored as seconds since 2001-01-01 UTC, so midnight one day later is 24 * 3600
        // = 86400.
        QCOMPARE(object.value("updated").toDouble(), 86400.0);

        d.thread = "t1";
        d.creating = true;
        d.updated = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        object = d.toJson();
        QCOMPARE(object.value("thread").toString(), "t1");
        QCOMPARE(object.value("creating").toBool(), true);
        // The Unix epoch lies 978307200 seconds before 2001, so dates earlier than the reference
        // come out negative.
        QCOMPARE(object.value("updated").toDouble(), -978307200.0);
        QVERIFY(!d.encode().contains('\n'));

        SavedDraft other = d;
        // A different time alone must not make two drafts differ; the thread and the images must.
        other.updated = QDateTime::currentDateTimeUtc();
        QVERIFY(other.hasSameContent(d));
        // Puts an empty string in the optional instead of clearing it, which still has to differ
        // from "t1".
        other.thread = QString();
        QVERIFY(!other.hasSameContent(d));
        other = d;
        other.images.append({"a", "image/png", "b"});
        QVERIFY(!other.hasSameContent(d));
    }

    void sealedDraftDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << QByteArray(R"({"device":"d","data":"AAEC","more":1})") << true;
        QTest::newRow("no data") << QByteArray(R"({"device":"d"})") << false;
        QTest::newRow("device number") << QByteArray(R"({"device":1,"data":"AAEC"})") << false;
        // The star is outside the base64 alphabet. Qt's default decoding would skip it and go on,
        // so a strict decode is needed to refuse this row.
        QTest::newRow("data not base64") << QByteArray(R"({"device":"d","data":"A*EC"})") << false;
    }
    void sealedDraftDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        try {
            const SealedDraft sealed = SealedDraft::decode(json);
            QVERIFY(valid);
            // The length is given because the first byte is zero and would otherwise end the
            // literal at once.
            QCOMPARE(sealed.data, QByteArray("\0\1\2", 3));
        } catch (const PlatformError &) {
            QVERIFY(!valid);
        }
    }

    // Pins the file format with values made elsewhere: the hashed names, the associated data and
    // the order of bytes in a box. A change that seals and opens consistently with itself would
    // pass the round-trip tests but fail here, and would leave existing drafts unreadable.
    void knownAnswerBox()
    {
        // Sealed outside this program with AES-256-GCM: key 00..1f, nonce a0..ab, associated data
        // account + "|" + the file name.
        const QByteArray key = keyA;
        const QByteArray nonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");
        const QString draftKey = "mac-1|codex|new";
        const QString name = H(draftKey) + ".sealed";
        QCOMPARE(name, "e7f42d5c104b1ddab4ec03db8eec1cc02e3cc2601c7c60c4cb027cde4c936176.sealed");
        QCOMPARE(H(account), "b9b55f36c238a61026abc7e4c6be9758363c10c54a4e4462f83f33458230eafe");
        // The exact bytes matter, member order included, because they are compared in sealed form.
        // In the raw literal \n stays a backslash and an n, so it is JSON that turns it into the
        // line break expected after loading.
        const QByteArray plaintext =
            QStringLiteral(
                R"({"key":"mac-1|codex|new","device":"mac-1","provider":"codex","creating":true,"text":"你好\n世界",)"
                R"("images":[],"project":"path:/home/li/项目","model":"","effort":"high","updated":86400.5})")
                .toUtf8();
        const QByteArray box = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab9d3a17483ce9389d0f04e4fe3606a3b11"
                                                   "4c9216cfcd2354eb02c42e309c21664f04c6592ce417e0c7d"
                                                   "b026b87b15f590237e346a58f27911253b737c8852e6c2d1ddf1065ec"
                                                   "2c6da80908a7da3ecb8dfb57f899ee72524da0bd083c6df7ef"
                                                   "5026811a7892f8ce6f6ffbc6323a7b2b675087211dcb15ffe5f5bede4"
                                                   "86c4348625ff3ed810be27af7b5e76172aabad0a78aaf58f06"
                                                   "d1b49fe0dff79fd783e5514da0776dc59450627eeb6d430043f0c3911"
                                                   "34789fd66449406b4b6460972b7623b3b13a50a043a8c9b4a"
                                                   "3109e3299dfb");
        // gcmSeal does not return the nonce, so it is put in front here, as the box has it.
        // Comparing hex makes a mismatch readable.
        QCOMPARE((nonce + crypto::gcmSeal(key, nonce, plaintext, (account + "|" + name).toUtf8())).toHex(),
                 box.toHex());

        // The repository reads the file made outside it.
        write(accountFolder() + "/" + name, SealedDraft{"mac-1", box}.encode());
        // Needed before load: init sets no key for mac-1, and drafts of a device without a key are
        // passed over without a failure.
        repository().setKey("mac-1", key);
        const DraftRepository::LoadResult loaded = repository().load(account);
        QCOMPARE(loaded.failures, QStringList());
        QCOMPARE(loaded.drafts.size(), 1);
        QCOMPARE(loaded.drafts[0].text, "你好\n世界");
        QVERIFY(!loaded.drafts[0].thread);
        // 86400.5 seconds after 2001-01-01 is half a second past midnight on 2 January, so the
        // fraction has to survive as 500 ms.
        QCOMPARE(loaded.drafts[0].updated, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));

        // An image blob sealed outside this program (nonce b0..bb, associated data account + "|" +
        // device + "|" + the image's SHA-256) reads back through the draft that names it.
        const QByteArray imageBytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QStringLiteral("小图").toUtf8();
        const QString digest = "8a134a03587986a804af18a134540591c899172c8f05a52134884d459e283511";
        QCOMPARE(crypto::sha256Hex(imageBytes), digest);
        // 42 bytes: a 12-byte nonce, 14 bytes of ciphertext for the 8-byte signature plus two
        // three-byte characters, and a 16-byte tag.
        const QByteArray blobBox =
            QByteArray::fromHex("b0b1b2b3b4b5b6b7b8b9babb100514ece1c7a155a248184756e32c6b1a66df"
                                "77510b34f1b02d3a55e016");
        const QByteArray blobNonce = QByteArray::fromHex("b0b1b2b3b4b5b6b7b8b9babb");
        QCOMPARE(
            (blobNonce + crypto::gcmSeal(key, blobNonce, imageBytes, (account + "|mac-1|" + digest).toUtf8()))
                .toHex(),
            blobBox.toHex());
        // A blob file is the bare box, without the JSON wrapper that a sealed draft has around it.
        write(accountFolder() + "/" + H("mac-1") + "/" + digest + ".sealed", blobBox);
        // This draft is never saved; attachments works from the records it is handed and the blob
        // files on disk.
        SavedDraft withImage = loaded.drafts[0];
        withImage.images = {{"小图.png", "image/png", digest}};
        const QList<Attachment> images = repository().attachments(withImage, account);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].data, imageBytes);
    }

    void saveLoadRoundTrip()
    {
        const Attachment first = image("one", "截图 1.png");
        const Attachment second = image("two");
        SavedDraft d = draft("mac-a", "t1");
        d.sourceThread = "t0";
        // The records carry the blob names, so they are set before the draft is saved. A draft
        // saved without them would not name its pictures.
        d.images = repository().imageRecords({first, second});
        saveNow(d, {first, second});

        // The parent of root is checked as well, because the folders made on the way down must be
        // just as private as the last one.
        for (const QString &folder : {root(), accountFolder(), blobFolder("mac-a"), QFileInfo(root()).path()})
            QCOMPARE(mode(folder), 0700);
        const QStringList expected{H("mac-a") + "/" + crypto::sha256Hex(first.data) + ".sealed",
                                   H("mac-a") + "/" + crypto::sha256Hex(second.data) + ".sealed",
                                   H(d.key) + ".sealed"};
        // The order of the hashes is not known beforehand, while files() returns its names sorted.
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        QCOMPARE(files(accountFolder()), sortedExpected); // no temporary file left behind
        for (const QString &file : expected)
            QCOMPARE(mode(accountFolder() + "/" + file), 0600);
        QVERIFY(!read(draftFile(d)).contains("草稿"));
        QVERIFY(!read(blobFile("mac-a", first)).contains("one"));

        const DraftRepository::LoadResult loaded = repository().load(account);
        QCOMPARE(loaded.failures, QStringList());
        QCOMPARE(loaded.drafts.size(), 1);
        QVERIFY(loaded.drafts[0].hasSameContent(d));
        QCOMPARE(loaded.drafts[0].images[0].blob, crypto::sha256Hex(first.data));

        const QList<Attachment> back = repository().attachments(loaded.drafts[0], account);
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].data, first.data);
        QCOMPARE(back[0].name, "截图 1.png");
        QCOMPARE(back[0].mime, "image/png");
        // A record keeps only name, type and blob name, so a picture read back gets a new id.
        QVERIFY(back[0].id != first.id);
        QCOMPARE(back[1].data, second.data);

        // Saving again writes the draft anew but never re-seals an existing blob.
        const QByteArray draftBefore = read(draftFile(d));
        const QByteArray blobBefore = read(blobFile("mac-a", first));
        saveNow(d, {first, second});
        // The draft is unchanged, its time included, so the difference comes from sealing it anew.
        // The blob is compared for equality because its name already stands for its content.
        QVERIFY(read(draftFile(d)) != draftBefore);
        QCOMPARE(read(blobFile("mac-a", first)), blobBefore);
    }

    void modesDoNotDependOnUmask()
    {
        // With a umask of 0 nothing is masked out, so private modes can only come from the
        // repository asking for them. The old value is put back before the checks, since a failing
        // QCOMPARE returns at once and would leave it at 0 for later tests.
        const mode_t previous = ::umask(0);
        const Attachment a = image("x");
        SavedDraft d = draft("mac-a", "t1");
        d.images = repository().imageRecords({a});
        saveNow(d, {a});
        ::umask(previous);
        QCOMPARE(mode(accountFolder()), 0700);
        QCOMPARE(mode(draftFile(d)), 0600);
        QCOMPARE(mode(blobFile("mac-a", a)), 0600);
    }

    void lockedDevice()
    {
        // A device without a key counts as locked. Saving and reading its pictures throw, loading
        // skips its drafts without reporting them, and removing still works.
        repository().removeKey("mac-a");
        QVERIFY(!repository().hasKey("mac-a"));
        const SavedDraft d = draft("mac-a", "t1");
        QCOMPARE(thrown<RelayError>([&] { saveNow(d, {}); }), "请先解锁电脑后保存草稿");
        // The save has to be refused before any folder is made.
        QVERIFY(!QFileInfo::exists(root()));

        repository().setKey("mac-a", keyA);
        const Attachment a = image("x");
        SavedDraft withImage = d;
        withImage.images = repository().imageRecords({a});
        saveNow(withImage, {a});
        repository().removeKey("mac-a");
        const QByteArray before = read(draftFile(d));
        const DraftRepository::LoadResult loaded = repository().load(account);
        QVERIFY(loaded.drafts.isEmpty());
        QVERIFY(loaded.failures.isEmpty());
        QCOMPARE(read(draftFile(d)), before);
        QCOMPARE(thrown<RelayError>([&] { repository().attachments(withImage, account); }), "草稿已锁定");

        // Removing a draft of a locked device deletes its file but leaves the blobs.
        removeNow(d.key);
        QVERIFY(!QFileInfo::exists(draftFile(d)));
        QVERIFY(QFileInfo::exists(blobFile("mac-a", a)));

        // One byte short of the 32 that AES-256 needs.
        QCOMPARE(thrown<RelayError>([&] { repository().setKey("mac-a", QByteArray(31, 'k')); }),
                 "电脑未返回有效解锁授权");
    }

    // Loading an unknown account gives an empty result, not a failure, and must not create folders
    // as a side effect.
    void missingAccountFolder()
    {
        const DraftRepository::LoadResult loaded = repository().load("nobody");
        QVERIFY(loaded.drafts.isEmpty() && loaded.failures.isEmpty());
        QVERIFY(!QFileInfo::exists(root()));
    }

    void tamperedDraftsFail_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("renamed to another key") << "rename";
        QTest::newRow("copied to another account") << "copy";
        QTest::newRow("one byte of the box flipped") << "flip";
        QTest::newRow("box of 27 bytes") << "short";
        QTest::newRow("file cut short") << "truncate";
        QTest::newRow("device changed in clear") << "device";
    }
    // Each row alters the stored file in one way; load must then report exactly one failure,
    // return no draft and leave the file's bytes as they were. In the rename and copy rows the
    // bytes are untouched: the box fails because account and file name are part of its associated
    // data.
    void tamperedDraftsFail()
    {
        QFETCH(QString, how);
        const SavedDraft d = draft("mac-a", "t1");
        saveNow(d, {});
        const QByteArray original = read(draftFile(d));
        SealedDraft sealed = SealedDraft::decode(original);
        QString path = draftFile(d);
        QString loadAccount = account;
        if (how == "rename") {
            const QString other = accountFolder() + "/" + H("mac-a|codex|t2") + ".sealed";
            QVERIFY(QFile::rename(path, other));
            path = other;
        } else if (how == "copy") {
            loadAccount = "wang@example.com";
            path = draftFile(d, loadAccount);
            write(path, original);
        } else if (how == "flip") {
            // The middle of the box lies in the ciphertext, past the 12-byte nonce and before the
            // 16-byte tag, and the XOR changes a single bit.
            sealed.data[sealed.data.size() / 2] = char(sealed.data[sealed.data.size() / 2] ^ 0x10);
            write(path, sealed.encode());
        } else if (how == "short") {
            // One byte less than a nonce and a tag need together (12 + 16 = 28), so there is no
            // valid box even for empty text. The length has to be checked before the parts are cut
            // out.
            sealed.data.truncate(27);
            write(path, sealed.encode());
        } else if (how == "truncate") {
            // The cut goes through the end of the JSON, so here the wrapper already fails to
            // parse.
            write(path, original.left(original.size() - 5));
        } else if (how == "device") {
            // The device stands outside the box and selects the key, so this makes load try keyB
            // on a box sealed with keyA.
            sealed.device = "mac-b";
            write(path, sealed.encode());
        }
        const QByteArray before = read(path);
        const DraftRepository::LoadResult loaded = repository().load(loadAccount);
        QVERIFY(loaded.drafts.isEmpty());
        QCOMPARE(loaded.failures.size(), 1);
        QVERIFY(!loaded.failures[0].isEmpty());
        QCOMPARE(read(path), before);
    }

    void tamperedBlobsFail_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved to another device") << "move";
        QTest::newRow("one byte flipped") << "flip";
        QTest::newRow("27 bytes") << "short";
        QTest::newRow("renamed to another image") << "rename";
    }
    void tamperedBlobsFail()
    {
        QFETCH(QString, how);
        const Attachment a = image("secret");
        SavedDraft d = draft("mac-a", "t1");
        d.images = repository().imageRecords({a});
        saveNow(d, {a});
        const QByteArray box = read(blobFile("mac-a", a));
        if (how == "move") {
            // The same image name in the other device's folder, with the other device as owner.
            write(blobFile("mac-b", a), box);
            // Both devices have keys here, so the refusal cannot come from a locked device.
            d.device = "mac-b";
        } else if (how == "flip") {
            QByteArray altered = box;
            // Byte 20 is the ninth byte of ciphertext, the one for the "s" of "secret" after the
            // 8-byte signature.
            altered[20] = char(altered[20] ^ 1);
            write(blobFile("mac-a", a), altered);
        } else if (how == "short") {
            write(blobFile("mac-a", a), box.left(27));
        } else if (how == "rename") {
            const Attachment other = image("other");
            write(blobFile("mac-a", other), box);
            // The draft now asks for the other picture's digest, and the file of that name holds a
            // box sealed for this one.
            d.images[0].blob = crypto::sha256Hex(other.data);
        }
        const QString message = thrown<PlatformError>([&] { repository().attachments(d, account); });
        // Only the fact that something was thrown is checked; the wording may differ from row to
        // row.
        QVERIFY2(message != "(nothing thrown)", qPrintable(how));
    }

    void blobNamesNeverReachTheFileSystem_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::newRow("63 digits") << QString(63, 'a');
        QTest::newRow("65 digits") << QString(65, 'a');
        QTest::newRow("not hex") << QString(63, 'a') + "g";
        // Exactly 64 characters (6 + 58), so a check of the length alone would let it through.
        QTest::newRow("path") << "../../" + QString(58, 'a');
        QTest::newRow("empty") << QString();
    }
    void blobNamesNeverReachTheFileSystem()
    {
        QFETCH(QString, blob);
        SavedDraft d = draft("mac-locked", "t1");
        // The first record is valid, which shows that the later ones are checked too. The device
        // has no key, so a check made in the wrong order would give the message for a locked draft
        // instead.
        d.images = {{"a.png", "image/png", QString(64, 'A')}, {"b.png", "image/png", blob}};
        // The record is refused before the key is even looked at.
        QCOMPARE(thrown<RelayError>([&] { repository().attachments(d, account); }), "草稿附件记录无效");
        // A name is 64 hex digits, in upper or lower case.
        QVERIFY(DraftRepository::isBlobName(QString(32, 'a') + QString(32, 'F')));
        QVERIFY(!DraftRepository::isBlobName(blob));
    }

    void sharedBlobGoesWithTheLastDraft()
    {
        const Attachment shared = image("shared");
        const Attachment own = image("own");
        SavedDraft first = draft("mac-a", "t1");
        // The first draft names both pictures, the second only the shared one, and a draft of the
        // other device names the same picture again.
        first.images = repository().imageRecords({shared, own});
        SavedDraft second = draft("mac-a", "t2");
        second.images = repository().imageRecords({shared});
        SavedDraft elsewhere = draft("mac-b", "t1");
        elsewhere.images = repository().imageRecords({shared});
        saveNow(first, {shared, own});
        saveNow(second, {shared});
        saveNow(elsewhere, {shared});

        // One blob per device, sealed with that device's key.
        QVERIFY(QFileInfo::exists(blobFile("mac-a", shared)));
        QVERIFY(QFileInfo::exists(blobFile("mac-b", shared)));
        QVERIFY(read(blobFile("mac-a", shared)) != read(blobFile("mac-b", shared)));
        // Two files for three uses: the shared picture is stored once for both drafts of the
        // device.
        QCOMPARE(files(blobFolder("mac-a")).size(), 2);

        removeNow(first.key);
        QVERIFY(!QFileInfo::exists(draftFile(first)));
        // The second draft still names the shared picture, while nothing names the other one any
        // more.
        QVERIFY(QFileInfo::exists(blobFile("mac-a", shared)));
        QVERIFY(!QFileInfo::exists(blobFile("mac-a", own)));

        removeNow(second.key);
        QVERIFY(!QFileInfo::exists(blobFile("mac-a", shared)));
        // Collection goes device by device, so the copy of mac-b outlives the last use on mac-a.
        QVERIFY(QFileInfo::exists(blobFile("mac-b", shared)));
        QCOMPARE(repository().attachments(elsewhere, account).value(0).data, shared.data);
    }

    // The device's key changed (a new grant) and its draft sealed under the earlier key was kept
    // aside. A new draft with a picture that draft holds too gets that picture sealed under the
    // key of now, the earlier blob moved aside beside it; the pictures written since are
    // collected as before once no draft names them, while the kept draft's stay.
    void picturesAcrossAKeyChange_data()
    {
        QTest::addColumn<bool>("shared");     // the new draft holds a picture the kept one holds
        QTest::addColumn<QString>("emptied"); // how the new draft's pictures go
        QTest::newRow("a shared picture, pictures taken out") << true << "pictures";
        QTest::newRow("a shared picture, the draft removed") << true << "draft";
        QTest::newRow("new pictures only, pictures taken out") << false << "pictures";
    }
    void picturesAcrossAKeyChange()
    {
        QFETCH(bool, shared);
        QFETCH(QString, emptied);
        const Attachment onlyBefore = image("只在旧草稿里");
        const Attachment both = image("新旧草稿都有");
        SavedDraft old = draft("mac-a", "t1", "换钥匙之前写的");
        old.images = repository().imageRecords({onlyBefore, both});
        saveNow(old, {onlyBefore, both});
        writtenADayAgo(accountFolder());
        // Replaces the key in place. The old draft no longer opens, which load reports as its one
        // failure until keepAside has moved it out of the way.
        repository().setKey("mac-a", keyB);
        QCOMPARE(repository().load(account).failures.size(), 1);
        QCOMPARE(repository().keepAside(old.key, account).size(), 1);
        const QStringList before = files(blobFolder("mac-a"));
        QCOMPARE(before.size(), 2);

        const Attachment added = image("换钥匙之后才加的");
        const QList<Attachment> attached = shared ? QList<Attachment>{both, added} : QList<Attachment>{added};
        SavedDraft fresh = draft("mac-a", "t2", "换钥匙之后写的");
        fresh.images = repository().imageRecords(attached);
        saveNow(fresh, attached);
        const DraftRepository::LoadResult loaded = repository().load(account);
        QCOMPARE(loaded.failures, QStringList());
        QCOMPARE(loaded.drafts.size(), 1);
        // All standard exceptions are caught so that a picture that cannot be opened shows up as
        // text in the comparison below. A failing QCOMPARE in here leaves only the lambda, but
        // QtTest still records it.
        const QString failure = thrown<std::exception>([&] {
            const QList<Attachment> pictures = repository().attachments(loaded.drafts.first(), account);
            QCOMPARE(pictures.size(), attached.size());
            for (qsizetype i = 0; i < pictures.size(); ++i)
                QCOMPARE(pictures[i].data, attached[i].data);
        });
        QCOMPARE(failure, QString("(nothing thrown)"));
        // The earlier key's copy of the shared picture lies beside, under a name no draft reads.
        QStringList left = before;
        if (shared) {
            const QStringList movedAside = files(blobFolder("mac-a")).filter(QRegularExpression("-kept$"));
            QCOMPARE(movedAside.size(), 1);
            QVERIFY(movedAside.first().startsWith(crypto::sha256Hex(both.data) + "."));
            left.removeOne(QFileInfo(blobFile("mac-a", both)).fileName());
            left.append(movedAside.first());
            left.sort();
        }
        // With a shared picture there are four files: the two earlier blobs, one of them renamed,
        // the shared one sealed anew and the added one. Without it there are three.
        QCOMPARE(files(blobFolder("mac-a")).size(), 2 + attached.size());

        // Taken out again and again: the blobs do not pile up.
        for (int round = 0; round < 2; ++round) {
            if (emptied == "pictures") {
                fresh.images.clear();
                saveNow(fresh, {});
            } else {
                removeNow(fresh.key);
            }
            QCOMPARE(files(blobFolder("mac-a")), left);
            // Later rounds attach only the added picture, so each round has to seal it again after
            // its blob was collected.
            fresh.images = repository().imageRecords({added});
            saveNow(fresh, {added});
            QCOMPARE(repository().attachments(fresh, account).value(0).data, added.data);
        }
    }

    void saveWithoutImagesCollectsOrphans()
    {
        const Attachment a = image("a");
        SavedDraft d = draft("mac-a", "t1");
        d.images = repository().imageRecords({a});
        saveNow(d, {a});
        d.images.clear();
        saveNow(d, {});
        // The folder stays when its last blob goes.
        QVERIFY(QFileInfo(blobFolder("mac-a")).isDir());
        QCOMPARE(files(blobFolder("mac-a")), QStringList());

        // A first save makes the device's blob folder even when the draft has no pictures, and
        // with private modes.
        SavedDraft fresh = draft("mac-b", "t9");
        saveNow(fresh, {});
        QCOMPARE(mode(blobFolder("mac-b")), 0700);
    }

    void otherDevicesDraftsAreNotOpened()
    {
        // A damaged draft of another device neither stops nor joins this device's collection.
        const Attachment a = image("a");
        SavedDraft other = draft("mac-b", "t1");
        saveNow(other, {});
        SealedDraft damaged = SealedDraft::decode(read(draftFile(other)));
        // Only the box is damaged; the wrapper still parses and still names mac-b in clear.
        damaged.data[30] = char(damaged.data[30] ^ 1);
        write(draftFile(other), damaged.encode());

        SavedDraft d = draft("mac-a", "t1");
        d.images = repository().imageRecords({a});
        saveNow(d, {a});
        d.images.clear();
        saveNow(d, {});
        QVERIFY(!QFileInfo::exists(blobFile("mac-a", a)));
    }

    void damagedDraftDoesNotHideTheOthers()
    {
        const SavedDraft good = draft("mac-a", "t1", "好的");
        const SavedDraft bad = draft("mac-a", "t2", "坏的");
        const SavedDraft otherDevice = draft("mac-b", "t3", "另一台");
        for (const SavedDraft &d : {good, bad, otherDevice})
            saveNow(d, {});
        // JSON cut off in the middle, so not even the device can be read from it.
        write(draftFile(bad), "{\"device\":\"mac-a\",\"data\":\"AAAA");
        // A damaged plain draft, of any device, is reported the same way.
        write(accountFolder() + "/" + H("mac-b|codex|old") + ".json", "not json");
        const QByteArray badBytes = read(draftFile(bad));

        const DraftRepository::LoadResult loaded = repository().load(account);
        QStringList texts;
        for (const SavedDraft &d : loaded.drafts)
            texts.append(d.text);
        texts.sort();
        // QString sorts by code unit, and 另 (U+53E6) comes before 好 (U+597D).
        QCOMPARE(texts, (QStringList{"另一台", "好的"}));
        // One for the cut-off sealed draft and one for the plain file that is not JSON. Both files
        // have to stay on disk.
        QCOMPARE(loaded.failures.size(), 2);
        QCOMPARE(read(draftFile(bad)), badBytes);
        QVERIFY(QFileInfo::exists(accountFolder() + "/" + H("mac-b|codex|old") + ".json"));
    }

    void collectionThatCannotReadEverythingKeepsBlobs()
    {
        const Attachment kept = image("kept");
        SavedDraft holder = draft("mac-a", "t1");
        holder.images = repository().imageRecords({kept});
        saveNow(holder, {kept});
        SealedDraft damaged = SealedDraft::decode(read(draftFile(holder)));
        // The damaged draft belongs to the same device, so what it names is unknown. Deleting
        // blobs now could lose its pictures, which is why collection has to hold back without
        // making the save fail.
        damaged.data[40] = char(damaged.data[40] ^ 1);
        write(draftFile(holder), damaged.encode());

        // The save succeeds, and the blob that only the unreadable draft names is kept.
        const SavedDraft typing = draft("mac-a", "t2", "正在输入");
        saveNow(typing, {});
        QVERIFY(QFileInfo::exists(draftFile(typing)));
        QVERIFY(QFileInfo::exists(blobFile("mac-a", kept)));

        // So does a removal.
        removeNow(typing.key);
        QVERIFY(!QFileInfo::exists(draftFile(typing)));
        QVERIFY(QFileInfo::exists(blobFile("mac-a", kept)));

        // Once every draft reads again, the orphan goes.
        removeNow(holder.key);
        // By now the only draft left is readable and names no picture, so nothing holds the blob
        // back.
        saveNow(typing, {});
        QVERIFY(!QFileInfo::exists(blobFile("mac-a", kept)));
    }

    void legacyConversionKeepsImages()
    {
        // A plain draft whose image names are not the hash of the bytes.
        const QString legacyName = QString(64, 'c');
        const QByteArray bytes = QByteArray("\xff\xd8\xff", 3) + "老图片";
        // Plain blobs lie directly in the account folder, while sealed ones go into the folder of
        // their device.
        write(accountFolder() + "/" + legacyName + ".blob", bytes);
        SavedDraft legacy = draft("mac-a", "t1", "旧草稿");
        legacy.images = {{"old.jpg", "image/jpeg", legacyName}};
        // A date well in the past shows that conversion keeps the draft's own time and does not
        // stamp the current one.
        legacy.updated = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
        const QString legacyPath = accountFolder() + "/" + H(legacy.key) + ".json";
        write(legacyPath, legacy.encode());

        const DraftRepository::LoadResult loaded = repository().load(account);
        QCOMPARE(loaded.failures, QStringList());
        QCOMPARE(loaded.drafts.size(), 1);
        const SavedDraft converted = loaded.drafts[0];
        QCOMPARE(converted.text, "旧草稿");
        QCOMPARE(converted.updated, legacy.updated);
        QCOMPARE(converted.images.size(), 1);
        QCOMPARE(converted.images[0].blob, crypto::sha256Hex(bytes));
        QCOMPARE(converted.images[0].name, "old.jpg");
        // The plain originals go once their sealed forms exist.
        QVERIFY(!QFileInfo::exists(legacyPath));
        QVERIFY(!QFileInfo::exists(accountFolder() + "/" + legacyName + ".blob"));

        const QList<Attachment> images = repository().attachments(converted, account);
        QCOMPARE(images.value(0).data, bytes);
        QCOMPARE(images.value(0).mime, "image/jpeg");

        // What was converted reads the same on the next load.
        const DraftRepository::LoadResult again = repository().load(account);
        QCOMPARE(again.drafts.size(), 1);
        QVERIFY(again.drafts[0].hasSameContent(converted));
    }

    void legacyEdgeCases()
    {
        // A plain draft of a locked device stays, and so do its images.
        SavedDraft locked = draft("mac-z", "t1");
        locked.images = {{"a.png", "image/png", QString(64, 'd')}};
        const QString lockedPath = accountFolder() + "/" + H(locked.key) + ".json";
        write(lockedPath, locked.encode());
        write(accountFolder() + "/" + QString(64, 'd') + ".blob", "bytes");
        // No draft names this one, so the load deletes it, while the blob named by the locked
        // draft has to stay.
        write(accountFolder() + "/" + QString(64, 'e') + ".blob", "orphan");

        // A plain and a sealed draft of one key: the sealed one wins, the plain one goes.
        SavedDraft both = draft("mac-a", "t1", "密封的");
        saveNow(both, {});
        SavedDraft plain = both;
        plain.text = "明文的";
        const QString bothPath = accountFolder() + "/" + H(both.key) + ".json";
        write(bothPath, plain.encode());

        // A plain draft under a name that is not the hash of its key is converted now and its
        // leftover file removed by the next load.
        SavedDraft odd = draft("mac-a", "t2", "怪名字");
        // The sealed form goes under the hash of the key, not under "odd". The next load then
        // finds a plain and a sealed draft of one key and drops the plain one, as in the case
        // above.
        const QString oddPath = accountFolder() + "/odd.json";
        write(oddPath, odd.encode());

        // A plain draft with a malformed image record is reported and kept.
        SavedDraft broken = draft("mac-a", "t3", "坏记录");
        // 63 digits, one short of a valid name.
        broken.images = {{"a.png", "image/png", QString(63, 'a')}};
        const QString brokenPath = accountFolder() + "/" + H(broken.key) + ".json";
        write(brokenPath, broken.encode());

        DraftRepository::LoadResult loaded = repository().load(account);
        QStringList texts;
        for (const SavedDraft &d : loaded.drafts)
            texts.append(d.text);
        texts.sort();
        QCOMPARE(texts, (QStringList{"密封的", "怪名字"}));
        // Only the malformed record is reported; the locked draft counts as no failure.
        QCOMPARE(loaded.failures, QStringList{"草稿附件记录无效"});
        QVERIFY(QFileInfo::exists(lockedPath));
        QVERIFY(QFileInfo::exists(accountFolder() + "/" + QString(64, 'd') + ".blob"));
        QVERIFY(!QFileInfo::exists(accountFolder() + "/" + QString(64, 'e') + ".blob"));
        QVERIFY(!QFileInfo::exists(bothPath));
        QVERIFY(QFileInfo::exists(oddPath));
        QVERIFY(QFileInfo::exists(brokenPath));

        loaded = repository().load(account);
        // Still two drafts: the oddly named file must not bring its draft in a second time.
        QCOMPARE(loaded.drafts.size(), 2);
        QVERIFY(!QFileInfo::exists(oddPath));
    }

    void damagedSealedDraftIsNotReplacedByItsPlainForm()
    {
        const SavedDraft d = draft("mac-a", "t1", "新的");
        saveNow(d, {});
        // Not JSON at all. The plain file holds an older text, and converting it would overwrite
        // the sealed file, so load has to report the failure and leave both as they are.
        write(draftFile(d), "damaged");
        SavedDraft plain = d;
        plain.text = "旧的";
        write(accountFolder() + "/" + H(d.key) + ".json", plain.encode());
        const DraftRepository::LoadResult loaded = repository().load(account);
        QVERIFY(loaded.drafts.isEmpty());
        QCOMPARE(loaded.failures.size(), 1);
        QCOMPARE(read(draftFile(d)), QByteArray("damaged"));
        QVERIFY(QFileInfo::exists(accountFolder() + "/" + H(d.key) + ".json"));
    }

    // Removing a key that has no files is not an error, and it still runs the collection of plain
    // blobs that no draft names.
    void removeWithoutFilesCollectsLegacyBlobs()
    {
        write(accountFolder() + "/" + QString(64, 'e') + ".blob", "orphan");
        removeNow("mac-a|codex|none");
        QVERIFY(!QFileInfo::exists(accountFolder() + "/" + QString(64, 'e') + ".blob"));
    }

    void imageHashMemo()
    {
        QList<Attachment> attachments;
        // 128 is the most the memo holds. The next new id empties it before being added, so the
        // count falls to 1 instead of rising to 129.
        for (int i = 0; i < 128; ++i)
            attachments.append(image(QByteArray::number(i)));
        repository().imageRecords(attachments);
        QCOMPARE(repository().memoizedImageHashes(), 128);
        repository().imageRecords(attachments.mid(0, 5)); // known ids add nothing
        QCOMPARE(repository().memoizedImageHashes(), 128);
        const Attachment extra = image("129");
        QCOMPARE(repository().imageRecords({extra}).value(0).blob, crypto::sha256Hex(extra.data));
        QCOMPARE(repository().memoizedImageHashes(), 1);

        // Hashed once per attachment id.
        Attachment changed = extra;
        changed.data = "different";
        // The copy keeps its id, so the remembered digest is returned although the bytes differ.
        // The data of an attachment must therefore not change under the same id; new content needs
        // a new id.
        QCOMPARE(repository().imageRecords({changed}).value(0).blob, crypto::sha256Hex(extra.data));
    }
};

// Starts a QCoreApplication without a GUI, so the tests run without a display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDrafts)
#include "tst_drafts.moc"
