#include "conversation/typography/TypographyPreferences.h"
#include "conversation/transcript/views/TranscriptScrollController.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

// The transcript against the test service: a thread opens at its end and follows deltas; an
// upward wheel scroll stops following until "回到底部"; paging in older messages keeps the
// block that was at the top in place and a later scroll-bar drag stays where it is dropped;
// switching threads opens the new thread at its end.
class TestTranscriptScenarios : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ThreadsHarness> harness;
    std::unique_ptr<QTemporaryDir> settings;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<TranscriptView> view;
    Store *store = nullptr;

    bool open(const QString &thread, int turns)
    {
        harness->threads.fill("d1", thread, turns);
        if (!store)
            store = harness->readyStore();
        if (!store)
            return false;
        store->chooseThread(thread);
        return QTest::qWaitFor(
            [this, thread] { return store->snapshot().has_value() && store->threadID() == thread; }, 5000);
    }
    void makeView()
    {
        view = std::make_unique<TranscriptView>(store, typography.get());
        view->resize(900, 600);
        view->show();
    }
    QScrollBar *bar() const { return view->verticalScrollBar(); }
    bool atEnd() const { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }
    // Lets queued passes and posted layout requests run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void wheel(int delta)
    {
        QWidget *viewport = view->viewport();
        const QPoint local(viewport->width() / 2, viewport->height() / 2);
        QWheelEvent event(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
    // The block row at the top edge and its distance from it.
    std::pair<QString, int> topBlock() const
    {
        const TranscriptRows &rows = view->rows();
        for (qsizetype i = rows.indexAt(bar()->value()); i < rows.count(); ++i)
            if (rows.row(i).kind == TranscriptRows::Kind::Block)
                return {rows.row(i).key, view->rowRect(rows.row(i).key).top()};
        return {};
    }

private Q_SLOTS:
    void initTestCase() { durations::setScale(1.0); }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        settings = std::make_unique<QTemporaryDir>();
        typography = std::make_unique<TypographyPreferences>(settings->filePath("typography.ini"));
    }
    void cleanup()
    {
        view.reset();
        store = nullptr;
        harness.reset();
    }

    void opensAtEndFollowsDeltasUntilWheelUp()
    {
        QVERIFY(open("t1", 30));
        makeView();
        QTRY_VERIFY(atEnd());
        QVERIFY(view->follow());

        // A delta appends a turn: the view follows it.
        const int before = bar()->maximum();
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u30", "再来一个问题", "好的，这是回答。"));
        QTRY_VERIFY(bar()->maximum() > before);
        QTRY_VERIFY(atEnd());

        // An upward wheel scroll stops following; new messages no longer move the view.
        wheel(120);
        QVERIFY(!view->follow());
        bar()->setValue(bar()->value() - 400);
        const int reading = bar()->value();
        const int rows = int(view->rows().count());
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u31", "新的消息", "新的回答"));
        QTRY_VERIFY(view->rows().count() > rows);
        settle();
        QCOMPARE(bar()->value(), reading);
        QVERIFY(!atEnd());

        // A downward wheel scroll does not turn following back on; "回到底部" does.
        wheel(-120);
        QVERIFY(!view->follow());
        view->bottomButton()->click();
        QVERIFY(view->follow());
        QTRY_VERIFY(atEnd());
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u32", "还有", "收到"));
        QTRY_COMPARE(view->rows().row(view->rows().count() - 2).key, QString("u32:a"));
        QTRY_VERIFY(atEnd());
    }

    void pagingKeepsTheTopBlockThenAScrollBarDragStays()
    {
        QVERIFY(open("t1", 100));
        makeView();
        QTRY_VERIFY(atEnd());
        // Read up to the older-messages row.
        bar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        QVERIFY(!view->follow());
        QCOMPARE(view->rows().row(0).kind, TranscriptRows::Kind::Older);
        const auto [key, y] = topBlock();
        QVERIFY(!key.isEmpty());

        view->loadOlder();
        QVERIFY(view->readingAnchor().has_value());
        QTRY_VERIFY(!store->conversationPageLoading());
        QTRY_VERIFY(view->rows().indexOf(key) > 20);
        settle();
        QVERIFY(qAbs(view->rowRect(key).top() - y) <= 0.5);

        // A drag of the scroll bar afterwards stays where it is dropped.
        const int dropped = bar()->value() + 300;
        bar()->setSliderDown(true);
        bar()->setSliderPosition(dropped);
        bar()->setSliderDown(false);
        settle();
        QCOMPARE(bar()->value(), dropped);
        QVERIFY(!view->readingAnchor().has_value());
        QVERIFY(!view->scrollController()->prepend.has_value());
        // Keys scroll freely too.
        QTest::keyClick(view.get(), Qt::Key_PageUp);
        settle();
        QVERIFY(bar()->value() < dropped - bar()->pageStep() / 2);
    }

    // Any scroll the reader makes while an older page is on its way lets the paging anchor go:
    // when the page arrives the view keeps the reader's place instead of pulling back.
    void anyUserScrollLetsThePageAnchorGo_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"page down key", "arrow key", "scroll bar step", "wheel", "timeline jump"})
            QTest::newRow(how) << QString(how);
    }
    void anyUserScrollLetsThePageAnchorGo()
    {
        QFETCH(QString, how);
        QVERIFY(open("t1", 100));
        makeView();
        QTRY_VERIFY(atEnd());
        bar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        const auto [anchored, anchoredY] = topBlock();

        view->loadOlder(); // the page is answered through the event loop, after the move below
        QVERIFY(view->readingAnchor().has_value());
        if (how == "page down key")
            QTest::keyClick(view.get(), Qt::Key_PageDown);
        else if (how == "arrow key")
            QTest::keyClick(view.get(), Qt::Key_Down);
        else if (how == "scroll bar step")
            bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else if (how == "wheel")
            wheel(-120);
        else
            view->jumpTo("u75:u");
        QVERIFY(!view->readingAnchor().has_value());
        QVERIFY(!view->scrollController()->prepend.has_value());
        const auto [reading, readingY] = topBlock();
        QVERIFY(reading != anchored || readingY != anchoredY);

        QTRY_VERIFY(!store->conversationPageLoading());
        QTRY_VERIFY(view->rows().indexOf(anchored) > 20);
        settle();
        QVERIFY(qAbs(view->rowRect(reading).top() - readingY) <= 0.5);
        QVERIFY(!view->readingAnchor().has_value());
    }

    void switchingThreadsOpensTheNewOneAtItsEnd()
    {
        harness->threads.fill("d1", "t2", 25);
        QVERIFY(open("t1", 30));
        makeView();
        QTRY_VERIFY(atEnd());
        wheel(120);
        bar()->setValue(0);
        QVERIFY(!view->follow());
        store->chooseThread(QString("t2"));
        QTRY_VERIFY(store->snapshot().has_value() && store->threadID() == QString("t2"));
        QVERIFY(view->follow());
        QTRY_COMPARE(store->snapshot()->items.size(), 50);
        QTRY_VERIFY(view->rows().indexOf("u24:a") >= 0);
        QTRY_VERIFY(atEnd());
        QVERIFY(!view->readingAnchor().has_value());
    }
};

QTEST_MAIN(TestTranscriptScenarios)
#include "tst_transcriptscenarios.moc"
