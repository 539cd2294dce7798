/*
 * Qt Test cases that load a thread from a fake service into a Store, show a TranscriptView on that
 * store and check row widgets, row geometry, painted pixels and what reached the service or the
 * clipboard. Each test loads its thread before it builds the view, since the view is constructed
 * with the store pointer. Message rows are looked up by turn id, colon and item id ("q1:a"), the
 * extra rows by a name with a leading "~". Loading and layout go through the event loop, so many
 * checks poll or process events before they read. Views are locals of the test, so they are gone
 * before cleanup drops the harness.
 */
#include "conversation/markdown/views/CodeBlock.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageImage.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/transcript/views/ToolOutput.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/transcript/views/UserMessageBody.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/PaintCounts.h"
#include "support/TranscriptFixtures.h"
#include "ui/Disclosure.h"
#include "ui/SelectableText.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

// The transcript widget with a realistic thread from the test service: what its rows show (the
// live extras, the working row, delivered messages, questions, images, tool runs) in both
// palettes, with screenshots under /tmp/orvane-transcript.
class TestTranscriptView : public QObject
{
    Q_OBJECT

private:
    // Source of the store and of the fake service. It is made anew for every test function and
    // every data row, so commands and threads left by one run do not reach the next.
    std::unique_ptr<ThreadsHarness> harness;
    // Holds the typography.ini of the current run, so the preferences neither read nor change a
    // file outside the temporary folder.
    std::unique_ptr<QTemporaryDir> settings;
    std::unique_ptr<TypographyPreferences> typography;
    // Borrowed from the harness and never deleted here. It is null until a test loads a thread,
    // and a view must not outlive the harness behind it.
    Store *store = nullptr;

