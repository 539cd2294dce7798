#include "access/DraftRepository.h"
#include "store/DraftAutosave.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <algorithm>

// Draft autosave on its own, over a real draft repository in a temporary folder: when the
// composer is written and when not, what an empty composer or an accepted message removes, a
// draft file that could not be read, and a locked device's drafts.
class TestDraftAutosave : public QObject
{
    Q_OBJECT

private:
    const QString account = "张三";
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<DraftRepository> repository;
    std::unique_ptr<DraftAutosave> drafts;
    QStringList notices;
    QList<NoticeKind> kinds;
    int recoveries = 0;

    static DraftAutosave::Composer composer(const QString &text = "写到一半的草稿：先看日志，再改配置")
    {
        DraftAutosave::Composer now;
        now.account = "张三";
        now.unlocked = true;
        now.selection.device = "d1";
        now.selection.agent = Agent::Codex;
        now.selection.thread = "t1";
        now.text = text;
        now.model = "gpt-5";
        return now;
    }
    QStringList storedTexts()
    {
        QStringList texts;
        for (const SavedDraft &saved : repository->load(account).drafts)
            texts << saved.text;
        return texts;
    }
    QString sealedPath(const QString &key) const
    {
        return repository->root() + "/" + DraftRepository::hash(account) + "/" + DraftRepository::hash(key) +
               ".sealed";
    }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        repository = std::make_unique<DraftRepository>(folder->path());
        repository->setKey("d1", QByteArray(32, 'k'));
        notices.clear();
        kinds.clear();
        recoveries = 0;
        drafts = std::make_unique<DraftAutosave>(
            *repository,
            [this](const QString &notice, NoticeKind kind) {
                notices << notice;
                kinds << kind;
            },
            [this] { ++recoveries; });
    }
    void cleanup()
    {
        drafts.reset();
        repository.reset();
        folder.reset();
    }

    void nothingIsWrittenWhen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("device locked") << "locked";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("no device") << "no device";
        QTest::newRow("no thread and not creating") << "no thread";
        QTest::newRow("composer being filled") << "filling";
    }
    void nothingIsWrittenWhen()
    {
        QFETCH(QString, change);
        DraftAutosave::Composer now = composer();
        if (change == "locked")
            now.unlocked = false;
        else if (change == "signed out")
            now.account.clear();
        else if (change == "no device")
            now.selection.device.reset();
        else if (change == "no thread")
            now.selection.thread.reset();
        if (change == "filling") {
            const auto filling = drafts->fillingComposer();
            QVERIFY(!drafts->save(now));
        } else {
            QVERIFY(!drafts->save(now));
        }
        QVERIFY(storedTexts().isEmpty());
        QVERIFY(notices.isEmpty());
        if (change == "filling") { // the scope has ended: writing works again
            QVERIFY(drafts->save(now));
            QCOMPARE(storedTexts(), QStringList{now.text});
        }
    }

    void composerChangesSaveOnlyTheLoadedDraft_data()
    {
        QTest::addColumn<QString>("loaded"); // "" for none
        QTest::addColumn<bool>("saved");
        QTest::newRow("its own draft") << "d1|codex|t1" << true;
        QTest::newRow("another thread's draft") << "d1|codex|t2" << false;
        QTest::newRow("another agent's draft") << "d1|claude|t1" << false;
        QTest::newRow("none loaded") << "" << false;
    }
    void composerChangesSaveOnlyTheLoadedDraft()
    {
        QFETCH(QString, loaded);
        QFETCH(bool, saved);
        if (!loaded.isEmpty())
            drafts->markLoaded(loaded);
        drafts->composerChanged(composer());
        QCOMPARE(storedTexts().size(), saved ? 1 : 0);
        drafts->unload();
        drafts->composerChanged(composer("改了一个字"));
        QCOMPARE(storedTexts().size(), saved ? 1 : 0);
        if (saved)
            QCOMPARE(storedTexts(), QStringList{composer().text});
    }

    void emptyComposerRemovesTheStoredDraft()
    {
        QVERIFY(drafts->save(composer()));
        repository->flush();
        QVERIFY(QFile::exists(sealedPath("d1|codex|t1")));
        QVERIFY(drafts->save(composer(QString())));
        repository->flush();
        QVERIFY(!QFile::exists(sealedPath("d1|codex|t1")));
        QVERIFY(!drafts->draftFor(composer()));
        QVERIFY(notices.isEmpty());
    }

    // A draft file of the thread that could not be read is never replaced nor deleted: the new
    // draft is written where drafts are read from, the unreadable file (and a plain one waiting
    // beside it, never shown either) is kept whole under a name no load reads, the images it may
    // name stay, and the user is told once.
    void unreadableDraftFileIsKeptAside_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<bool>("emptiedAfter"); // the composer is emptied after the first save
        QTest::newRow("damaged") << "damaged" << false;
        QTest::newRow("sealed under an earlier key") << "earlier key" << false;
        QTest::newRow("sealed under an earlier key, with a picture") << "earlier key, picture" << false;
        QTest::newRow("a plain file that does not decode") << "damaged plain" << false;
        QTest::newRow("an earlier key's file with a plain one beside it") << "earlier key, plain" << false;
        QTest::newRow("damaged, then the composer emptied") << "damaged" << true;
    }
    void unreadableDraftFileIsKeptAside()
    {
        QFETCH(QString, earlier);
        QFETCH(bool, emptiedAfter);
        const QString key = "d1|codex|t1";
        const QString accountFolder = repository->root() + "/" + DraftRepository::hash(account);
        const QString blobFolder = accountFolder + "/" + DraftRepository::hash("d1");
        if (earlier.startsWith("earlier key")) {
            // What an earlier grant's key sealed: this key cannot open it.
            DraftRepository before(folder->path());
            before.setKey("d1", QByteArray(32, 'j'));
            SavedDraft old;
            old.key = key;
            old.device = "d1";
            old.provider = "codex";
            old.thread = "t1";
            old.text = "换钥匙之前写的草稿";
            old.updated = QDateTime::currentDateTimeUtc();
            QList<Attachment> pictures;
            if (earlier.contains("picture")) {
                Attachment picture;
                picture.id = QUuid::createUuid();
                picture.name = "截图.png";
                picture.mime = "image/png";
                picture.data = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'p');
                pictures = {picture};
            }
            old.images = before.imageRecords(pictures);
            before.save(old, pictures, account);
            before.flush();
            if (earlier.contains("plain")) {
                old.text = "更早的明文草稿";
                QFile plain(accountFolder + "/" + DraftRepository::hash(key) + ".json");
                QVERIFY(plain.open(QIODevice::WriteOnly));
                plain.write(old.encode());
            }
        } else {
            QVERIFY(QDir().mkpath(accountFolder));
            QFile file(accountFolder + "/" + DraftRepository::hash(key) +
                       (earlier == "damaged plain" ? ".json" : ".sealed"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"device\":\"d1\",\"data\":\"not a sealed draft");
        }
        QHash<QString, QByteArray> original; // name -> bytes
        for (const QString &name : QDir(accountFolder).entryList(QDir::Files)) {
            QFile file(accountFolder + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            original.insert(name, file.readAll());
        }
        const QStringList blobs = QDir(blobFolder).entryList(QDir::Files);
        QCOMPARE(blobs.size(), earlier.contains("picture") ? 1 : 0);

        drafts->reload(account);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(DraftAutosave::msgLoadFailed), qPrintable(notices.first()));
        QVERIFY(!drafts->draftFor(composer()));

        QVERIFY(drafts->save(composer("新写的一句")));
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.last(), QString("这个会话原有一份无法读取的草稿，已另存保留；新草稿照常保存"));
        QVERIFY(drafts->save(composer("新写的一句，又写一句")));
        if (emptiedAfter)
            QVERIFY(drafts->save(composer(QString())));
        repository->flush();
        QCOMPARE(notices.size(), 2); // told once
        QVERIFY(!drafts->hasUnwritten());

        // Every earlier file lies beside, byte for byte, under a name of its own.
        QHash<QString, QByteArray> kept;
        for (const QString &name : QDir(accountFolder).entryList(QDir::Files)) {
            if (!name.endsWith("-kept"))
                continue;
            QFile file(accountFolder + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            kept.insert(name, file.readAll());
        }
        QCOMPARE(kept.size(), original.size());
        for (auto file = original.cbegin(); file != original.cend(); ++file) {
            const QString stem = file.key().section('.', 0, 0);
            const QString suffix = file.key().section('.', -1);
            const auto match = std::find_if(kept.cbegin(), kept.cend(),
                                            [&](const QByteArray &bytes) { return bytes == file.value(); });
            QVERIFY2(match != kept.cend(), qPrintable(file.key()));
            QVERIFY(match.key().startsWith(stem + "."));
            QVERIFY(match.key().endsWith("." + suffix + "-kept"));
        }
        QCOMPARE(QDir(blobFolder).entryList(QDir::Files), blobs);

        // The new draft is where drafts are read from, and nothing kept aside is read as one.
        QCOMPARE(storedTexts(), emptiedAfter ? QStringList() : QStringList{"新写的一句，又写一句"});
        QCOMPARE(QFile::exists(sealedPath(key)), !emptiedAfter);
        drafts->reload(account);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(drafts->draftFor(composer()).has_value(), !emptiedAfter);
    }

    void acceptedDraftGoesOnlyWithItsText_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the stored text") << composer().text << true;
        QTest::newRow("the text before the last edit") << "写到一半的草稿" << false;
    }
    void acceptedDraftGoesOnlyWithItsText()
    {
        QFETCH(QString, sent);
        QFETCH(bool, removed);
        QVERIFY(drafts->save(composer()));
        drafts->clearAccepted("d1|codex|t1", sent, {}, account);
        repository->flush();
        QCOMPARE(QFile::exists(sealedPath("d1|codex|t1")), !removed);
        QCOMPARE(drafts->draftFor(composer()).has_value(), !removed);
    }

    void lockedDeviceIsForgottenButKeptOnDisk()
    {
        DraftAutosave::Composer older = composer("较早的草稿");
        older.selection.thread = "t2";
        QVERIFY(drafts->save(older));
        // The next save is stamped later: the clock has moved on from the first.
        const QDateTime first = QDateTime::currentDateTimeUtc();
        QVERIFY(QTest::qWaitFor([&first] { return QDateTime::currentDateTimeUtc() > first; }));
        QVERIFY(drafts->save(composer()));
        drafts->rememberLatestForReopen();
        QCOMPARE(drafts->pendingReopen()->thread, std::optional<QString>("t1"));

        drafts->forgetDevice("d1");
        QVERIFY(!drafts->pendingReopen());
        QVERIFY(!drafts->draftFor(composer()));
        DraftAutosave::Composer locked = composer();
        locked.unlocked = false;
        drafts->reload(account);
        QVERIFY(!drafts->draftFor(locked)); // never shown for a locked device
        QCOMPARE(drafts->draftFor(composer())->text, composer().text);
    }

    // A failure the writer meets after save() has returned is still told, with the meaning of
    // what was handed in, and nothing the user wrote is forgotten here.
    void writerFailuresAreReported_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("notice");
        QTest::newRow("writing the draft") << "write"
                                           << "草稿保存失败，请勿退出：";
        QTest::newRow("removing an emptied draft") << "empty"
                                                   << "草稿保存失败，请勿退出：";
        QTest::newRow("removing a sent draft") << "accepted"
                                               << "已发送，但草稿清理失败：";
    }
    void writerFailuresAreReported()
    {
        QFETCH(QString, failing);
        QFETCH(QString, notice);
        const QString path = sealedPath("d1|codex|t1");
        if (failing != "write") {
            QVERIFY(drafts->save(composer()));
            repository->flush();
            QVERIFY(QFile::remove(path));
        }
        // A folder where the draft file belongs: neither replaced by a rename nor unlinked. It
        // comes once the save has been handed over, as a file that is not the autosave's would
        // otherwise be kept from being replaced.
        repository->holdWriter();
        if (failing == "write")
            QVERIFY(drafts->save(composer()));
        QVERIFY(QDir().mkpath(path + "/inside"));
        if (failing == "empty")
            QVERIFY(drafts->save(composer(QString())));
        else if (failing == "accepted")
            drafts->clearAccepted("d1|codex|t1", composer().text, {}, account);
        QVERIFY(notices.isEmpty()); // the writer has not told yet
        repository->flush();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(notice) && notices.first().size() > notice.size(),
                 qPrintable(notices.first()));
        // The draft is still known, so the composer shows it again.
        QCOMPARE(drafts->draftFor(composer())->text, composer().text);

        // Once the way is clear, the composer's next change is written.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(drafts->save(composer("重新写的")));
        repository->flush();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(storedTexts(), QStringList{"重新写的"});
    }

    // A write that failed leaves the draft unwritten: saving the same content again writes it
    // (not "unchanged"), so does a save of another composer or a retry on its own, and once
    // it is on disk the failure is declared over, once.
    void failedWriteIsWrittenAgain_data()
    {
        QTest::addColumn<QString>("retry");
        QTest::newRow("the same composer saved again") << "same";
        QTest::newRow("another thread's composer saved") << "other";
        QTest::newRow("a retry on its own, as at quitting") << "retry";
    }
    void failedWriteIsWrittenAgain()
    {
        QFETCH(QString, retry);
        const QString path = sealedPath("d1|codex|t1");
        repository->holdWriter();
        QVERIFY(drafts->save(composer()));
        QVERIFY(QDir().mkpath(path + "/inside")); // the write will fail
        repository->flush();
        QCOMPARE(kinds, QList<NoticeKind>{NoticeKind::DraftNotSaved});
        QVERIFY(notices.first().startsWith(DraftAutosave::msgSaveFailed));
        QVERIFY(drafts->hasUnwritten());
        QCOMPARE(drafts->draftFor(composer())->text, composer().text);

        // Still blocked: the same content is written again, and fails again.
        QVERIFY(drafts->save(composer()));
        repository->flush();
        QCOMPARE(kinds.size(), 2);
        QVERIFY(drafts->hasUnwritten());
        QCOMPARE(recoveries, 0);

        QVERIFY(QDir(path).removeRecursively());
        DraftAutosave::Composer other = composer("另一个会话的草稿");
        other.selection.thread = "t2";
        if (retry == "same")
            QVERIFY(drafts->save(composer()));
        else if (retry == "other")
            QVERIFY(drafts->save(other));
        else
            drafts->retryUnwritten(account);
        repository->flush();
        QVERIFY(storedTexts().contains(composer().text));
        QVERIFY(!drafts->hasUnwritten());
        QCOMPARE(recoveries, 1);
        QCOMPARE(kinds.size(), 2);

        // Written now: saving the same content again writes nothing and declares nothing.
        QVERIFY(drafts->save(composer()));
        repository->flush();
        QCOMPARE(recoveries, 1);
        QCOMPARE(kinds.size(), 2);
    }

    // A write refused as it is handed over (here: the key went between the composer's check
    // and the save) is left to write like one that failed on the writer's thread: it counts as
    // unwritten, and once the key is back the next save of any composer writes it.
    void writeRefusedOnHandingOverIsWrittenAgain()
    {
        repository->removeKey("d1");
        QVERIFY(!drafts->save(composer()));
        QCOMPARE(kinds, QList<NoticeKind>{NoticeKind::DraftNotSaved});
        QCOMPARE(notices.first(), DraftAutosave::msgSaveFailed + "请先解锁电脑后保存草稿");
        QVERIFY(drafts->hasUnwritten());

        repository->setKey("d1", QByteArray(32, 'k'));
        DraftAutosave::Composer other = composer("另一个会话的草稿");
        other.selection.thread = "t2";
        QVERIFY(drafts->save(other));
        repository->flush();
        QCOMPARE(storedTexts().size(), 2);
        QVERIFY(storedTexts().contains(composer().text));
        QVERIFY(!drafts->hasUnwritten());
        QCOMPARE(recoveries, 1);
    }

    // A removal that fails (of an emptied composer's draft, of a sent one, of the new-thread copy
    // a created thread took over) leaves the draft on disk and counts as unwritten until a
    // removal works: a write of another draft meanwhile declares nothing over, the next save
    // removes it again, and the text already sent does not come back on the next read.
    void failedRemovalIsDoneAgain_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::addColumn<QString>("notice");
        QTest::newRow("the composer emptied") << "empty"
                                              << "草稿保存失败，请勿退出：";
        QTest::newRow("the message sent") << "accepted"
                                          << "已发送，但草稿清理失败：";
        QTest::newRow("the copy discarded") << "discard"
                                            << "已发送，但草稿清理失败：";
    }
    void failedRemovalIsDoneAgain()
    {
        QFETCH(QString, removal);
        QFETCH(QString, notice);
        QVERIFY(drafts->save(composer()));
        repository->flush();
        // A folder where the key's plain file would be: the removal stops there, the sealed
        // draft stays.
        const QString blocker = sealedPath("d1|codex|t1").replace(".sealed", ".json");
        QVERIFY(QDir().mkpath(blocker + "/inside"));
        if (removal == "empty")
            QVERIFY(drafts->save(composer(QString())));
        else if (removal == "accepted")
            drafts->clearAccepted("d1|codex|t1", composer().text, {}, account);
        else
            drafts->discard("d1|codex|t1", account);
        repository->flush();
        QCOMPARE(kinds, QList<NoticeKind>{NoticeKind::DraftNotSaved});
        QVERIFY2(notices.first().startsWith(notice) && notices.first().size() > notice.size(),
                 qPrintable(notices.first()));
        QVERIFY(QFile::exists(sealedPath("d1|codex|t1")));
        QVERIFY(drafts->hasUnwritten());

        // Another thread's draft is written meanwhile: the removal is still to be done.
        DraftAutosave::Composer other = composer("另一个会话的草稿");
        other.selection.thread = "t2";
        QVERIFY(drafts->save(other));
        repository->flush();
        QVERIFY(storedTexts().contains(other.text));
        QVERIFY(drafts->hasUnwritten());
        QCOMPARE(recoveries, 0);

        QVERIFY(QDir(blocker).removeRecursively());
        QVERIFY(drafts->save(other)); // unchanged, but the removal left over goes
        repository->flush();
        QVERIFY(!QFile::exists(sealedPath("d1|codex|t1")));
        QVERIFY(!drafts->hasUnwritten());
        QCOMPARE(recoveries, 1);
        drafts->reload(account);
        QVERIFY(!drafts->draftFor(composer()));
        QCOMPARE(storedTexts(), QStringList{other.text});
    }

    // An unwritten draft survives reading the account's drafts again: it is newer than the disk.
    void unwrittenDraftOutlivesAReload()
    {
        QVERIFY(drafts->save(composer("早先写好的")));
        repository->flush();
        repository->holdWriter();
        QVERIFY(drafts->save(composer()));
        const QString path = sealedPath("d1|codex|t1");
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + "/inside"));
        repository->flush();
        QVERIFY(drafts->hasUnwritten());
        QVERIFY(QDir(path).removeRecursively());
        drafts->reload(account);
        QCOMPARE(drafts->draftFor(composer())->text, composer().text);
        drafts->retryUnwritten(account);
        repository->flush();
        QCOMPARE(storedTexts(), QStringList{composer().text});
    }

    // A draft still unwritten as its device locks is sealed with the device's key before the key
    // goes: it still counts as unwritten, a retry writes it without the key, and once a key is
    // back the reload shows it again, if that key sealed it; under another key it is written as
    // it was sealed.
    void unwrittenDraftIsSealedAsItsDeviceLocks_data()
    {
        QTest::addColumn<char>("keyBack");
        QTest::addColumn<bool>("writtenWhileLocked");
        QTest::newRow("same key, written while locked") << 'k' << true;
        QTest::newRow("same key, still blocked") << 'k' << false;
        QTest::newRow("another key, written while locked") << 'j' << true;
        QTest::newRow("another key, still blocked") << 'j' << false;
    }
    void unwrittenDraftIsSealedAsItsDeviceLocks()
    {
        QFETCH(char, keyBack);
        QFETCH(bool, writtenWhileLocked);
        const QString path = sealedPath("d1|codex|t1");
        QVERIFY(QDir().mkpath(path + "/inside")); // every write of the draft fails
        QVERIFY(drafts->save(composer()));
        repository->flush();
        QVERIFY(drafts->hasUnwritten());

        drafts->forgetDevice("d1");
        repository->removeKey("d1");
        QVERIFY(!drafts->draftFor(composer()));
        QVERIFY(drafts->hasUnwritten());
        QVERIFY(drafts->unwrittenNotice().startsWith(DraftAutosave::msgSaveFailed));
        if (writtenWhileLocked)
            QVERIFY(QDir(path).removeRecursively());
        drafts->retryUnwritten(account);
        repository->flush();
        QCOMPARE(drafts->hasUnwritten(), !writtenWhileLocked);
        QCOMPARE(recoveries, writtenWhileLocked ? 1 : 0);

        repository->setKey("d1", QByteArray(32, keyBack));
        drafts->reload(account);
        const std::optional<SavedDraft> shown = drafts->draftFor(composer());
        QCOMPARE(shown ? shown->text : QString(), keyBack == 'k' ? composer().text : QString());
        if (!writtenWhileLocked) {
            QVERIFY(QDir(path).removeRecursively());
            drafts->retryUnwritten(account);
            repository->flush();
        }
        QVERIFY(!drafts->hasUnwritten());
        DraftRepository reader(folder->path());
        reader.setKey("d1", QByteArray(32, 'k'));
        QStringList texts;
        for (const SavedDraft &saved : reader.load(account).drafts)
            texts << saved.text;
        QCOMPARE(texts, QStringList{composer().text});
    }

    // A report that arrives once the autosave is gone reaches nothing of it.
    void reportsAfterTheEndTouchNothing()
    {
        repository->holdWriter();
        QVERIFY(drafts->save(composer()));
        QVERIFY(QDir().mkpath(sealedPath("d1|codex|t1") + "/inside")); // the write will fail
        drafts.reset();
        repository->flush();
        QVERIFY(notices.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDraftAutosave)
#include "tst_draftautosave.moc"
