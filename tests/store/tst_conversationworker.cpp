#include "store/ConversationWorker.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

// The conversation worker: one thread, work of one priority in the order it was posted, and the
// open thread's payloads ahead of whatever else waits (other threads' merges, old snapshots being
// freed), so a pushed message never queues behind them.
class TestConversationWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void urgentWorkGoesAheadOfWaitingWork_data()
    {
        QTest::addColumn<QList<int>>("priorities"); // of the work posted while the worker is busy
        QTest::addColumn<QStringList>("order");
        QTest::newRow("all alike") << QList<int>{0, 0, 0} << QStringList{"0", "1", "2"};
        QTest::newRow("urgent last") << QList<int>{0, 0, ConversationWorker::urgent}
                                     << QStringList{"2", "0", "1"};
        QTest::newRow("two urgent keep their order")
            << QList<int>{ConversationWorker::urgent, 0, ConversationWorker::urgent}
            << QStringList{"0", "2", "1"};
    }
    void urgentWorkGoesAheadOfWaitingWork()
    {
        QFETCH(QList<int>, priorities);
        QFETCH(QStringList, order);
        QSemaphore started;
        QSemaphore gate;
        QMutex mutex;
        QStringList done;
        {
            ConversationWorker worker;
            worker.post([&] {
                started.release();
                gate.acquire();
            });
            started.acquire(); // the worker is busy: everything below waits
            for (qsizetype i = 0; i < priorities.size(); ++i)
                worker.post(
                    [&, i] {
                        const QMutexLocker lock(&mutex);
                        done << QString::number(i);
                    },
                    priorities[i]);
            gate.release();
        } // the destructor waits for the posted work
        QCOMPARE(done, order);
    }
};

QTEST_GUILESS_MAIN(TestConversationWorker)
#include "tst_conversationworker.moc"
