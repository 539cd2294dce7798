/*
 * Drives a Store through its composer setters and compares the result with the sealed files on
 * disk, read either as raw bytes or through a separate DraftRepository. Tests of restoring delete
 * the first store and sign in a second one on the same folder, so whatever comes back can only
 * have come from disk. Drafts are keyed by device, agent and thread, as in "d1|codex|t4", and
 * images lie in files of their own beside them. Writing happens behind the setters, so the helpers
 * settle the harness's drafts before they look at the folder.
 */
#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"
#include "support/ImageBytes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTest>

// Draft autosave against the sealed files: what each composer change writes, what a new
// store puts back, and what clearing an accepted draft removes.
class TestStoreDrafts : public QObject
{
    Q_OBJECT

private:
    // Made anew for each test and each data row, so no draft file of one row is seen by the next.
    std::unique_ptr<StoreHarness> harness;

    // Each call gives a new id, even for the same colour. A test that needs the same image again
    // has to pass the same Attachment, not call this twice. Different colours give different
    // bytes.
    static Attachment image(const QString &name, Qt::GlobalColor colour)
    {
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(colour);
        return Attachment{QUuid::createUuid(), name, imageBytes::encoded(picture), QStringLiteral("image/png")};
    }
    static QStringList names(const QList<Attachment> &attachments)
    {
        QStringList result;
        for (const Attachment &attachment : attachments)
            result << attachment.name;
        return result;
    }
    // The sealed draft file as it lies on disk, after pending writes are done. The result is empty
    // when the file can't be opened, which is how the tests recognise a draft that is not there.
    QByteArray draftBytes(const QString &key) const
    {
        harness->settleDrafts();
        QFile file(harness->drafts.path() + "/" + DraftRepository::hash(harness->account->name) + "/" +
                   DraftRepository::hash(key) + ".sealed");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The drafts on disk as a repository holding d1's key reads them.
    QList<SavedDraft> savedDrafts() const
    {
        harness->settleDrafts();
        DraftRepository repository(harness->drafts.path());
        // The key has to equal the one the harness gives d1, or the drafts sealed by the store
        // could not be opened here.
        repository.setKey("d1", QByteArray(32, 'k'));
        return repository.load(harness->account->name).drafts;
    }
    // A second store on the same folder, signed in with d1 unlocked.
    Store *nextStore()
    {
        // The device is unlocked before signing in, so its drafts can be read as soon as the store
        // restores its selection. A failed sign-in gives null, which callers check before going
        // on.
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        return harness->signIn(store) ? store : nullptr;
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<StoreHarness>(); }
    void cleanup() { harness.reset(); }

    // The whole way of a draft through a PIN unlock: sealed while the device is unlocked, not
    // readable while it is locked on a new store, back once the PIN unlocks it again.
    void draftComesBackAfterTheNextUnlock()
    {
        // False both when the unlock fails and when it has not finished within five seconds.
        const auto unlock = [](Store *store) {
            auto unlocking = probe(store->unlock("d1", "1234"));
            return QTest::qWaitFor([&] { return unlocking->done; }, 5000) && unlocking->succeeded;
        };
        harness->access->setUnlocked("d1", false);
        Store *store = harness->makeStore();
        QVERIFY(harness->signIn(store, {}));
        QVERIFY(unlock(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseThread(QString("t4"));
        store->setDraft("解锁后写下的草稿");
        const QByteArray sealed = draftBytes("d1|codex|t4");
        QVERIFY(!sealed.isEmpty());
        // The word is part of the text typed above, so finding its UTF-8 bytes would mean the
        // draft was written in the clear.
        QVERIFY(!sealed.contains(QString("草稿").toUtf8()));
        delete store;

        harness->access->setUnlocked("d1", false);
        store = harness->makeStore();
        QVERIFY(harness->signIn(store, {}));
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
        QCOMPARE(store->draft(), QString());
        store->setDraft("锁定时输入");
        // Without the unlocked device the save is refused, and the earlier file must stay byte for
        // byte: text typed while locked may not replace a draft that can't be read at the moment.
        QVERIFY(!store->saveDraft());
        QCOMPARE(draftBytes("d1|codex|t4"), sealed);

        QVERIFY(unlock(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseThread(QString("t4"));
        // The text from disk wins over what was typed during the lock.
        QCOMPARE(store->draft(), QString("解锁后写下的草稿"));
    }

    void attachmentsAreSavedInTheirOrder()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        const Attachment red = image("红.png", Qt::red);
        const Attachment blue = image("蓝.png", Qt::blue);
        store->setAttachments({red, blue});
        const QByteArray first = draftBytes("d1|codex|t1");
        QVERIFY(!first.isEmpty());

        // The same images again (same ids) write nothing; another order does.
        store->setAttachments({red, blue});
        QCOMPARE(draftBytes("d1|codex|t1"), first);
        store->setAttachments({blue, red});
        // The order belongs to the draft's own file, so swapping two images changes it although
        // the images are the same.
        QVERIFY(draftBytes("d1|codex|t1") != first);
        delete store;

        Store *next = nextStore();
        QVERIFY(next);
        // The second store goes back to t1 without being told to; no thread is chosen here.
        QTRY_COMPARE(next->threadID(), std::optional<QString>("t1"));
        QCOMPARE(names(next->attachments()), (QStringList{"蓝.png", "红.png"}));
        // Blue was moved to the front, so its bytes must have travelled with its name.
        QCOMPARE(next->attachments().first().data, blue.data);
        // Images alone are enough for a draft to be saved; its text is simply empty.
        QCOMPARE(next->draft(), QString());
    }

    void missingImageRestoresTheRestOfTheDraft()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t2"));
        store->setModelID("gpt-x");
        store->setEffort("high");
        const Attachment green = image("绿.png", Qt::green);
        store->setAttachments({green});
        store->setDraft("带图的草稿");
        delete store;

        // An image file is named by the SHA-256 of the unsealed image bytes and lies in a folder
        // named after the device's hash. The successful remove below also proves that this path is
        // right.
        const QString blob = QCryptographicHash::hash(green.data, QCryptographicHash::Sha256).toHex();
        const QString blobPath = harness->drafts.path() + "/" +
                                 DraftRepository::hash(harness->account->name) + "/" +
                                 DraftRepository::hash("d1") + "/" + blob + ".sealed";
        QVERIFY(QFile::remove(blobPath));
        const QByteArray kept = draftBytes("d1|codex|t2");

        Store *next = nextStore();
        QVERIFY(next);
        QTRY_COMPARE(next->threadID(), std::optional<QString>("t2"));
        QCOMPARE(next->draft(), QString("带图的草稿"));
        QVERIFY(next->attachments().isEmpty());
        QCOMPARE(next->modelID(), QString("gpt-x"));
        QCOMPARE(next->effort(), QString("high"));
        QVERIFY(next->notice().startsWith("草稿附件读取失败，原文件已保留："));
        // Restoring without the image must not save the shortened draft over the old one, or the
        // reference to the missing image would be lost for good.
        QCOMPARE(draftBytes("d1|codex|t2"), kept);
    }

    void aThreadWithoutDraftKeepsTheChoices()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        store->setDraft("甲");
        store->setAttachments({image("图.png", Qt::red)});
        store->setModelID("gpt-x");
        store->setEffort("low");
        store->chooseThread(QString("t2"));
        // Text and images belong to a thread and are emptied on the switch, while model and effort
        // carry over from t1.
        QCOMPARE(store->draft(), QString());
        QVERIFY(store->attachments().isEmpty());
        QCOMPARE(store->modelID(), QString("gpt-x"));
        QCOMPARE(store->effort(), QString("low"));
        // A draft of nothing but choices is no draft.
        store->setEffort("medium");
        QCOMPARE(harness->sealedFiles().size(), 2); // t1's draft and its image
    }

    void newThreadDraftHasNoThread()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->newChat();
        store->setDraft("新会话");
        const QList<SavedDraft> saved = savedDrafts();
        QCOMPARE(saved.size(), 1);
        // A chat not yet created has no thread id, so "new" takes its place in the key and the
        // thread stays unset.
        QCOMPARE(saved.first().key, QString("d1|codex|new"));
        QVERIFY(saved.first().creating);
        QCOMPARE(saved.first().thread, std::nullopt);
        QCOMPARE(saved.first().project, QString());
    }

    void acceptedDraftIsClearedOnlyWhenUnchanged_data()
    {
        QTest::addColumn<QString>("sentText");
        QTest::addColumn<bool>("sentImage");
        QTest::addColumn<bool>("removed");
        QTest::newRow("as sent") << "发出去的话" << true << true;
        // The composer holds one character more than was sent, so the draft is newer than the
        // accepted message and stays.
        QTest::newRow("typed on since") << "发出去的" << true << false;
        QTest::newRow("other images") << "发出去的话" << false << false;
    }
    void acceptedDraftIsClearedOnlyWhenUnchanged()
    {
        QFETCH(QString, sentText);
        QFETCH(bool, sentImage);
        QFETCH(bool, removed);
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t3"));
        const Attachment picture = image("图.png", Qt::yellow);
        store->setAttachments({picture});
        store->setDraft("发出去的话");
        const QString key = store->draftKey();

        // Text and images are both compared with the draft: in the last row the text matches, but
        // an empty image list against one picture is enough to keep it.
        store->clearAcceptedDraft(key, sentText,
                                  sentImage ? QList<Attachment>{picture} : QList<Attachment>{});
        // This read settles the writer first, so the folder listed on the next line is already
        // final.
        QCOMPARE(draftBytes(key).isEmpty(), removed);
        QCOMPARE(harness->sealedFiles().isEmpty(), removed); // the image goes with its draft
        // The composer itself is left as it is.
        QCOMPARE(store->draft(), QString("发出去的话"));
        QCOMPARE(store->attachments().size(), 1);
        QCOMPARE(store->notice(), QString());
    }
};

QTEST_MAIN(TestStoreDrafts)
#include "tst_storedrafts.moc"