    // Loads the turns and the thread state through the harness. Callers wrap it in QVERIFY, so a
    // null store ends the test before a TranscriptView is built on it.
    bool open(const QList<QJsonObject> &turns, const QJsonObject &state = {})
    {
        store = harness->openTurns(turns, state);
        return store != nullptr;
    }
    static void useScheme(Theme::Scheme scheme)
    {
        // The palette belongs to the whole application and not to one view, so it has to be set
        // before the view is built and stays in force after the test body ends. The cast result is
        // dereferenced unchecked and relies on QTEST_MAIN having created a QApplication.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()), scheme);
    }
    // Renders the widget into a picture with grab(), which paints it afresh; it does not show what
    // the window really had on screen. The QVERIFY inside returns from this helper alone: a failed
    // save marks the test as failed, but the caller's next lines still run.
    static void screenshot(QWidget *view, const QString &name)
    {
        // Saving a picture does not create missing folders, so the folder has to exist first. The
        // call also succeeds when it is already there.
        QDir().mkpath("/tmp/orvane-transcript");
        QVERIFY(view->grab().save("/tmp/orvane-transcript/" + name + ".png"));
    }
    // Texts of the labels of a widget tree, in creation order.
    static QStringList labels(QWidget *root)
    {
        QStringList texts;
        // findChildren returns descendants and not the root itself, and a row can be a bare label,
        // as "~error" is. Without this step such a row would give an empty list. The root must not
        // be null, because the loop below calls it unchecked.
        if (auto *label = qobject_cast<QLabel *>(root))
            texts << label->text();
        for (QLabel *label : root->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    // The pixels of two pictures of the same size that differ by more than the edges of glyphs
    // drawn through a kept picture do (a markdown view blends them over transparency first, a few
    // dozen levels at most): a row out of place or a strip left unpainted differs by far more.
    static int misplacedPixels(const QImage &shown, const QImage &expected)
    {
        // One 32-bit format for both pictures lets the scan lines be read as QRgb. The loops take
        // their bounds from the first picture and index the second with them, so the caller has to
        // compare the sizes beforehand.
        const QImage a = shown.convertToFormat(QImage::Format_RGB32);
        const QImage b = expected.convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto *left = reinterpret_cast<const QRgb *>(a.constScanLine(y));
            const auto *right = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                // The largest difference of the three channels decides, so a change in one colour
                // alone is noticed. From (200, 200, 200) to (100, 200, 200) the differences are
                // 100, 0 and 0, and the pixel is judged by 100.
                const int difference = std::max({std::abs(qRed(left[x]) - qRed(right[x])),
                                                 std::abs(qGreen(left[x]) - qGreen(right[x])),
                                                 std::abs(qBlue(left[x]) - qBlue(right[x]))});
                // The comparison adds 0 or 1. The limit itself is still accepted: a difference of
                // 80 adds nothing, 81 counts the pixel.
                count += difference > 80;
            }
        }
        return count;
    }
    static bool imagesSettled(QWidget *root)
    {
        const auto images = root->findChildren<MessageImage *>();
        // all_of is true for an empty list, so without the first condition a poll would succeed
        // before any image widget exists. A failed image counts as settled too, which is why
        // callers that need the pictures check for Shown afterwards.
        return !images.isEmpty() && std::all_of(images.begin(), images.end(), [](MessageImage *image) {
            return image->state() != MessageImage::State::Loading;
        });
    }

private Q_SLOTS:
    void initTestCase() { durations::setScale(1.0); }
    // Qt Test calls this before each test function and again before each row of its data, so the
    // light and dark runs share no store, service or preferences.
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        settings = std::make_unique<QTemporaryDir>();
        typography = std::make_unique<TypographyPreferences>(settings->filePath("typography.ini"));
    }
    void cleanup()
    {
        // Cleared before the harness goes, so the member does not keep pointing at a store whose
        // owner is gone.
        store = nullptr;
        harness.reset();
        // Puts the application-wide palette back after a dark run. Tests that never choose a
        // scheme, such as questionCardOpenSubmittedAnswered, would otherwise inherit it.
        useScheme(Theme::Scheme::Light);
    }

    // A long suggested answer wraps onto more lines and is read whole: its button is as high as
    // its text needs at its width; the question card's reply field keeps its own height.
    void longSuggestionsWrap_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        // Becomes the file name of the screenshot, so the run in one palette does not overwrite
        // the picture of the other.
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << Theme::Scheme::Light << "question-long-light";
        QTest::newRow("dark") << Theme::Scheme::Dark << "question-long-dark";
    }
    void longSuggestionsWrap()
    {
        QFETCH(Theme::Scheme, scheme);
        QFETCH(QString, name);
        useScheme(scheme);
        const QString longer =
            QString("先在预发环境跑一遍完整的回归测试，确认桌面图标、终端和自动任务三种启动方式都"
                    "能正确识别 --demo 参数，再合并到主分支并更新打包脚本里的 Exec 行");
        // One agent message with one question and two options, a short one and a long one. The
        // short one is the yardstick for the height of a single line.
        const QJsonObject item{
            {"id", "a"},
            {"type", "agentMessage"},
            {"text", "修改前需要确认发布方式。"},
            {"questions", QJsonArray{QJsonObject{{"id", "ship"},
                                                 {"title", "怎么发布这次修改？"},
                                                 {"options", QJsonArray{"直接合并", longer}}}}}};
        QVERIFY(open({QJsonObject{{"id", "q1"}, {"items", QJsonArray{item}}}}));
        TranscriptView view(store, typography.get());
        view.resize(700, 900);
        view.show();
        QTRY_VERIFY(view.rowWidget("q1:a") != nullptr);
        auto *card = view.rowWidget("q1:a")->findChild<QuestionView *>();
        QVERIFY(card);
        QList<QAbstractButton *> options;
        // The options are told from the card's other buttons by being checkable. The count of 2
        // and the text check below make sure that the right buttons were picked before their
        // heights are compared.
        for (QAbstractButton *button : card->findChildren<QAbstractButton *>())
            if (button->isCheckable())
                options << button;
        QCOMPARE(options.size(), 2);
        QAbstractButton *wrapped = options.at(1);
        QCOMPARE(wrapped->text(), longer);
        // Two checks are needed. Being taller than the short option proves that the text wrapped,
        // and matching heightForWidth at the actual width proves that no line is cut off and no
        // spare room is left.
        QVERIFY(wrapped->height() > options.at(0)->height());
        QCOMPARE(wrapped->height(), wrapped->heightForWidth(wrapped->width()));
        auto *reply = card->findChild<QLineEdit *>();
        QVERIFY(reply);
        QVERIFY2(reply->height() >= reply->sizeHint().height(), qPrintable(QString::number(reply->height())));
        QCoreApplication::processEvents();
        screenshot(&view, name);
    }

    void realisticThreadInBothPalettes_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << Theme::Scheme::Light << "thread-light";
        QTest::newRow("dark") << Theme::Scheme::Dark << "thread-dark";
    }
    void realisticThreadInBothPalettes()
    {
        QFETCH(Theme::Scheme, scheme);
        QFETCH(QString, name);
        useScheme(scheme);
        QVERIFY(open(TranscriptFixtures::screenshotTurns(), TranscriptFixtures::workingState()));
        TranscriptView view(store, typography.get());
        // Tall enough to hold this whole thread, so that the rows looked up by key below all have
        // widgets without scrolling.
        view.resize(900, 1700);
        view.show();
        // Pictures load after the view is shown. Waiting until none is Loading keeps their state
        // and the geometry below from being read halfway.
        QTRY_VERIFY_WITH_TIMEOUT(imagesSettled(view.viewport()), 30000);

        // Every block of this short thread is on screen, with the extras and the working row.
        const TranscriptRows &rows = view.rows();
        // The order at the end of the list is fixed: the Bottom row comes last, with the working
        // row directly before it.
        QCOMPARE(rows.row(rows.count() - 1).kind, TranscriptRows::Kind::Bottom);
        QCOMPARE(rows.row(rows.count() - 2).kind, TranscriptRows::Kind::Working);
        QCOMPARE(labels(view.rowWidget("~hint")), QStringList{"桌面端正在运行，回复会在完成后同步。"});
        QCOMPARE(labels(view.rowWidget("~delivery.0")), QStringList{"已送达桌面"});
        QCOMPARE(labels(view.rowWidget("~delivery.1")), QStringList{"等待桌面批准"});
        QVERIFY(labels(view.rowWidget("~working")).contains("正在处理…"));

        auto *tools = qobject_cast<ToolSummary *>(view.rowWidget("s1:c1"));
        QVERIFY(tools);
        // Opening the run makes its row taller, but the row's rectangle catches up later through
        // the event loop. The wait for a height above 100 further down depends on this call.
        tools->setExpanded(true);
        auto *question = view.rowWidget("s2:a")->findChild<QuestionView *>();
        QVERIFY(question);
        QCOMPARE(question->mode(), QuestionView::Mode::Open);
        const auto images = view.rowWidget("s2:u")->findChildren<MessageImage *>();
        QCOMPARE(images.size(), 2);
        // imagesSettled also accepts failed pictures, so success is checked for each of the two
        // here.
        QCOMPARE(images[0]->state(), MessageImage::State::Shown);
        QCOMPARE(images[1]->state(), MessageImage::State::Shown);
        // The user's pictures sit under the bubble at the trailing edge; the question card's
        // reply field keeps its own height.
        QWidget *userRow = view.rowWidget("s2:u");
        for (MessageImage *image : images)
            QCOMPARE(image->mapTo(userRow, QPoint(image->width(), 0)).x(), userRow->width());
        auto *reply = question->findChild<QLineEdit *>();
        QVERIFY(reply);
        QVERIFY2(reply->height() >= reply->sizeHint().height(), qPrintable(QString::number(reply->height())));
        auto *delivered = view.rowWidget("s3:u")->findChild<UserMessageBody *>();
        QVERIFY(delivered);
        QCOMPARE(delivered->originText(), QString("由已安排任务发送"));
        QCOMPARE(delivered->toggle()->text(), QString("显示更多"));
        QTRY_VERIFY_WITH_TIMEOUT(view.rowRect("s1:c1").height() > 100,
                                 30000); // the expanded run was measured again
        // Following is switched off before the scroll, so the view is not held at its end while
        // the test works at the top and a row grows.
        view.setFollow(false);
        view.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        screenshot(&view, name + "-folded");
        // Taken before the click as the value to beat: the row has to become taller than this once
        // the whole message is shown.
        const int folded = view.rowRect("s3:u").height();
        delivered->toggle()->click();
        QCOMPARE(delivered->toggle()->text(), QString("收起"));
        QTRY_VERIFY_WITH_TIMEOUT(view.rowRect("s3:u").height() > folded, 30000);
        // The widget's real height has to agree with the height the row list keeps for it;
        // otherwise the rows below would overlap it or leave a gap.
        QCOMPARE(view.rowWidget("s3:u")->height(), view.rowRect("s3:u").height());
        screenshot(&view, name + "-unfolded");
        // rowRect is in viewport coordinates, so the viewport is what gets cropped and not the
        // view around it. The result of this save is not checked.
        view.viewport()->grab(view.rowRect("s3:u")).save("/tmp/orvane-transcript/crop-" + name + ".png");
    }

    void extrasErrorsAndPaging_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << Theme::Scheme::Light << "extras-light";
        QTest::newRow("dark") << Theme::Scheme::Dark << "extras-dark";
    }
    void extrasErrorsAndPaging()
    {
        QFETCH(Theme::Scheme, scheme);
        QFETCH(QString, name);
        useScheme(scheme);
        QList<QJsonObject> turns;
        // Enough turns that the view scrolls and has an older-messages row at its top, which the
        // last part of the test needs.
        for (int i = 0; i < 45; ++i)
            turns << FakeThreads::turn(QString("p%1").arg(i),
                                       QString("第 %1 个问题：这个函数为什么会返回空列表？").arg(i),
                                       QString("第 %1 个回答：因为过滤条件把所有行都排除了。").arg(i));
        const QJsonObject state{
            {"status", "idle"},
            {"terminalText",
             "$ cargo build\n   Compiling orvane v0.1.0\nerror[E0425]: cannot find value `demo`"},
            {"error", "第一轮失败：电脑上的 Claude CLI 没有响应"},
            {"historyError", "电脑暂时无法读取这个会话的早期记录"},
            {"deliveries", QJsonArray{QJsonObject{{"status", "uncertain"}}, QJsonObject{{"status", "??"}}}}};
        QVERIFY(open(turns, state));
        TranscriptView view(store, typography.get());
        view.resize(900, 700);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("~historyError"), 30000);
        QCOMPARE(labels(view.rowWidget("~historyError")),
                 QStringList{"历史暂未加载：电脑暂时无法读取这个会话的早期记录"});
        QCOMPARE(labels(view.rowWidget("~delivery.1")), QStringList{"消息状态待确认"});
        // The state says "idle", so no working row may appear even though there is terminal text
        // and an error.
        QVERIFY(!view.rowWidget("~working"));
        QTRY_COMPARE_WITH_TIMEOUT(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum(),
                                  30000);
        // The error is drawn in the theme's red of this palette, whatever role the scroll area's
        // viewport hands down.
        auto *error = qobject_cast<QLabel *>(view.rowWidget("~error"));
        // Asks the label for the role it really paints its text with. Reading a fixed role would
        // miss the case where the parent's role takes over.
        const QColor red = error->palette().color(error->foregroundRole());
        const int hue = red.hsvHue();
        // Red lies around hue 0, so the accepted range wraps: 350 and 10 pass, 30 does not. Qt
        // reports hue -1 for greys, which would pass the first comparison, so the saturation limit
        // is what rejects a grey text.
        QVERIFY((hue <= 15 || hue >= 345) && red.hsvSaturationF() > 0.3);
        QCOMPARE(red, Theme::color(Theme::palette(scheme), Theme::Role::Destructive));
        screenshot(&view, name + "-end");

        // At the top: the older-messages row, and "正在加载…" while the page is on its way.
        harness->service->onCommand("conversationPage", [](const QJsonObject &) {
            // A held reply leaves the page request unanswered, so the loading state lasts while
            // the test reads it instead of vanishing with a quick answer.
            return std::optional(FakeService::Reply::held());
        });
        // triggerAction emits actionTriggered, as the reader's own use of the bar does; setValue
        // would not. The view is expected to have stopped following by the end of the test.
        view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("~older"), 30000);
        auto *older = qobject_cast<QPushButton *>(view.rowWidget("~older"));
        QCOMPARE(older->text(), QString("加载更早消息"));
        older->click();
        // The row is looked up again at every attempt, because the button found before the click
        // may have been replaced. A cast of a missing widget gives null, which ends the condition
        // before text() is called.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QPushButton *>(view.rowWidget("~older")) &&
                                     qobject_cast<QPushButton *>(view.rowWidget("~older"))->text() ==
                                         QString("正在加载…"),
                                 30000);
        // A disabled button ignores clicks, so the reader cannot ask for the same page twice while
        // it is on its way.
        QVERIFY(!view.rowWidget("~older")->isEnabled());
        QVERIFY(!view.follow());
        screenshot(&view, name + "-loading");
    }

    void questionCardOpenSubmittedAnswered()
    {
        const QJsonObject question{{"id", "q1"}, {"title", ""}, {"options", QJsonArray{"A", "B"}}};
        // Not const, because the last part puts the answered question into the same message and
        // sends the turn again.
        QJsonObject asking{
            {"id", "a"}, {"type", "agentMessage"}, {"text", "请选择"}, {"questions", QJsonArray{question}}};
        QVERIFY(open({QJsonObject{{"id", "t"}, {"items", QJsonArray{asking}}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 600);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("t:a"), 30000);
        // Looks the card up at each use instead of keeping a pointer, since an update may rebuild
        // the row and take the old card with it. The row itself has to exist, which the wait above
        // ensures.
        auto card = [&view] { return view.rowWidget("t:a")->findChild<QuestionView *>(); };
        QCOMPARE(card()->mode(), QuestionView::Mode::Open);
        QVERIFY(labels(card()).contains("需要你的回复"));
        QVERIFY(!card()->submitButton()->isEnabled());

        // Picking "A" then typing deselects it; the field back at "A" selects it again.
        card()->optionButtons()[0]->click();
        QCOMPARE(card()->replyField()->text(), QString("A"));
        QVERIFY(card()->optionButtons()[0]->isChecked());
        // The field holds "A" after the click, so this key makes it "Ax", which matches no option.
        // Backspace brings it back to "A", and the match selects the button again without a click.
        QTest::keyClick(card()->replyField(), Qt::Key_X);
        QVERIFY(!card()->optionButtons()[0]->isChecked());
        QTest::keyClick(card()->replyField(), Qt::Key_Backspace);
        QVERIFY(card()->optionButtons()[0]->isChecked());
        card()->replyField()->setText("   ");
        // setText emits textChanged but not textEdited, the signal that stands for typing, so the
        // test sends it itself. Three blanks are no answer, and the submit button has to stay off.
        Q_EMIT card()->replyField()->textEdited("   ");
        QVERIFY(!card()->submitButton()->isEnabled());

        // A refused reply opens the card again with the reply still in place.
        harness->service->reply("answerQuestion", FakeService::Reply::fail("电脑拒绝了回复"));
        card()->replyField()->setText("B 方案");
        Q_EMIT card()->replyField()->textEdited("B 方案");
        card()->submitButton()->click();
        // Checked without waiting: the card switches to Submitted within the click, before the
        // event loop can deliver the service's refusal. The polling check after it then sees the
        // card return to Open.
        QCOMPARE(card()->mode(), QuestionView::Mode::Submitted);
        QTRY_COMPARE_WITH_TIMEOUT(card()->mode(), QuestionView::Mode::Open, 30000);
        QCOMPARE(card()->replyField()->text(), QString("B 方案"));

        // Accepted: submitted until the computer marks it answered.
        harness->service->reply("answerQuestion", FakeService::Reply::ok());
        // Nothing is typed again here. The second attempt sends the text that survived the
        // refusal.
        card()->submitButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(store->notice(), QString("回复已提交，等待桌面确认"), 30000);
        // An accepted reply does not yet mean an answered question. The card stays in Submitted
        // until the thread itself carries the answer, which the upsert below provides.
        QCOMPARE(card()->mode(), QuestionView::Mode::Submitted);
        QVERIFY(labels(card()).contains("已提交，等待桌面确认"));
        QJsonObject answered = question;
        answered.insert("answered", true);
        answered.insert("answer", "B 方案");
        asking.insert("questions", QJsonArray{answered});
        // Uses the same turn id and item id as before, so the message is replaced and its row
        // keeps the key "t:a".
        harness->threads.upsert("d1", "t1", QJsonObject{{"id", "t"}, {"items", QJsonArray{asking}}});
        // The card is tested for null first, because a row that is being rebuilt may have none for
        // a moment.
        QTRY_VERIFY_WITH_TIMEOUT(card() && card()->mode() == QuestionView::Mode::Answered, 30000);
        QVERIFY(labels(card()).contains("已回答：B 方案"));
    }

    void messageRowsByType()
    {
        QJsonObject user{{"id", "u"},
                         {"type", "userMessage"},
                         {"text", "短消息"},
                         {"images", QJsonArray{TranscriptFixtures::imageDataUrl(300, 200),
                                               TranscriptFixtures::imageDataUrl(300, 200)}}};
        QJsonObject tool{{"id", "r"},
                         {"type", "reasoning"},
                         {"text", "想一想"},
                         {"images", QJsonArray{"https://example.com/x.png"}}};
        QJsonObject other{{"id", "w"},
                          {"type", "webSearch"},
                          {"text", "查询"},
                          {"questions", QJsonArray{QJsonObject{{"id", "q"}}}}};
        QVERIFY(open({QJsonObject{{"id", "t"}, {"items", QJsonArray{user, tool, other}}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 900);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("t:w"), 30000);

        // The user's bubble sits at the trailing edge; the same picture twice shows twice.
        auto *userRow = qobject_cast<MessageView *>(view.rowWidget("t:u"));
        QVERIFY(userRow);
        // The bubble's geometry is relative to its parent, so the position of the content widget
        // is added to get row coordinates. A bubble at x = 300 in a content widget at x = 10
        // starts at 310 in the row.
        const QRect bubble = userRow->userBody()->geometry().translated(userRow->content()->pos());
        QCOMPARE(userRow->content()->width(), userRow->width());
        // QRect::right() is left + width - 1, so a bubble flush with the edge of an 800 wide row
        // gives 799. Anything above 770 passes, which allows for a small margin.
        QVERIFY(bubble.right() > userRow->width() - 30);
        // At least 90 pixels stay free on the leading side, so the bubble cannot fill the row and
        // look like an agent's message.
        QVERIFY(bubble.left() >= 90);
        QCOMPARE(userRow->images().size(), 2);
        // The second picture has to stand below the first, so the two identical pictures cannot
        // hide each other.
        QVERIFY(userRow->images()[1]->y() > userRow->images()[0]->y());

        // Tool types with images or questions stand alone as collapsed disclosures.
        auto *toolRow = qobject_cast<MessageView *>(view.rowWidget("t:r"));
        QVERIFY(toolRow);
        QVERIFY(labels(toolRow).contains("思考过程"));
        // The picture given by a web address has to end in the failed state. The check polls
        // because the state is not final when the row appears.
        QTRY_COMPARE_WITH_TIMEOUT(toolRow->images()[0]->state(), MessageImage::State::Failed, 30000);
        QVERIFY(labels(qobject_cast<MessageView *>(view.rowWidget("t:w"))).contains("webSearch"));

        // A link opens through the store for the open thread.
        userRow->openLink("/Users/me/project/README.md");
        // The click has to reach the service as exactly one request, with the path unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(harness->service->messages("readFile").size(), 1, 30000);
        QCOMPARE(harness->service->messages("readFile").first().json.value("href").toString(),
                 QString("/Users/me/project/README.md"));
    }

    // The timeline is a Tab stop of the transcript; Enter on its focus marker brings that
    // message to the top and stops following. Screenshots show the focused strip.
    void timelineFromTheKeyboard_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << Theme::Scheme::Light << "timeline-focus-light";
        QTest::newRow("dark") << Theme::Scheme::Dark << "timeline-focus-dark";
    }
    void timelineFromTheKeyboard()
    {
        QFETCH(Theme::Scheme, scheme);
        QFETCH(QString, name);
        useScheme(scheme);
        QList<QJsonObject> turns;
        for (int i = 0; i < 40; ++i)
            turns << TranscriptFixtures::realisticTurn(i, false);
        QVERIFY(open(turns));
        TranscriptView view(store, typography.get());
        view.resize(900, 700);
        view.show();
        // A widget has keyboard focus only in the active window. Without this and the wait below,
        // the hasFocus checks would fail however good the Tab order is.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // The thread opens at its end.
        QTRY_VERIFY_WITH_TIMEOUT(view.verticalScrollBar()->maximum() > 0 &&
                                     view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum(),
                                 30000);
        QCoreApplication::processEvents();
        QVERIFY(view.visibleMessageID().has_value());
        view.setFocus();
        // Sends Tab to whichever widget has the focus now, since each press moves it on. The limit
        // of 40 turns a Tab chain that never reaches the timeline into a failed check instead of
        // an endless loop.
        for (int i = 0; i < 40 && !view.timeline()->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(view.timeline()->hasFocus());
        // On arrival the marker starts at the message the reader is looking at, not at the first
        // one of the thread.
        QCOMPARE(view.timeline()->focusedID(), view.visibleMessageID());

        // Home goes to the first message, turn0, and the two Down presses go to turn1 and turn2,
        // which explains the id expected below.
        QTest::keyClick(view.timeline(), Qt::Key_Home);
        QTest::keyClick(view.timeline(), Qt::Key_Down);
        QTest::keyClick(view.timeline(), Qt::Key_Down);
        QCOMPARE(view.timeline()->focusedID(), std::optional<QString>("turn2:u"));
        QCoreApplication::processEvents();
        screenshot(&view, name);
        QTest::keyClick(view.timeline(), Qt::Key_Return);
        QVERIFY(!view.follow());
        // rowRect is measured from the top edge of the viewport, so 0 means that the chosen
        // message starts exactly there.
        QTRY_COMPARE_WITH_TIMEOUT(view.rowRect("turn2:u").top(), 0, 30000);
        // The jump must not take the focus away, so the arrow keys go on working from the chosen
        // marker.
        QVERIFY(view.timeline()->hasFocus());
    }

    void badInputShowsWithoutStalling()
    {
        QJsonArray run;
        // Odd numbers become commands and even ones "sleep", which gives 5000 of each. Together
        // with the two items appended below the run has 10,002 steps.
        for (int i = 0; i < 10000; ++i)
            run.append(QJsonObject{
                {"id", QString::number(i)}, {"type", i % 2 ? "commandExecution" : "sleep"}, {"text", "ok"}});
        run.append(
            QJsonObject{{"id", "huge"}, {"type", "functionCallOutput"}, {"text", QString(5'000'000, 'x')}});
        // Every field but the id has the wrong JSON type: a number as type, an array as text and a
        // string as images. The item must still count as a step of the run.
        run.append(QJsonObject{{"id", "odd"}, {"type", 42}, {"text", QJsonArray{1}}, {"images", "x"}});
        // A turn of oddities: markup in a user's text, an unknown type with questions that are not
        // objects, and two broken pictures, one with characters that are not base64 and one whose
        // data is cut off after 200 characters.
        const QJsonArray mixed{
            QJsonObject{
                {"id", "u"}, {"type", "userMessage"}, {"text", "<b>不是</b> <img src=file:///etc/passwd>"}},
            QJsonObject{{"id", "x"}, {"type", "somethingNew"}, {"questions", QJsonArray{1, "q"}}},
            QJsonObject{{"id", "i"},
                        {"type", "agentMessage"},
                        {"text", "看图"},
                        {"images", QJsonArray{"data:image/png;base64,@@@@",
                                              TranscriptFixtures::imageDataUrl(40, 30).left(200)}}}};
        QVERIFY(open({QJsonObject{{"id", "a"}, {"items", run}}, QJsonObject{{"id", "b"}, {"items", mixed}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 600);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("b:i"), 30000);
        // All steps, including the malformed one, are gathered in the single block of row 0:
        // 10,000 from the loop and 2 appended by hand.
        QCOMPARE(view.rows().row(0).block.items.size(), 10002);

        // The run of 10,002 steps opens in batches.
        view.setFollow(false);
        // The run is the first row, far above the end where the view opened. It has to be scrolled
        // into reach before its widget is looked up.
        view.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        auto *tools = qobject_cast<ToolSummary *>(view.rowWidget("a:0"));
        QVERIFY(tools);
        // The 5002 other records are the 5000 "sleep" steps, the huge output and the malformed
        // item.
        QCOMPARE(tools->disclosure()->title(), QString("运行了 5000 个命令 · 5002 项执行记录"));
        tools->setExpanded(true);
        // Read directly after the call, without waiting: the first batch is in place when
        // setExpanded returns, and the click below adds the second one just as directly.
        QCOMPARE(tools->entryCount(), ToolSummary::entryBatch);
        tools->findChild<QPushButton *>("moreEntries")->click();
        QCOMPARE(tools->entryCount(), 2 * ToolSummary::entryBatch);

        // Markup in a user's text is shown as typed; broken images show the failure line.
        view.scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("b:u"), 30000);
        auto *user = qobject_cast<MessageView *>(view.rowWidget("b:u"));
        QVERIFY(user);
        QCOMPARE(user->userBody()->text()->text(), QString("<b>不是</b> <img src=file:///etc/passwd>"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&view] {
                // The row is looked up anew each time: it may be rebuilt while the test waits. One list
                // of images: begin and end of two separate copies would walk off the first.
                auto *broken = qobject_cast<MessageView *>(view.rowWidget("b:i"));
                if (!broken)
                    return false;
                const auto images = broken->images();
                return !images.isEmpty() &&
                       std::all_of(images.begin(), images.end(), [](MessageImage *image) {
                           return image->state() == MessageImage::State::Failed;
                       });
            }(),
            30000);
    }

    // A turn that arrives while the view follows the end scrolls it once: the rows it brings
    // are painted in that frame together with the rest, not once more after it.
    void aDeltaWhileFollowingPaintsItsRowsOnce()
    {
        harness->threads.fill("d1", "t1", 30);
        store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QVERIFY(QTest::qWaitFor([this] { return store->snapshot().has_value(); }, 30000));
        TranscriptView view(store, typography.get());
        view.resize(900, 600);
        view.show();
        QScrollBar *bar = view.verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("u29:a") && bar->value() == bar->maximum(), 30000);
        // Lets the paints left over from opening the thread finish. Counted later, they would look
        // like repeated paints of "u29:a".
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        PaintCounts paints;
        // Installed on the application, so it sees the paint events of widgets that do not exist
        // yet, such as the rows the delta is about to bring.
        qApp->installEventFilter(&paints);
        harness->threads.upsert("d1", "t1",
                                FakeThreads::turn("n1", "新的问题：构建为什么失败？", "因为缺少一个依赖。"));
        QTRY_VERIFY_WITH_TIMEOUT(view.rowWidget("n1:a") && paints.count.value(view.rowWidget("n1:a")) > 0 &&
                                     bar->value() == bar->maximum(),
                                 30000);
        // Gives an unwanted second paint time to happen. Read straight after the wait, a count of
        // 1 could merely mean that the second paint was still queued.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        qApp->removeEventFilter(&paints);
        QCOMPARE(paints.count.value(view.rowWidget("n1:u")), 1);
        QCOMPARE(paints.count.value(view.rowWidget("n1:a")), 1);
        // This row was there before and only moves up, yet it may be painted no more than once
        // either.
        QCOMPARE(paints.count.value(view.rowWidget("u29:a")), 1);
    }

    // Over a backdrop of one colour, a view that follows the end moves what is on screen by what
    // arrived below and paints only the strip uncovered and the rows that changed. What its
    // window shows after a message streamed in and the next turn came is what a view laid out
    // afresh on the same content shows, in both palettes: every row, marker and button in its
    // place, nothing stale (glyph edges may differ by the few levels kept pictures make).
    void followingShowsWhatAFreshViewShows_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::newRow("light") << Theme::Scheme::Light;
        QTest::newRow("dark") << Theme::Scheme::Dark;
    }
    void followingShowsWhatAFreshViewShows()
    {
        QFETCH(Theme::Scheme, scheme);
        useScheme(scheme);
        harness->threads.fill("d1", "t1", 30);
        store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QVERIFY(QTest::qWaitFor([this] { return store->snapshot().has_value(); }, 30000));
        // Both views come from here, so they agree in size, backdrop and focus. A difference
        // between their pictures can then only come from the way the content reached them.
        const auto makeView = [this] {
            auto view = std::make_unique<TranscriptView>(store, typography.get());
            view->setBackdrop(Theme::textBackground(view->palette()));
            view->resize(900, 600);
            view->show();
            // The focus on the view itself, where a click would put it: the timeline, which the
            // window would give it first, marks the message it is on.
            view->activateWindow();
            view->setFocus(Qt::MouseFocusReason);
            return view;
        };
        // What the window shows of the viewport: the pixels painted into it, not a new rendering.
        const auto shown = [](TranscriptView &view) {
            barrier::drain();
            // Reads the pixels of the window itself. The grab() used for the screenshots would
            // paint everything anew and so hide a stale strip. The window is the whole view, so
            // the part covered by the viewport is cut out.
            return view.screen()->grabWindow(view.winId()).toImage().copy(view.viewport()->geometry());
        };
        const auto atEnd = [](TranscriptView &view) {
            QScrollBar *bar = view.verticalScrollBar();
            // Before the first layout both value and maximum are 0, which would pass for the end,
            // so a range above 0 is required as well.
            return bar->maximum() > 0 && bar->value() == bar->maximum();
        };
        const auto lastText = [this] { return store->snapshot()->items.last().text; };

        std::unique_ptr<TranscriptView> view = makeView();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(view->rowWidget("u29:a") && atEnd(*view), 30000);
        barrier::drain();
        // The attribute tells Qt that the widget paints all its own pixels, so Qt does not erase
        // the background first. With it missing, the test would not be checking the painting
        // described above.
        QVERIFY(view->viewport()->testAttribute(Qt::WA_OpaquePaintEvent));

        // The pieces bring different kinds of content one after the other: plain text, inline
        // code, a numbered list and a fenced code block, so the last row changes its height in
        // several ways.
        const QStringList parts{"先看构建日志：",
                                "链接器报告找不到 `libfoo.so`，",
                                "说明依赖没有装上。\n\n",
                                "1. 安装依赖\n2. 重新运行 cmake\n",
                                "\n```sh\nsudo apt-get install libfoo-dev\ncmake -S . -B build\n```\n\n",
                                "之后再构建一次，the link step should pass. ",
                                "如果仍然失败，请把完整的日志贴上来。"};
        QString text;
        for (const QString &part : parts) {
            text += part;
            // The service is given the whole text so far under the same turn id, not just the new
            // piece, so the message is replaced by a longer one each time.
            harness->threads.upsert("d1", "t1", FakeThreads::turn("n1", "构建为什么失败？", text));
            // Waiting for the store after each piece keeps the steps apart. Otherwise several
            // pieces could arrive as one change and the view would follow far fewer updates.
            QTRY_COMPARE_WITH_TIMEOUT(lastText(), text, 30000);
            barrier::drain();
            QTRY_VERIFY_WITH_TIMEOUT(atEnd(*view), 30000);
        }
        harness->threads.upsert("d1", "t1", FakeThreads::turn("n2", "谢谢，已经好了。", "不客气。"));
        QTRY_COMPARE_WITH_TIMEOUT(lastText(), QString("不客气。"), 30000);
        QVERIFY(barrier::settle(store, *harness->service));
        QTRY_VERIFY_WITH_TIMEOUT(view->rowWidget("n2:a") && atEnd(*view), 30000);
        // Captured before the second window is opened, which could cover this one on the screen.
        const QImage followed = shown(*view);

        std::unique_ptr<TranscriptView> fresh = makeView();
        QVERIFY(QTest::qWaitForWindowExposed(fresh.get()));
        QTRY_VERIFY_WITH_TIMEOUT(fresh->rowWidget("n2:a") && atEnd(*fresh), 30000);
        const QImage expected = shown(*fresh);
        const QString name = scheme == Theme::Scheme::Dark ? "dark" : "light";
        QDir().mkpath("/tmp/orvane-transcript");
        // Both pictures are written before they are compared, so a failed comparison leaves them
        // behind to look at.
        followed.save("/tmp/orvane-transcript/followed-" + name + ".png");
        expected.save("/tmp/orvane-transcript/fresh-" + name + ".png");
        // Has to come first, because misplacedPixels reads both pictures within the bounds of the
        // first.
        QCOMPARE(followed.size(), expected.size());
        QCOMPARE(misplacedPixels(followed, expected), 0);
    }

    // "复制" on a tool item and on the terminal block copies the whole text, however much of it
    // the view shows; the button then reads "已复制".
    void copyTakesTheWholeText_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("text");
        // One line without a break, 1006 characters over the line limit: 1000 extra letters and 3
        // characters at either end. The ends differ from the filling, so a copy that lost one of
        // them is noticed.
        const QString longLine = "开始 " + QString(ToolOutput::lineLimit + 1000, 'x') + " 结束";
        QString manyLines;
        for (int i = 0; manyLines.size() <= ToolOutput::textLimit + 20000; ++i)
            manyLines += QString("第 %1 行 ").arg(i) + QString(80, 'y') + '\n';
        manyLines += "最后一行";
        QTest::newRow("tool item, one line over the line cut") << false << longLine;
        QTest::newRow("terminal, one line over the line cut") << true << longLine;
        QTest::newRow("tool item, more than the whole cut") << false << manyLines;
        QTest::newRow("terminal, more than the whole cut") << true << manyLines;
    }
    void copyTakesTheWholeText()
    {
        QFETCH(bool, terminal);
        QFETCH(QString, text);
        // Guards the test's own premise. If the view showed the text uncut, copying what is shown
        // would pass as well and prove nothing.
        QVERIFY(ToolOutput::displayed(text).size() < text.size());
        // The picture makes the command stand alone as the row "t:c" instead of being folded into
        // a run of tools.
        const QJsonObject tool{{"id", "c"},
                               {"type", "commandExecution"},
                               {"text", text},
                               {"images", QJsonArray{"https://example.com/x.png"}}};
        QJsonObject state;
        // The tool item carries the text in either case. The state adds the terminal block, and
        // the key below picks which of the two rows is tested.
        if (terminal)
            state.insert("terminalText", text);
        QVERIFY(open({QJsonObject{{"id", "t"}, {"items", QJsonArray{tool}}}}, state));
        TranscriptView view(store, typography.get());
        view.resize(800, 700);
        view.show();
        const QString key = terminal ? "~terminalText" : "t:c";
        QTRY_VERIFY(view.rowWidget(key));
        auto *disclosure = view.rowWidget(key)->findChild<Disclosure *>();
        // findChild searches below a widget and does not consider the widget itself, so a row that
        // is the disclosure has to be tried by a cast.
        if (!disclosure)
            disclosure = qobject_cast<Disclosure *>(view.rowWidget(key));
        QVERIFY(disclosure);
        disclosure->setExpanded(true);
        auto *code = disclosure->findChild<CodeBlock *>();
        QVERIFY(code);
        // Two data rows use the same text, so without this a copy left by the earlier run could
        // pass for a new one.
        QGuiApplication::clipboard()->clear();
        code->copy();
        QVERIFY(code->copied());
        // The lengths are compared first because they make a short, readable failure message. The
        // full comparison below uses QVERIFY, which does not print the very long texts.
        QCOMPARE(QGuiApplication::clipboard()->text().size(), text.size());
        QVERIFY(QGuiApplication::clipboard()->text() == text);
        // Asks the document for the code area laid out at the block's present width. With no area
        // at all, value(0) gives a default one, so the comparison fails instead of reading past
        // the end.
        QCOMPARE(code->document().codeAreas(code->width()).value(0).button, QString("已复制"));
    }
};

// Supplies main() with a QApplication, which the widgets and useScheme need. The .moc include
// after it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTranscriptView)
#include "tst_transcriptview.moc"
