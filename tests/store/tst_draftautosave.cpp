#include "access/DraftRepository.h"
#include "store/DraftAutosave.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

    void unreadableDraftFileIsNeverReplaced()
    {
        QVERIFY(drafts->save(composer()));
        repository->flush();
        QFile file(sealedPath("d1|codex|t1"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a sealed draft");
        file.close();
        drafts->reload(account);
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().startsWith("草稿读取失败，原文件已保留："));
        QVERIFY(!drafts->draftFor(composer()));

        QVERIFY(!drafts->save(composer("新写的一句")));
        QCOMPARE(notices.last(),
                 QString("草稿保存失败，请勿退出：这个会话已有一份无法读取的草稿，原文件已保留"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a sealed draft"));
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
