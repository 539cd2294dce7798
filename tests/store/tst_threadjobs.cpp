#include "store/ThreadJobs.h"

#include <QSignalSpy>
#include <QTest>

// Thread jobs on their own: only the job that owns a key updates or ends its record, and a
// record dropped by a lock stays dropped.
class TestThreadJobs : public QObject
{
    Q_OBJECT

private:
    static QJsonObject record(const QString &state) { return QJsonObject{{"state", state}}; }

private Q_SLOTS:
    void onlyTheOwningJobTouchesItsRecord()
    {
        ThreadJobs jobs;
        QSignalSpy changed(&jobs, &ThreadJobs::changed);
        const QUuid older = jobs.begin("d1|t1", record("queued"));
        jobs.end("d1|t1", older);
        const QUuid newer = jobs.begin("d1|t1", record("queued"));
        QCOMPARE(changed.size(), 3);

        // The ended job's late packet and reply leave the newer job alone.
        jobs.update("d1|t1", older, record("已完成"));
        jobs.end("d1|t1", older);
        QVERIFY(jobs.running("d1|t1"));
        QCOMPARE(jobs.records().value("d1|t1"), record("queued"));
        QCOMPARE(changed.size(), 3);

        jobs.update("d1|t1", newer, record("等待电脑确认"));
        QCOMPARE(jobs.records().value("d1|t1"), record("等待电脑确认"));
        jobs.end("d1|t1", newer);
        QVERIFY(!jobs.running("d1|t1"));
        QCOMPARE(changed.size(), 5);
    }

    void lockedDeviceDropsItsRecordsForGood()
    {
        ThreadJobs jobs;
        const QUuid mine = jobs.begin("d1|t1", record("queued"));
        const QUuid namesake = jobs.begin("d10|t1", record("queued"));
        QSignalSpy changed(&jobs, &ThreadJobs::changed);
        jobs.forgetDevice("d1");
        QCOMPARE(jobs.records().keys(), QStringList{"d10|t1"});
        jobs.forgetDevice("d1"); // nothing left: nothing announced
        QCOMPARE(changed.size(), 1);

        // The job still runs on the computer; its packets and its end change nothing here.
        jobs.update("d1|t1", mine, record("等待电脑确认"));
        jobs.end("d1|t1", mine);
        QVERIFY(!jobs.running("d1|t1"));
        QCOMPARE(changed.size(), 1);

        jobs.clear();
        QVERIFY(jobs.records().isEmpty());
        jobs.end("d10|t1", namesake);
        QCOMPARE(changed.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestThreadJobs)
#include "tst_threadjobs.moc"
