#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/TranscriptScrollController.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/TranscriptFixtures.h"

#include <QApplication>
#include <QJsonArray>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <climits>

namespace {

QJsonObject item(const QString &id, const QString &type, const QString &text, const QJsonArray &images = {})
{
    QJsonObject object{{"id", id}, {"type", type}, {"text", text}};
    if (!images.isEmpty())
        object.insert("images", images);
    return object;
}

QJsonObject turnOf(const QString &id, const QJsonArray &items)
{
    return QJsonObject{{"id", id}, {"items", items}};
}

// Turns whose rows the estimate gets wrong in both directions: narrow letters take far less room
// than the estimate's average, wide ones far more, and markdown adds headings, code and tables
// the estimate knows nothing of.
QJsonObject misestimatedTurn(int index)
{
    const QString id = QString("m%1").arg(index, 3, 10, QChar('0'));
    QString agent;
    switch (index % 4) {
    case 0:
        agent = QString(1200, 'i') + " 窄字母";
        break;
    case 1:
        agent = QString(900, 'W') + " 宽字母";
        break;
    case 2:
        agent = "## 第 " + QString::number(index) + " 节\n\n```cpp\n" +
                QString("int value = 0;\n").repeated(18) +
                "```\n\n| 列 | 值 |\n|---|---|\n| a | 1 |\n| b | 2 |\n| c | 3 |";
        break;
    default:
        agent = QString("短。\n").repeated(30);
        break;
    }
    return turnOf(
        id, {item("u", "userMessage", QString("第 %1 个问题").arg(index)), item("a", "agentMessage", agent)});
}

} // namespace

// The transcript against the test service: a thread opens at its end and follows deltas; a
// changed row takes its new content in place where it can; an upward wheel scroll stops
// following until "回到底部"; paging in older messages keeps the block that was at the top in
// place, whatever the estimates of the rows above it, and a later scroll-bar drag stays where
// it is dropped; switching threads opens the new thread at its end.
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
        return choose(thread);
    }
    void makeView()
    {
        view = std::make_unique<TranscriptView>(store, typography.get());
        view->resize(900, 600);
        view->show();
    }
    bool openTurns(const QString &thread, const QList<QJsonObject> &turns)
    {
        TranscriptFixtures::install(harness->threads, "d1", thread, turns);
        store = harness->readyStore();
        return choose(thread);
    }
    // Opens `thread` in the store and waits for its snapshot.
    bool choose(const QString &thread)
    {
        if (!store)
            return false;
        store->chooseThread(thread);
        return QTest::qWaitFor(
            [this, thread] { return store->snapshot().has_value() && store->threadID() == thread; }, 30000);
    }
    QScrollBar *bar() const { return view->verticalScrollBar(); }
    // Every row within a screen of the viewport is built and measured.
    bool settled() const
    {
        const TranscriptRows &rows = view->rows();
        const int offset = bar()->value();
        const int height = view->viewport()->height();
        for (qsizetype i = rows.indexAt(qMax(0, offset - height));
             i < rows.count() && rows.top(i) <= offset + 2 * height; ++i)
            if (rows.needsMeasure(i) ||
                (rows.row(i).kind != TranscriptRows::Kind::Bottom && !view->rowWidget(rows.row(i).key)))
                return false;
        return true;
    }
    // Where a row's widget stands in the viewport, as painted.
    int shownTop(const QString &key) const
    {
        QWidget *widget = view->rowWidget(key);
        return widget ? widget->mapTo(view->viewport(), QPoint(0, 0)).y() : INT_MIN;
    }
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
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        QVERIFY(view->follow());

        // A delta appends a turn: the view follows it.
        const int before = bar()->maximum();
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u30", "再来一个问题", "好的，这是回答。"));
        QTRY_VERIFY_WITH_TIMEOUT(bar()->maximum() > before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);

        // An upward wheel scroll stops following; new messages no longer move the view.
        wheel(120);
        QVERIFY(!view->follow());
        bar()->setValue(bar()->value() - 400);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000); // the rows around the new place are built after its paint
        const int reading = bar()->value();
        const int rows = int(view->rows().count());
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u31", "新的消息", "新的回答"));
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().count() > rows, 30000);
        settle();
        QCOMPARE(bar()->value(), reading);
        QVERIFY(!atEnd());

        // A downward wheel scroll does not turn following back on; "回到底部" does.
        wheel(-120);
        QVERIFY(!view->follow());
        view->bottomButton()->click();
        QVERIFY(view->follow());
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u32", "还有", "收到"));
        QTRY_COMPARE_WITH_TIMEOUT(view->rows().row(view->rows().count() - 2).key, QString("u32:a"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
    }

    void pagingKeepsTheTopBlockThenAScrollBarDragStays()
    {
        QVERIFY(open("t1", 100));
        makeView();
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        // Read up to the older-messages row.
        bar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        QVERIFY(!view->follow());
        QCOMPARE(view->rows().row(0).kind, TranscriptRows::Kind::Older);
        const auto [key, y] = topBlock();
        QVERIFY(!key.isEmpty());

        view->loadOlder();
        QVERIFY(view->readingAnchor().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(!store->conversationPageLoading(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().indexOf(key) > 20, 30000);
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
        QVERIFY(!view->scrollController()->prepend().has_value());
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
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        bar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        const auto [anchored, anchoredY] = topBlock();

        view->loadOlder(); // the page is answered through the event loop, after the move below
        QVERIFY(view->readingAnchor().has_value());
        if (how == "page down key")
            QTest::keyClick(view.get(), Qt::Key_PageDown);
        else if (how == "arrow key") {
            // Down on the last message on screen goes to the next one, below the screen.
            QWidget *last = view->tabStops().value(view->tabStops().size() - 1);
            QVERIFY(last);
            last->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(last, Qt::Key_Down);
        } else if (how == "scroll bar step")
            bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else if (how == "wheel")
            wheel(-120);
        else
            view->jumpTo("u75:u");
        QVERIFY(!view->readingAnchor().has_value());
        QVERIFY(!view->scrollController()->prepend().has_value());
        const auto [reading, readingY] = topBlock();
        QVERIFY(reading != anchored || readingY != anchoredY);

        QTRY_VERIFY_WITH_TIMEOUT(!store->conversationPageLoading(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().indexOf(anchored) > 20, 30000);
        settle();
        QVERIFY(qAbs(view->rowRect(reading).top() - readingY) <= 0.5);
        QVERIFY(!view->readingAnchor().has_value());
    }

    // A delta that only changes an agent's text keeps the row's widgets and hands the markdown
    // view the new text; anything else a message row cannot take builds the row anew. Rows the
    // delta did not touch keep their widgets either way.
    void aChangedRowKeepsItsWidgetsWhereItCan_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<bool>("kept");
        const QJsonObject user = item("u", "userMessage", "问题"); // as it was
        QTest::newRow("agent text grew")
            << QJsonArray{user, item("a", "agentMessage",
                                     "好的，先看签名。\n\n```cpp\nint parse(const QString "
                                     "&text);\n```\n\n它返回解析出的行数。")}
            << true;
        QTest::newRow("agent text rewritten")
            << QJsonArray{user, item("a", "agentMessage", "另一个回答")} << true;
        QTest::newRow("agent message gained an image")
            << QJsonArray{user, item("a", "agentMessage", "好的，",
                                     QJsonArray{TranscriptFixtures::imageDataUrl(40, 30)})}
            << false;
        QTest::newRow("became a tool record") << QJsonArray{user, item("a", "reasoning", "好的，")} << false;
    }
    void aChangedRowKeepsItsWidgetsWhereItCan()
    {
        QFETCH(QJsonArray, items);
        QFETCH(bool, kept);
        QList<QJsonObject> turns;
        for (int i = 0; i < 12; ++i)
            turns << FakeThreads::turn(QString("u%1").arg(i), "问题", "好的，");
        QVERIFY(openTurns("t1", turns));
        makeView();
        QTRY_VERIFY_WITH_TIMEOUT(view->rowWidget("u11:a") && atEnd(), 30000);
        const QPointer<QWidget> row = view->rowWidget("u11:a");
        const QPointer<QWidget> untouched = view->rowWidget("u11:u");
        const QPointer<NativeMarkdown> markdown = row->findChild<NativeMarkdown *>();
        QVERIFY(markdown);
        const quint64 revision = view->rows().row(view->rows().indexOf("u11:a")).revision;

        harness->threads.upsert("d1", "t1", turnOf("u11", items));
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().row(view->rows().indexOf("u11:a")).revision > revision, 30000);
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(view->rowWidget("u11:a"), 30000);
        QCOMPARE(view->rowWidget("u11:u"), untouched.data());
        QCOMPARE(view->rowWidget("u11:a") == row.data(), kept);
        if (kept) {
            QCOMPARE(row->findChild<NativeMarkdown *>(), markdown.data());
            QCOMPARE(markdown->text(), items[1].toObject().value("text").toString());
            // The message stays a stop for Tab whatever its new text holds.
            QCOMPARE(markdown->focusPolicy(), Qt::StrongFocus);
        }
        // Whichever way, the row is measured for what it shows now and the view follows it.
        QTRY_COMPARE_WITH_TIMEOUT(view->rowWidget("u11:a")->height(), view->rowRect("u11:a").height(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
    }

    // Older turns arrive with estimated heights that are wrong both ways; as the rows above the
    // top message are built and measured, that message stays where the reader saw it, as laid
    // out and as painted. The suite runs this on a real X server too.
    void pagingWithWrongEstimatesKeepsTheTopMessage()
    {
        QList<QJsonObject> turns;
        for (int i = 0; i < 100; ++i)
            turns << misestimatedTurn(i);
        QVERIFY(openTurns("t1", turns));
        makeView();
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        bar()->triggerAction(QAbstractSlider::SliderToMinimum);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        QCOMPARE(view->rows().row(0).kind, TranscriptRows::Kind::Older);
        const auto [key, y] = topBlock();
        QVERIFY(!key.isEmpty());
        QCOMPARE(shownTop(key), y);

        view->loadOlder();
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().indexOf(key) > 40, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!store->conversationPageLoading(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        settle();
        QVERIFY2(qAbs(view->rowRect(key).top() - y) <= 0.5,
                 qPrintable(QString("laid out at %1, was %2").arg(view->rowRect(key).top()).arg(y)));
        QVERIFY2(qAbs(shownTop(key) - y) <= 0.5,
                 qPrintable(QString("shown at %1, was %2").arg(shownTop(key)).arg(y)));
        // The rows above were measured for real, not left at their estimates.
        const qsizetype index = view->rows().indexOf(key);
        QVERIFY(!view->rows().needsMeasure(index - 1));

        // Later corrections above it (a new width measures every row again) keep it too.
        view->resize(view->width() - 120, view->height());
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        settle();
        QVERIFY(qAbs(shownTop(key) - y) <= 0.5);
        QVERIFY(qAbs(view->rowRect(key).top() - y) <= 0.5);
    }

    void switchingThreadsOpensTheNewOneAtItsEnd()
    {
        harness->threads.fill("d1", "t2", 25);
        QVERIFY(open("t1", 30));
        makeView();
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        wheel(120);
        bar()->setValue(0);
        QVERIFY(!view->follow());
        store->chooseThread(QString("t2"));
        QTRY_VERIFY_WITH_TIMEOUT(store->snapshot().has_value() && store->threadID() == QString("t2"), 30000);
        QVERIFY(view->follow());
        QTRY_COMPARE_WITH_TIMEOUT(store->snapshot()->items.size(), 50, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().indexOf("u24:a") >= 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(atEnd(), 30000);
        QVERIFY(!view->readingAnchor().has_value());
    }
};

QTEST_MAIN(TestTranscriptScenarios)
#include "tst_transcriptscenarios.moc"
