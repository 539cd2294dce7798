#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageImage.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/PreviewFixtures.h"
#include "support/Screenshot.h"
#include "support/TranscriptFixtures.h"
#include "support/Typing.h"
#include "ui/FocusRing.h"
#include "ui/SelectableText.h"
#include "ui/Theme.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The conversation for screen readers and the keyboard alone: what the accessibility tree says
// of the transcript's rows, images and timeline markers, and a keyboard-only walk through the
// conversation screen (Tab and Shift+Tab over the rows on screen, selecting and copying a
// message, Home and End, the attachment strip, Return on the composer's buttons, paging).
class TestTranscriptAccess : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ThreadsHarness> harness;
    std::unique_ptr<QTemporaryDir> settings;
    std::unique_ptr<TypographyPreferences> typography;
    Store *store = nullptr;

    static constexpr const char *longText =
        "请把发布流程整理成清单：先跑完整的测试，再打包，然后签名，最后上传到更新目录。";

    bool open(const QList<QJsonObject> &turns, const QJsonObject &state = {})
    {
        harness->threads.models = {QJsonObject{{"id", "gpt-5"},
                                               {"name", "GPT-5"},
                                               {"defaultEffort", "medium"},
                                               {"efforts", QJsonArray{"low", "medium", "high"}}}};
        store = harness->openTurns(turns, state);
        return store != nullptr;
    }
    // Turns of a user message and a plain reply each (no links: a reply is a stop for its text).
    static QList<QJsonObject> plainTurns(int count)
    {
        QList<QJsonObject> turns;
        for (int i = 0; i < count; ++i)
            turns << FakeThreads::turn(QString("m%1").arg(i), QString("第 %1 个问题：").arg(i) + longText,
                                       QString("第 %1 个回答：已经按顺序检查过，结果都正常。").arg(i));
        return turns;
    }
    static bool activate(QWidget *window)
    {
        window->show();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    }
    // Lets queued focus moves and layout passes run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static bool onScreen(TranscriptView *transcript, QWidget *widget)
    {
        const QRect rect(widget->mapTo(transcript->viewport(), QPoint(0, 0)), widget->size());
        return rect.intersects(transcript->viewport()->rect());
    }
    // A focused widget inside one of the transcript's rows (not the timeline or "回到底部").
    static bool inRows(TranscriptView *transcript, QWidget *widget)
    {
        return widget && transcript->viewport()->isAncestorOf(widget) && widget != transcript->timeline() &&
               widget != transcript->bottomButton();
    }
    // Presses `key` until the focus comes back to `start`; the widgets focused on the way.
    static QList<QWidget *> walk(QWidget *start, Qt::Key key)
    {
        QList<QWidget *> path;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            settle();
            path << QApplication::focusWidget();
            if (path.last() == start)
                break;
        }
        return path;
    }
    static QString firstMessageKey(const TranscriptRows &rows, bool last)
    {
        for (qsizetype i = 0; i < rows.count(); ++i) {
            const TranscriptRows::Row &row = rows.row(last ? rows.count() - 1 - i : i);
            if (row.kind == TranscriptRows::Kind::Block && !row.block.isTools())
                return row.key;
        }
        return {};
    }
    // A message of the transcript as "<row index>/<message in the row>" ("/-1": a row that is
    // one message), for the widget in it.
    static QString messageOf(TranscriptView *transcript, QWidget *widget)
    {
        QWidget *row = widget;
        while (row && row->parentWidget() != transcript->viewport())
            row = row->parentWidget();
        qsizetype index = -1;
        for (qsizetype i = 0; row && i < transcript->rows().count() && index < 0; ++i)
            if (transcript->rowWidget(transcript->rows().row(i).key) == row)
                index = i;
        if (index < 0)
            return {};
        const QList<MessageView *> messages = row->findChildren<MessageView *>(Qt::FindDirectChildrenOnly);
        qsizetype at = -1;
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (messages[i] == widget || messages[i]->isAncestorOf(widget))
                at = i;
        return QStringLiteral("%1/%2").arg(index).arg(at);
    }
    // A question, then a reply with two links, a code block and a picture under it, then a
    // command's output.
    static QList<QJsonObject> partsTurns()
    {
        const QJsonObject user{{"id", "u"}, {"type", "userMessage"}, {"text", "部署怎么做？"}};
        const QJsonObject reply{{"id", "a"},
                                {"type", "agentMessage"},
                                {"text",
                                 "先看[部署文档](https://example.com/deploy)，再看"
                                 "[发布说明](https://example.com/notes)。\n\n```bash\nmake test\n```"},
                                {"images", QJsonArray{TranscriptFixtures::imageDataUrl(400, 300)}}};
        const QJsonObject tool{{"id", "c1"}, {"type", "commandExecution"}, {"text", "$ make test\n全部通过"}};
        return {QJsonObject{{"id", "p"}, {"items", QJsonArray{user, reply, tool}}}};
    }
    // Two open questions, in two replies.
    static QList<QJsonObject> questionTurns()
    {
        QList<QJsonObject> turns;
        for (const char *id : {"q1", "q2"}) {
            const QJsonObject question{
                {"id", id}, {"title", "要同时更新打包脚本吗？"}, {"options", QJsonArray{"更新", "暂不更新"}}};
            turns << QJsonObject{
                {"id", QString(id) + "t"},
                {"items", QJsonArray{QJsonObject{{"id", "u"}, {"type", "userMessage"}, {"text", "继续"}},
                                     QJsonObject{{"id", "a"},
                                                 {"type", "agentMessage"},
                                                 {"text", "需要确认一下。"},
                                                 {"questions", QJsonArray{question}}}}}};
        }
        return turns;
    }
    // What the keyboard is on: a widget, or a link or copy button inside a message's text.
    static QString focusName()
    {
        QWidget *focus = QApplication::focusWidget();
        if (auto *text = qobject_cast<MarkdownDocumentView *>(focus); text && text->focusedTarget() >= 0)
            return text->targetName(text->targets()[text->focusedTarget()]);
        if (qobject_cast<MessageImage *>(focus))
            return "picture";
        if (focus && !focus->accessibleName().isEmpty())
            return focus->accessibleName();
        return focus ? focus->metaObject()->className() : QString();
    }
    // A conversation screen 640 tall, its transcript scrolled to the end.
    static bool showAtEnd(ChatView &chat)
    {
        chat.resize(860, 640);
        if (!activate(&chat))
            return false;
        QScrollBar *bar = chat.transcript()->verticalScrollBar();
        const bool atEnd =
            QTest::qWaitFor([bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 60000);
        settle();
        return atEnd;
    }
    // The reply of partsTurns() on a conversation screen `height` tall, its picture shown.
    static bool showParts(ChatView &chat, int height)
    {
        chat.resize(860, height);
        if (!activate(&chat))
            return false;
        TranscriptView *transcript = chat.transcript();
        const bool shown = QTest::qWaitFor(
            [transcript] {
                QWidget *row = transcript->rowWidget("p:a");
                auto *image = row ? row->findChild<MessageImage *>() : nullptr;
                return image && image->state() == MessageImage::State::Shown;
            },
            60000);
        settle();
        return shown;
    }
    // Tab from the composer's text until `part` has the focus.
    static bool tabTo(ChatView &chat, const QString &part)
    {
        chat.composer()->editor()->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 40 && focusName() != part; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        return focusName() == part;
    }
    // What a screen reader finds in focus: the focused widget's focused child, else the widget.
    static QString accessibleFocus()
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        if (!iface)
            return {};
        if (QAccessibleInterface *child = iface->focusChild(); child && child->state().focused)
            return child->text(QAccessible::Name);
        return iface->state().focused ? iface->text(QAccessible::Name) : QString();
    }
    static QByteArray png()
    {
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(0x4a, 0x90, 0xd9));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
        FocusRing::install(qApp);
    }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        settings = std::make_unique<QTemporaryDir>();
        typography = std::make_unique<TypographyPreferences>(settings->filePath("typography.ini"));
    }
    void cleanup()
    {
        store = nullptr;
        harness.reset();
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // Each row is an item of the transcript's list, named by its text on one line: a message's
    // (markdown as read, a user's markup as typed), a tool run's summary; in reading order.
    void rowsReadAsTheirText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("user message, whole") << "a:u" << QString::fromUtf8(longText) + " <b>原样</b>"
                                             << "你的消息";
        QTest::newRow("agent message, as read") << "a:a"
                                                << "发送前会检查权限，详见文档。 步骤 make test"
                                                << "回复";
        QTest::newRow("tool run, its summary") << "a:c1"
                                               << "运行了 1 个命令 · 1 次文件变更"
                                               << "执行记录";
        QTest::newRow("images alone") << "b:u"
                                      << "图片消息"
                                      << "你的消息";
    }
    void rowsReadAsTheirText()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, description);
        const QJsonArray first{
            QJsonObject{
                {"id", "u"}, {"type", "userMessage"}, {"text", QString::fromUtf8(longText) + " <b>原样</b>"}},
            QJsonObject{{"id", "a"},
                        {"type", "agentMessage"},
                        {"text", "发送前会检查**权限**，详见[文档](https://example.com/doc)。\n\n## 步骤\n\n"
                                 "```bash\nmake test\n```"}},
            QJsonObject{{"id", "c1"}, {"type", "commandExecution"}, {"text", "$ ls"}},
            QJsonObject{{"id", "c2"}, {"type", "fileChange"}, {"text", "+ 一行"}}};
        const QJsonArray second{
            QJsonObject{{"id", "u"},
                        {"type", "userMessage"},
                        {"text", ""},
                        {"images", QJsonArray{TranscriptFixtures::imageDataUrl(80, 60)}}}};
        QVERIFY(
            open({QJsonObject{{"id", "a"}, {"items", first}}, QJsonObject{{"id", "b"}, {"items", second}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 1400);
        view.show();
        QTRY_VERIFY(view.rowWidget(key));

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.viewport());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        // The list's children are the rows top to bottom, then the timeline and "回到底部".
        const QList<QWidget *> rows = view.rowWidgets();
        QCOMPARE(list->childCount(), rows.size() + 2);
        for (int i = 0; i < rows.size(); ++i) {
            QAccessibleInterface *child = list->child(i);
            QVERIFY(child);
            QCOMPARE(child->object(), rows[i]);
            QCOMPARE(list->indexOfChild(child), i);
            QCOMPARE(child->parent(), list);
        }
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view.rowWidget(key));
        QCOMPARE(row->role(), QAccessible::ListItem);
        QCOMPARE(row->text(QAccessible::Name), name);
        QCOMPARE(row->text(QAccessible::Description), description);
        QVERIFY(!row->state().offscreen);
    }

    // A long message: its row is named by the start of its text, bounded, and described by who
    // wrote it; the text view inside reads the whole text as text, by line and by word, its end
    // included; of its links, only those on screen are showing.
    void longMessageReadsAsText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("reply") << "agentMessage"
                               << "回复";
        QTest::newRow("user message") << "userMessage"
                                      << "你的消息";
    }
    void longMessageReadsAsText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, description);
        QString text;
        for (int i = 0; i < 80; ++i)
            text += QString("第 %1 段：发布前检查 [部署文档 %1](https://example.com/doc/%1) 和测试结果。\n\n")
                        .arg(i);
        const QJsonArray items{QJsonObject{{"id", "m"}, {"type", kind}, {"text", text}}};
        QVERIFY(open({QJsonObject{{"id", "t"}, {"items", items}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 600);
        view.show();
        QTRY_VERIFY(view.rowWidget("t:m"));
        settle();

        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view.rowWidget("t:m"));
        const QString name = row->text(QAccessible::Name);
        QVERIFY2(name.size() <= 100, qPrintable(name));
        QVERIFY(name.startsWith("第 0 段：发布前检查"));
        QVERIFY(name.endsWith(QChar(0x2026)));
        QCOMPARE(row->text(QAccessible::Description), description);

        QWidget *content = kind == "agentMessage"
                               ? static_cast<QWidget *>(view.rowWidget("t:m")->findChild<NativeMarkdown *>())
                               : view.rowWidget("t:m")->findChild<SelectableText *>();
        QVERIFY(content);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(content);
        QVERIFY(accessible->text(QAccessible::Name).size() <= 500);
        QAccessibleTextInterface *reader = accessible->textInterface();
        QVERIFY(reader);
        const int length = reader->characterCount();
        QVERIFY(length > 2000);
        const QString whole = reader->text(0, length);
        QVERIFY(whole.startsWith("第 0 段：发布前检查 "));
        QVERIFY(whole.contains("部署文档 79"));
        int start = -1;
        int end = -1;
        const QString firstLine = reader->textAtOffset(3, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, 0);
        QVERIFY(firstLine.startsWith("第 0 段："));
        QVERIFY(!firstLine.contains("第 1 段"));
        QCOMPARE(reader->textAtOffset(0, QAccessible::WordBoundary, &start, &end), QString("第 "));
        QCOMPARE(reader->textAfterOffset(0, QAccessible::WordBoundary, &start, &end), QString("0 "));
        const QString last = reader->textAtOffset(length, QAccessible::WordBoundary, &start, &end);
        QCOMPARE(end, length);
        QVERIFY(!last.isEmpty());

        if (kind != "agentMessage")
            return;
        // At the reply's start the first link is on screen; the last, far below, is not.
        const QPointer<QWidget> shown = content;
        view.setFollow(false);
        view.verticalScrollBar()->setValue(0);
        settle();
        QVERIFY(shown);
        QCOMPARE(accessible->childCount(), 80);
        QVERIFY(!accessible->child(0)->state().offscreen);
        QVERIFY(!accessible->child(0)->state().invisible);
        QVERIFY(accessible->child(79)->state().offscreen);
        // At the reply's end, the other way round.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        settle();
        QVERIFY(shown);
        QVERIFY(accessible->child(0)->state().offscreen);
        QVERIFY(!accessible->child(79)->state().offscreen);
    }

    // The text of a message is static text a screen reader can read, put its caret in and select.
    void messageTextHasCaretAndSelection()
    {
        SelectableText text(QString::fromUtf8(longText));
        text.resize(300, 200);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&text);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), QString::fromUtf8(longText));
        QAccessibleTextInterface *textInterface = iface->textInterface();
        QVERIFY(textInterface);
        QCOMPARE(textInterface->characterCount(), int(QString::fromUtf8(longText).size()));
        textInterface->setSelection(0, 2, 7);
        QCOMPARE(text.selectedText(), QString::fromUtf8(longText).mid(2, 5));
        int start = 0;
        int end = 0;
        textInterface->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(2, 7));
        QCOMPARE(textInterface->text(0, 3), QString::fromUtf8(longText).left(3));
    }

    // A shown image is a button whose default action opens the preview.
    void imageIsAButtonThatOpensThePreview()
    {
        const QJsonArray items{
            QJsonObject{{"id", "u"},
                        {"type", "userMessage"},
                        {"text", "看这张图"},
                        {"images", QJsonArray{TranscriptFixtures::imageDataUrl(400, 300)}}}};
        QVERIFY(open({QJsonObject{{"id", "t"}, {"items", items}}}));
        TranscriptView view(store, typography.get());
        view.resize(800, 700);
        view.show();
        QTRY_VERIFY(view.rowWidget("t:u"));
        auto *image = view.rowWidget("t:u")->findChild<MessageImage *>();
        QVERIFY(image);
        QTRY_COMPARE(image->state(), MessageImage::State::Shown);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(image);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QString("消息图片，双击放大"));
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
        QSignalSpy previewed(&view, &TranscriptView::previewRequested);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(previewed.size(), 1);
        QCOMPARE(previewed.first().first().value<QImage>().size(), QSize(400, 300));
    }

    // Each timeline marker is a button of its own, "跳转到：" and its message's title; pressing
    // it jumps there.
    void timelineMarkersAreButtons()
    {
        QList<QJsonObject> turns = plainTurns(3);
        turns << QJsonObject{
            {"id", "img"},
            {"items", QJsonArray{QJsonObject{{"id", "u"},
                                             {"type", "userMessage"},
                                             {"text", ""},
                                             {"images", QJsonArray{"data:image/png;base64,"}}}}}};
        QVERIFY(open(turns));
        TranscriptView view(store, typography.get());
        view.resize(800, 500);
        view.show();
        QTRY_VERIFY(view.timeline()->messages().size() == 4);
        QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(view.timeline());
        QCOMPARE(strip->childCount(), 4);
        QStringList names;
        for (int i = 0; i < strip->childCount(); ++i) {
            QAccessibleInterface *marker = strip->child(i);
            QCOMPARE(marker->role(), QAccessible::Button);
            QCOMPARE(marker->parent(), strip);
            QCOMPARE(strip->indexOfChild(marker), i);
            QVERIFY(
                view.timeline()->rect().contains(view.timeline()->mapFromGlobal(marker->rect().center())));
            names << marker->text(QAccessible::Name);
        }
        QCOMPARE(names,
                 (QStringList{"跳转到：第 0 个问题：" + QString::fromUtf8(longText),
                              "跳转到：第 1 个问题：" + QString::fromUtf8(longText),
                              "跳转到：第 2 个问题：" + QString::fromUtf8(longText), "跳转到：图片消息"}));
        QSignalSpy jumped(view.timeline(), &ConversationTimeline::jump);
        strip->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(jumped.size(), 1);
        QCOMPARE(jumped.first().first().toString(), QString("m1:u"));
        QVERIFY(!view.follow());
    }

    // Tab from the composer and Shift+Tab back reach the rows on screen, top to bottom (or
    // bottom to top), and never a row scrolled away; plain messages are among them.
    void tabReachesOnlyRowsOnScreen_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void tabReachesOnlyRowsOnScreen()
    {
        QFETCH(bool, forward);
        QVERIFY(open(plainTurns(12)));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->verticalScrollBar()->maximum() > 0 &&
                    transcript->verticalScrollBar()->value() == transcript->verticalScrollBar()->maximum());
        settle();
        // Rows above the screen exist as widgets and could take the focus.
        const QList<QWidget *> rows = transcript->rowWidgets();
        QVERIFY(std::any_of(rows.begin(), rows.end(), [transcript](QWidget *row) {
            return !onScreen(transcript, row) && row->findChild<SelectableText *>();
        }));
        const QList<QWidget *> stops = transcript->tabStops();
        QVERIFY(stops.size() >= 3);
        QVERIFY(std::any_of(stops.begin(), stops.end(),
                            [](QWidget *stop) { return qobject_cast<SelectableText *>(stop); }));
        QVERIFY(std::any_of(stops.begin(), stops.end(),
                            [](QWidget *stop) { return qobject_cast<NativeMarkdown *>(stop); }));

        QWidget *editor = chat.composer()->editor();
        editor->setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> path = walk(editor, forward ? Qt::Key_Tab : Qt::Key_Backtab);
        QCOMPARE(path.last(), editor);
        QList<QWidget *> reached;
        for (QWidget *widget : path)
            if (inRows(transcript, widget))
                reached << widget;
        QList<QWidget *> expected = stops;
        if (!forward)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(reached, expected);
        // The rows were one stretch of the walk, reached once each.
        const qsizetype first = path.indexOf(reached.first());
        QCOMPARE(path.mid(first, reached.size()), reached);
    }

    // A message's text takes the focus and is selected with Shift and the arrows, then copied.
    void plainMessagesSelectAndCopyByKeyboard()
    {
        QVERIFY(open(plainTurns(2)));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->rowWidget("m1:u"));
        settle();
        auto *text = transcript->rowWidget("m1:u")->findChild<SelectableText *>();
        QVERIFY(text && transcript->tabStops().contains(text));
        transcript->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 20 && !text->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QVERIFY(text->hasFocus());
        const QString whole = text->text();
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(text->selectedText(), whole.left(4));
        QTest::keyClick(text, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(text->selectedText(), whole.left(3));
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), whole.left(3));
        QTest::keyClick(text, Qt::Key_Right);
        QVERIFY(text->selectedText().isEmpty());
        QTest::keyClick(text, Qt::Key_End, Qt::ShiftModifier);
        QVERIFY(!text->selectedText().isEmpty());
        QVERIFY(whole.mid(4).startsWith(text->selectedText()));
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), whole);

        // The agent's plain reply takes the focus too; Ctrl+A and Ctrl+C copy it as read.
        auto *reply = transcript->rowWidget("m1:a")->findChild<NativeMarkdown *>();
        QVERIFY(reply && transcript->tabStops().contains(reply));
        QTest::keyClick(text, Qt::Key_Tab);
        settle();
        QVERIFY(reply->hasFocus());
        QTest::keyClick(reply, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(reply, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("第 1 个回答：已经按顺序检查过，结果都正常。"));
    }

    // Screenshots: a user's message in focus from the keyboard, part of it selected, in both
    // palettes (a switch of palette rebuilds the rows, so the palette comes first).
    void focusedMessageScreenshots_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::newRow("light") << Theme::Scheme::Light;
        QTest::newRow("dark") << Theme::Scheme::Dark;
    }
    void focusedMessageScreenshots()
    {
        QFETCH(Theme::Scheme, scheme);
        Theme::apply(*qApp, scheme);
        QVERIFY(open(plainTurns(2)));
        ChatView chat(store, typography.get());
        chat.setAutoFillBackground(true);
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        QTRY_VERIFY(chat.transcript()->rowWidget("m1:u"));
        settle();
        auto *text = chat.transcript()->rowWidget("m1:u")->findChild<SelectableText *>();
        QVERIFY(text);
        // As a keyboard shortcut would put it there: the ring shows, nothing steers it away.
        text->setFocus(Qt::ShortcutFocusReason);
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
        QTRY_COMPARE(FocusRing::install(qApp)->target(), text);
        QCoreApplication::processEvents();
        QVERIFY(screenshot::save(
            chat,
            QString("orvane-message-focus-%1.png").arg(scheme == Theme::Scheme::Dark ? "dark" : "light")));
    }

    // Home and End, alone or with Ctrl, go to the first and the last message, from the
    // transcript or from inside a message; Home shows the very top, and neither ends following.
    void homeAndEndGoToTheFirstAndLastMessage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fromMessage");
        QTest::addColumn<bool>("last");
        QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << false << false;
        QTest::newRow("Ctrl+Home in a message")
            << int(Qt::Key_Home) << int(Qt::ControlModifier) << true << false;
        QTest::newRow("Home in a message") << int(Qt::Key_Home) << int(Qt::NoModifier) << true << false;
        QTest::newRow("End after Home") << int(Qt::Key_End) << int(Qt::NoModifier) << false << true;
        QTest::newRow("Ctrl+End in a message")
            << int(Qt::Key_End) << int(Qt::ControlModifier) << true << true;
    }
    void homeAndEndGoToTheFirstAndLastMessage()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fromMessage);
        QFETCH(bool, last);
        QVERIFY(open(plainTurns(30)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        if (last) {
            // Start from the top, reading.
            QTest::keyClick(transcript, Qt::Key_Home);
            settle();
            QCOMPARE(bar->value(), 0);
        }
        QWidget *start = transcript;
        if (fromMessage) {
            const QList<QWidget *> stops = transcript->tabStops();
            start = stops.value(stops.size() / 2);
            QVERIFY(qobject_cast<SelectableText *>(start) || qobject_cast<NativeMarkdown *>(start));
        }
        start->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        settle();
        const QString target = firstMessageKey(transcript->rows(), last);
        QWidget *row = transcript->rowWidget(target);
        QVERIFY(row);
        QVERIFY(row->isAncestorOf(QApplication::focusWidget()));
        // The keys put the focus there as a shortcut would: with its ring.
        QTRY_COMPARE(FocusRing::install(qApp)->target(), QApplication::focusWidget());
        QVERIFY(transcript->follow());
        if (last) {
            QTRY_COMPARE(bar->value(), bar->maximum());
            QVERIFY(onScreen(transcript, QApplication::focusWidget()));
        } else {
            QCOMPARE(bar->value(), 0);
            QVERIFY(transcript->rowRect(target).top() >= 0);
        }
    }

    // In a thread with older pages, Home (alone or with Ctrl, from the transcript or a message)
    // shows "加载更早消息" above the first message, which has the focus.
    void homeShowsTheOlderMessagesButton_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fromMessage");
        QTest::newRow("Home") << int(Qt::NoModifier) << false;
        QTest::newRow("Ctrl+Home in a message") << int(Qt::ControlModifier) << true;
        QTest::newRow("Home in a message") << int(Qt::NoModifier) << true;
    }
    void homeShowsTheOlderMessagesButton()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, fromMessage);
        harness->threads.fill("d1", "t1", 100);
        store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_VERIFY(store->snapshot().has_value());
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QCOMPARE(transcript->rows().row(0).kind, TranscriptRows::Kind::Older);
        QWidget *start = transcript;
        if (fromMessage) {
            const QList<QWidget *> stops = transcript->tabStops();
            start = stops.value(stops.size() / 2);
            QVERIFY(start);
        }
        start->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(start, Qt::Key_Home, Qt::KeyboardModifiers(modifiers));
        settle();
        const QRect older = transcript->rowRect("~older");
        QVERIFY(transcript->rowWidget("~older"));
        QVERIFY2(transcript->viewport()->rect().contains(older), qPrintable(QString::number(older.top())));
        QVERIFY(onScreen(transcript, transcript->rowWidget("~older")));
        const QString first = firstMessageKey(transcript->rows(), false);
        QVERIFY(transcript->rowWidget(first)->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(onScreen(transcript, QApplication::focusWidget()));
    }

    // Up and Down on the transcript, or on a message in it, go to the previous and the next
    // message: in view, its text in focus with the ring. Following stays on.
    void arrowsGoFromMessageToMessage()
    {
        QVERIFY(open(plainTurns(8)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QStringList keys;
        for (qsizetype i = 0; i < transcript->rows().count(); ++i)
            if (transcript->rows().row(i).kind == TranscriptRows::Kind::Block)
                keys << transcript->rows().row(i).key;
        QCOMPARE(keys.size(), 16);
        const auto focused = [transcript, keys] {
            for (const QString &key : keys)
                if (QWidget *row = transcript->rowWidget(key);
                    row && row->isAncestorOf(QApplication::focusWidget()))
                    return key;
            return QString();
        };
        transcript->setFocus(Qt::TabFocusReason);
        settle();
        // From the transcript at the end, Up reaches the last message; on, the first.
        QTest::keyClick(transcript, Qt::Key_Up);
        settle();
        QCOMPARE(focused(), keys.last());
        for (qsizetype i = keys.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
            settle();
            QCOMPARE(focused(), keys[i]);
            QVERIFY(onScreen(transcript, QApplication::focusWidget()));
        }
        QTRY_COMPARE(FocusRing::install(qApp)->target(), QApplication::focusWidget());
        QVERIFY(transcript->follow());
        // Down goes back, one message at a time, to the last.
        for (qsizetype i = 1; i < keys.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            settle();
            QCOMPARE(focused(), keys[i]);
            QVERIFY(onScreen(transcript, QApplication::focusWidget()));
        }
        // Past the last, the focus stays.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        settle();
        QCOMPARE(focused(), keys.last());
        // From the transcript scrolled to the top, Down reaches the first message.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        settle();
        transcript->setFocus(Qt::TabFocusReason);
        QTest::keyClick(transcript, Qt::Key_Down);
        settle();
        QCOMPARE(focused(), keys.first());
        QVERIFY(transcript->follow());
    }

    // Tab from the transcript reaches, in reading order, every message that was on screen and
    // goes on through the messages below it to the newest; none is skipped when reaching the
    // first one, cut by the top edge, moves the view up.
    void tabReachesEveryMessageInReadingOrder_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<int>("screensUp");
        // The window's height: where the first message on screen is cut by the top edge.
        QTest::addColumn<int>("height");
        QTest::newRow("screenshot thread at its end") << QStringLiteral("screenshot") << 0 << 800;
        QTest::newRow("120 turns at the end") << QStringLiteral("long") << 0 << 860;
        QTest::newRow("120 turns, two screens up") << QStringLiteral("long") << 2 << 860;
    }
    void tabReachesEveryMessageInReadingOrder()
    {
        QFETCH(QString, thread);
        QFETCH(int, screensUp);
        QFETCH(int, height);
        QList<QJsonObject> turns;
        if (thread == QStringLiteral("screenshot")) {
            turns = TranscriptFixtures::screenshotTurns();
        } else {
            for (int i = 0; i < 120; ++i)
                turns << TranscriptFixtures::realisticTurn(i, false);
        }
        QVERIFY(open(turns));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        chat.resize(860, height);
        QTRY_VERIFY(bar->value() == bar->maximum());
        settle();
        if (screensUp > 0) {
            transcript->setFollow(false);
            bar->setValue(bar->value() - screensUp * transcript->viewport()->height());
            settle();
        }
        QStringList expected;
        for (QWidget *stop : transcript->tabStops())
            if (const QString message = messageOf(transcript, stop);
                expected.value(expected.size() - 1) != message)
                expected << message;
        QVERIFY(expected.size() >= 2);
        transcript->setFocus(Qt::OtherFocusReason);
        QStringList reached;
        for (int i = 0; i < 400; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QWidget *focus = QApplication::focusWidget();
            if (!inRows(transcript, focus))
                break;
            QVERIFY2(onScreen(transcript, focus), qPrintable(messageOf(transcript, focus)));
            if (const QString message = messageOf(transcript, focus);
                reached.value(reached.size() - 1) != message)
                reached << message;
        }
        // Past the rows: what follows them.
        QWidget *after = QApplication::focusWidget();
        QVERIFY(after == transcript->timeline() || after == transcript->bottomButton());
        QCOMPARE(reached.mid(0, expected.size()), expected);
        // On to the newest message.
        const QList<QWidget *> last = transcript->tabStops();
        QVERIFY(!last.isEmpty());
        QCOMPARE(reached.value(reached.size() - 1), messageOf(transcript, last.last()));
        QVERIFY(std::is_sorted(reached.begin(), reached.end(), [](const QString &a, const QString &b) {
            return a.section('/', 0, 0).toInt() < b.section('/', 0, 0).toInt();
        }));
    }

    // In a thread whose newest message is a long reply full of links, Tab from the transcript
    // comes in at a link on screen, not at the reply's first one far above; from any link one key
    // leaves the reply: Up to the message before it, Escape to the reply itself, End to the
    // newest message, Home to the top, F6 and Shift+F6 out of the transcript, and Shift+Tab back
    // to the transcript through the reply itself.
    void oneKeyLeavesALongReply_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("reaches");
        QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << QStringLiteral("previous");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << QStringLiteral("reply");
        QTest::newRow("End") << int(Qt::Key_End) << int(Qt::NoModifier) << QStringLiteral("reply");
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << QStringLiteral("reply");
        QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << QStringLiteral("first");
        QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier)
                                   << QStringLiteral("first");
        QTest::newRow("F6") << int(Qt::Key_F6) << int(Qt::NoModifier) << QStringLiteral("after");
        QTest::newRow("Shift+F6") << int(Qt::Key_F6) << int(Qt::ShiftModifier) << QStringLiteral("before");
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier)
                                   << QStringLiteral("transcript");
    }
    void oneKeyLeavesALongReply()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, reaches);
        QVERIFY(open(TranscriptFixtures::longReplyTurns(80)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        auto *reply = transcript->rowWidget("l:a")->findChild<NativeMarkdown *>();
        QVERIFY(reply);
        // Laid out at its width, the view at its end.
        QTRY_VERIFY(reply->height() == reply->heightForWidth(reply->width()) &&
                    bar->value() == bar->maximum());
        QVERIFY(reply->height() > 10 * transcript->viewport()->height());
        const auto targetOnScreen = [transcript, reply] {
            const int at = reply->focusedTarget();
            if (at < 0)
                return false;
            // Where its ring is painted: asking for the whole list would lay the reply out anew.
            const auto target = reply->target(at);
            if (!target)
                return false;
            const QRect rect = target->rect.toAlignedRect();
            return QRect(reply->mapTo(transcript->viewport(), rect.topLeft()), rect.size())
                .intersects(transcript->viewport()->rect());
        };
        transcript->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(transcript, Qt::Key_Tab);
        settle();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(reply));
        QVERIFY2(targetOnScreen(), qPrintable(QString::number(reply->focusedTarget())));
        // The view stays at the end it showed.
        QCOMPARE(bar->value(), bar->maximum());
        // A few links on, then the key.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(reply, Qt::Key_Tab);
            settle();
        }
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(reply));
        QVERIFY(targetOnScreen());
        // Shift+Tab goes back over the links stepped on to the one it came in at, then to the
        // text as a whole and the transcript.
        for (int i = 0; i < (reaches == QStringLiteral("transcript") ? 5 : 1); ++i) {
            if (QApplication::focusWidget() == transcript)
                break;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            settle();
        }
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        const bool inside = focus == transcript || transcript->isAncestorOf(focus);
        if (reaches == QStringLiteral("previous")) {
            QCOMPARE(messageOf(transcript, focus), messageOf(transcript, transcript->rowWidget("l:u")));
        } else if (reaches == QStringLiteral("reply")) {
            QCOMPARE(focus, static_cast<QWidget *>(reply));
            QCOMPARE(reply->focusedTarget(), -1);
            if (key == Qt::Key_End)
                QTRY_COMPARE(bar->value(), bar->maximum());
        } else if (reaches == QStringLiteral("first")) {
            QCOMPARE(bar->value(), 0);
            QVERIFY(transcript->rowWidget(firstMessageKey(transcript->rows(), false))->isAncestorOf(focus));
        } else if (reaches == QStringLiteral("after")) {
            QVERIFY(!inside);
            QVERIFY(chat.composer()->isAncestorOf(focus));
        } else if (reaches == QStringLiteral("before")) {
            QVERIFY(!inside);
        } else {
            QCOMPARE(focus, static_cast<QWidget *>(transcript));
        }
    }

    // Qt's own focus chain holds the rows' stops right after the transcript, in reading order,
    // so that a step of Qt's own never lands in a row out of order.
    void focusChainHoldsTheRowsAfterTheTranscript()
    {
        QVERIFY(open(plainTurns(12)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QList<QWidget *> stops;
        for (QWidget *row : transcript->rowWidgets()) {
            QList<QWidget *> widgets{row};
            widgets += row->findChildren<QWidget *>();
            for (QWidget *widget : widgets)
                if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
                    stops << widget;
        }
        QVERIFY(stops.size() >= 6);
        // What Tab could reach, as Qt's chain goes on from the transcript.
        QList<QWidget *> chain;
        for (QWidget *widget = transcript->nextInFocusChain();
             chain.size() < stops.size() && widget != transcript; widget = widget->nextInFocusChain())
            if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
                chain << widget;
        QCOMPARE(chain, stops);
    }

    // Switching light and dark rebuilds the rows on screen; the focus stays on the same part of
    // the same message.
    void paletteSwitchKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("copy") << QStringLiteral("复制");
        QTest::newRow("link") << QStringLiteral("发布说明");
        QTest::newRow("picture") << QStringLiteral("picture");
    }
    void paletteSwitchKeepsTheFocus()
    {
        QFETCH(QString, part);
        QVERIFY(open(partsTurns()));
        ChatView chat(store, typography.get());
        QVERIFY(showParts(chat, 900));
        QVERIFY(tabTo(chat, part));
        TranscriptView *transcript = chat.transcript();
        QWidget *before = QApplication::focusWidget();
        QVERIFY(transcript->rowWidget("p:a")->isAncestorOf(before));
        Theme::apply(*qApp, Theme::Scheme::Dark);
        settle();
        QWidget *after = QApplication::focusWidget();
        QVERIFY(after);
        QVERIFY2(transcript->rowWidget("p:a")->isAncestorOf(after), after->metaObject()->className());
        QCOMPARE(focusName(), part);
        QCOMPARE(after->metaObject()->className(), before->metaObject()->className());
        // The keyboard goes on from there.
        QTest::keyClick(after, Qt::Key_Backtab);
        settle();
        QVERIFY(transcript->isAncestorOf(QApplication::focusWidget()));
    }

    // Tab through a thread moves the view to the rows it reaches, but following stays on: the
    // next message sent, and its reply, show at the end.
    void followingStaysOnAfterTabAndSend()
    {
        QVERIFY(open(plainTurns(12)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        QWidget *editor = chat.composer()->editor();
        // Shift+Tab from the composer into the rows, up to the first on screen, then Tab down
        // through them back to the composer.
        editor->setFocus(Qt::OtherFocusReason);
        bool moved = false;
        for (int i = 0; i < 40 && QApplication::focusWidget() != transcript; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            settle();
            moved = moved || bar->value() != bar->maximum();
        }
        QCOMPARE(QApplication::focusWidget(), transcript);
        QVERIFY(moved);
        QVERIFY(transcript->follow());
        QVERIFY(chat.follow());
        for (int i = 0; i < 40 && QApplication::focusWidget() != editor; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QCOMPARE(QApplication::focusWidget(), editor);
        QVERIFY(transcript->follow());

        typing::text(editor, QStringLiteral("再检查一遍发布清单"));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(transcript->rowWidget("sent12:u"));
        QTRY_VERIFY(onScreen(transcript, transcript->rowWidget("sent12:u")));
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The reply, as it arrives.
        harness->threads.upsert(
            "d1", "t1",
            FakeThreads::turn("sent12", "再检查一遍发布清单", "已经重新检查，清单里的每一项都完成了。"));
        QTRY_VERIFY(transcript->rowWidget("sent12:a"));
        QTRY_VERIFY(onScreen(transcript, transcript->rowWidget("sent12:a")));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(transcript->follow());
    }

    // Every part of a reply that a click acts on is reached by Tab (and Shift+Tab, backwards) in
    // reading order: its links, its code block's "复制" and its picture, then the expand button of
    // the command's output; a screen reader finds each in focus.
    void keyboardReachesEveryPartOfAReply_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void keyboardReachesEveryPartOfAReply()
    {
        QFETCH(bool, forward);
        QVERIFY(open(partsTurns()));
        ChatView chat(store, typography.get());
        QVERIFY(showParts(chat, 900));
        QWidget *editor = chat.composer()->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QStringList reached;
        QStringList read;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
            settle();
            if (QApplication::focusWidget() == editor)
                break;
            const QString name = focusName();
            if (name == "部署文档" || name == "发布说明" || name == "复制" || name == "picture" ||
                name == "展开") {
                reached << name;
                read << accessibleFocus();
            }
        }
        QCOMPARE(QApplication::focusWidget(), editor);
        QStringList expected{"部署文档", "发布说明", "复制", "picture", "展开"};
        if (!forward)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(reached, expected);
        // A screen reader finds each in focus by its name.
        expected.replace(expected.indexOf("picture"), "消息图片，双击放大");
        QCOMPARE(read, expected);
    }

    // Return on a link opens its preview, on "复制" copies the code and reads "已复制"; Return,
    // Enter and Space on the picture open its preview.
    void keyboardActsOnThePartInFocus_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("key");
        QTest::newRow("link, Return") << "发布说明" << int(Qt::Key_Return);
        QTest::newRow("copy, Return") << "复制" << int(Qt::Key_Return);
        QTest::newRow("copy, Space") << "复制" << int(Qt::Key_Space);
        QTest::newRow("picture, Return") << "picture" << int(Qt::Key_Return);
        QTest::newRow("picture, Enter") << "picture" << int(Qt::Key_Enter);
        QTest::newRow("picture, Space") << "picture" << int(Qt::Key_Space);
        QTest::newRow("expand, Space") << "展开" << int(Qt::Key_Space);
    }
    void keyboardActsOnThePartInFocus()
    {
        QFETCH(QString, part);
        QFETCH(int, key);
        QVERIFY(open(partsTurns()));
        ChatView chat(store, typography.get());
        QVERIFY(showParts(chat, 900));
        TranscriptView *transcript = chat.transcript();
        auto *reply = transcript->rowWidget("p:a")->findChild<NativeMarkdown *>();
        QVERIFY(reply);
        QGuiApplication::clipboard()->clear();
        QVERIFY(tabTo(chat, part));
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        if (part == "picture") {
            QTRY_VERIFY(chat.findChild<QDialog *>("imagePreview") &&
                        chat.findChild<QDialog *>("imagePreview")->isVisible());
            return;
        }
        if (part == "展开") {
            auto *tool = transcript->rowWidget("p:c1");
            QVERIFY(tool);
            QTRY_VERIFY(tool->findChild<ToolSummary *>() || qobject_cast<ToolSummary *>(tool));
            auto *summary = qobject_cast<ToolSummary *>(tool) ? qobject_cast<ToolSummary *>(tool)
                                                              : tool->findChild<ToolSummary *>();
            QVERIFY(summary->isExpanded());
            QCOMPARE(focusName(), QString("收起"));
            return;
        }
        if (part == "复制") {
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("make test"));
            QCOMPARE(focusName(), QString("已复制"));
            QAccessibleInterface *button = QAccessible::queryAccessibleInterface(reply)->focusChild();
            QVERIFY(button);
            QCOMPARE(button->text(QAccessible::Name), QString("已复制"));
        } else {
            QTRY_COMPARE(store->shareFileURL(), std::optional<QUrl>(QUrl("https://example.com/notes")));
        }
        QCOMPARE(QApplication::focusWidget(), focus);
    }

    // For screen readers a reply's links are its text's children with the link role, named by
    // their words, and its copy button a button named by its label; the transcript's list, its
    // view and a question's reply field have names.
    void replyPartsAndInputsAreNamed()
    {
        QList<QJsonObject> turns = partsTurns();
        turns << questionTurns().first();
        QVERIFY(open(turns));
        ChatView chat(store, typography.get());
        chat.resize(860, 1400);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->rowWidget("p:a") && transcript->rowWidget("q1t:a"));
        settle();
        QCOMPARE(QAccessible::queryAccessibleInterface(transcript)->text(QAccessible::Name),
                 QString("会话消息"));
        QCOMPARE(QAccessible::queryAccessibleInterface(transcript->viewport())->text(QAccessible::Name),
                 QString("会话消息"));

        // The reply's row holds its text, which holds the links and the button.
        auto *reply = transcript->rowWidget("p:a")->findChild<NativeMarkdown *>();
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(transcript->rowWidget("p:a"));
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(reply);
        QVERIFY(row && text);
        QCOMPARE(text->parent()->object(), row->object());
        QVERIFY(row->indexOfChild(text) >= 0);
        QCOMPARE(text->childCount(), 3);
        const QList<std::pair<QAccessible::Role, QString>> expected{
            {QAccessible::Link, "部署文档"}, {QAccessible::Link, "发布说明"}, {QAccessible::Button, "复制"}};
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *child = text->child(i);
            QVERIFY(child && child->isValid());
            QCOMPARE(child->role(), expected[i].first);
            QCOMPARE(child->text(QAccessible::Name), expected[i].second);
            QCOMPARE(child->parent(), text);
            QCOMPARE(text->indexOfChild(child), i);
            QVERIFY(reply->rect().contains(reply->mapFromGlobal(child->rect().center())));
            QCOMPARE(child->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
        }
        // Pressed by a screen reader, the button copies and is renamed.
        text->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("make test"));
        QCOMPARE(text->child(2)->text(QAccessible::Name), QString("已复制"));

        auto *card = transcript->rowWidget("q1t:a")->findChild<QuestionView *>();
        QVERIFY(card && card->replyField());
        QCOMPARE(QAccessible::queryAccessibleInterface(card->replyField())->text(QAccessible::Name),
                 QString("或自行填写回复"));
        // A question takes one answer: its options are radio buttons, one chosen at a time.
        const QList<QAbstractButton *> options = card->optionButtons();
        QCOMPARE(options.size(), 2);
        for (QAbstractButton *option : options) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(option);
            QCOMPARE(accessible->role(), QAccessible::RadioButton);
            QVERIFY(accessible->state().checkable);
            QVERIFY(!accessible->state().checked);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(options[0])->text(QAccessible::Name), QString("更新"));
        options[0]->click();
        options[1]->click();
        QVERIFY(QAccessible::queryAccessibleInterface(options[1])->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(options[0])->state().checked);
        QCOMPARE(card->answer(), QString("暂不更新"));
        // The arrows move between them and choose, as between radio buttons.
        options[1]->setFocus(Qt::ShortcutFocusReason);
        QTest::keyClick(options[1], Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), options[0]);
        QCOMPARE(card->answer(), QString("更新"));
        // A reply typed by hand leaves none chosen.
        QTest::keyClick(card->replyField(), Qt::Key_X);
        QVERIFY(!options[0]->isChecked() && !options[1]->isChecked());

        // The model and effort menus read with what they hold.
        auto *model = chat.composer()->findChild<QToolButton *>("model");
        auto *effort = chat.composer()->findChild<QToolButton *>("effort");
        QVERIFY(model && effort && model->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(model)->text(QAccessible::Name),
                 QString("模型：GPT-5"));
        QCOMPARE(QAccessible::queryAccessibleInterface(effort)->text(QAccessible::Name),
                 QString("推理强度：") + effort->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(model->menu())->text(QAccessible::Name),
                 QString("模型"));
        QCOMPARE(QAccessible::queryAccessibleInterface(effort->menu())->text(QAccessible::Name),
                 QString("推理强度"));
    }

    // An opened tool run: each step's output, a stop for Tab, reads by the title above it and
    // holds its text for a screen reader.
    void toolOutputReadsByItsTitle_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("command") << "commandExecution"
                                 << "运行命令";
        QTest::newRow("thinking") << "reasoning"
                                  << "思考过程";
        QTest::newRow("other record") << "webSearch"
                                      << "执行记录";
    }
    void toolOutputReadsByItsTitle()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        const QString text = "先检查配置文件，再运行测试。\n全部通过";
        const ChatItem item(QJsonObject{{"id", "t1"}, {"type", type}, {"text", text}}, QString());
        ToolSummary summary({item});
        summary.resize(600, 400);
        summary.setExpanded(true);
        summary.show();
        auto *output = summary.findChild<QAbstractScrollArea *>();
        QVERIFY(output && (output->focusPolicy() & Qt::TabFocus));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(output);
        QCOMPARE(accessible->text(QAccessible::Name), title);
        QAccessibleTextInterface *textInterface = accessible->textInterface();
        QVERIFY(textInterface);
        QCOMPARE(textInterface->text(0, textInterface->characterCount()), text);
    }

    // After "提交回复" the focus goes to the next open question, else to the composer's text.
    void answeringMovesTheFocusOn()
    {
        QVERIFY(open(questionTurns()));
        ChatView chat(store, typography.get());
        chat.resize(860, 1400);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->rowWidget("q1t:a") && transcript->rowWidget("q2t:a"));
        settle();
        auto *first = transcript->rowWidget("q1t:a")->findChild<QuestionView *>();
        auto *second = transcript->rowWidget("q2t:a")->findChild<QuestionView *>();
        QVERIFY(first && second);

        // The first question: its first option from the keyboard, then on to "提交回复".
        first->optionButtons().first()->setFocus(Qt::ShortcutFocusReason);
        QTest::keyClick(first->optionButtons().first(), Qt::Key_Space);
        QCOMPARE(first->answer(), QString("更新"));
        for (int i = 0; i < 6 && !first->submitButton()->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QVERIFY(first->submitButton()->hasFocus());
        QTest::keyClick(first->submitButton(), Qt::Key_Space);
        QCOMPARE(first->mode(), QuestionView::Mode::Submitted);
        QCOMPARE(QApplication::focusWidget(), second->optionButtons().first());
        QTRY_COMPARE(FocusRing::install(qApp)->target(), second->optionButtons().first());

        // The last question: the composer's text field takes the focus.
        QTest::keyClick(second->optionButtons().first(), Qt::Key_Space);
        second->submitButton()->setFocus(Qt::ShortcutFocusReason);
        QTest::keyClick(second->submitButton(), Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), chat.composer()->editor());
    }

    // An arrow chooses the option it moves to, chosen one or not, as a click would: the reply is
    // the option's text, "提交回复" can send it, and a card made again from the row's state (a
    // row scrolled away and back) shows the same choice.
    void arrowsChooseAnOption_data()
    {
        QTest::addColumn<int>("chosenFirst"); // -1: none
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("reached");
        QTest::newRow("down, none chosen") << -1 << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("up, none chosen") << -1 << 2 << int(Qt::Key_Up) << 1;
        QTest::newRow("down from the chosen one") << 0 << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("down past another chosen") << 2 << 0 << int(Qt::Key_Down) << 1;
    }
    void arrowsChooseAnOption()
    {
        QFETCH(int, chosenFirst);
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, reached);
        QVERIFY(open(questionTurns()));
        const ChatQuestion question(QJsonObject{{"id", "q9"},
                                                {"title", "选哪个分支发布？"},
                                                {"options", QJsonArray{"main", "release/2.4", "hotfix"}}});
        auto state = std::make_shared<QVariantHash>();
        auto card = std::make_unique<QuestionView>(store, question, state);
        card->resize(500, 400);
        QVERIFY(activate(card.get()));
        QList<QAbstractButton *> options = card->optionButtons();
        QCOMPARE(options.size(), 3);
        if (chosenFirst >= 0)
            options[chosenFirst]->click();
        QCOMPARE(card->submitButton()->isEnabled(), chosenFirst >= 0);

        options[from]->setFocus(Qt::ShortcutFocusReason);
        QTest::keyClick(options[from], Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), options[reached]);
        QVERIFY(options[reached]->isChecked());
        for (int i = 0; i < options.size(); ++i)
            QCOMPARE(options[i]->isChecked(), i == reached);
        QCOMPARE(card->answer(), question.options[reached]);
        QCOMPARE(card->replyField()->text(), question.options[reached]);
        QVERIFY(card->submitButton()->isEnabled());

        card = std::make_unique<QuestionView>(store, question, state);
        options = card->optionButtons();
        QVERIFY(options[reached]->isChecked());
        QCOMPARE(card->answer(), question.options[reached]);
        QVERIFY(card->submitButton()->isEnabled());
    }

    // Tab onto a row cut by the top edge brings it wholly into view.
    void tabOntoAHalfVisibleRowScrollsItIntoView()
    {
        QVERIFY(open(plainTurns(12)));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        transcript->setFollow(false);
        bar->setValue(bar->value() - 2 * transcript->viewport()->height());
        settle();
        // Scroll so that a stop in the middle of the screen is cut by the top edge.
        const QList<QWidget *> before = transcript->tabStops();
        QWidget *cut = before.value(before.size() / 2);
        QVERIFY(cut);
        bar->setValue(bar->value() + cut->mapTo(transcript->viewport(), QPoint(0, 0)).y() + 12);
        settle();
        QVERIFY(cut->mapTo(transcript->viewport(), QPoint(0, 0)).y() < 0);
        QCOMPARE(transcript->tabStops().value(0), cut);
        transcript->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 10 && !inRows(transcript, QApplication::focusWidget()); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QTRY_COMPARE(QApplication::focusWidget(), cut);
        QTRY_COMPARE(cut->mapTo(transcript->viewport(), QPoint(0, 0)).y(), 0);
    }

    // Shift and the arrows select in a user's bubble and in a reply, the selection is drawn on
    // screen, Ctrl+C copies it, and it is the desktop's primary selection as a mouse selection is.
    void keyboardSelectionIsDrawnAndCopied_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char *scheme = dark ? "dark" : "light";
            QTest::addRow("user's bubble, %s", scheme)
                << "m1:u" << QString("第 1 个问题：") + QString::fromUtf8(longText) << dark;
            QTest::addRow("reply, %s", scheme)
                << "m1:a" << QString("第 1 个回答：已经按顺序检查过，结果都正常。") << dark;
        }
    }
    void keyboardSelectionIsDrawnAndCopied()
    {
        QFETCH(QString, key);
        QFETCH(QString, whole);
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        const auto light = qScopeGuard([] { Theme::apply(*qApp, Theme::Scheme::Light); });
        QVERIFY(open(plainTurns(2)));
        ChatView chat(store, typography.get());
        // Tinted as the window's content is: the selection takes the label colour, which also
        // fills the user's bubble.
        chat.setPalette(Theme::tinted(chat.palette(), QApplication::palette()));
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->rowWidget(key));
        settle();
        QWidget *text = transcript->rowWidget(key)->findChild<SelectableText *>();
        if (!text)
            text = transcript->rowWidget(key)->findChild<NativeMarkdown *>();
        QVERIFY(text);
        text->setFocus(Qt::ShortcutFocusReason);
        settle();
        // What the window shows, as painted into it, not a fresh rendering of the text alone:
        // a selection of three characters changes far more pixels than the caret moving does.
        const auto shown = [text] {
            const QPoint at = text->mapTo(text->window(), QPoint(0, 0));
            return text->screen()
                ->grabWindow(text->window()->winId(), at.x(), at.y(), text->width(), text->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // Once painted: the text shows, and stays as it is.
        QImage unselected;
        const auto hasText = [](const QImage &image) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != image.pixel(0, 0))
                        return true;
            return false;
        };
        QTRY_VERIFY((unselected = shown()) == shown() && hasText(unselected));
        const auto highlighted = [&] {
            const QImage now = shown();
            if (now.size() != unselected.size())
                return -1;
            int count = 0;
            for (int y = 0; y < now.height(); ++y)
                for (int x = 0; x < now.width(); ++x)
                    count += now.pixel(x, y) != unselected.pixel(x, y);
            return count;
        };
        QClipboard *clipboard = QGuiApplication::clipboard();
        // X11 has a primary selection (this suite runs there too); the offscreen platform none.
        const bool primary = clipboard->supportsSelection();
        QCOMPARE(primary, QGuiApplication::platformName() == QLatin1String("xcb"));
        if (primary)
            clipboard->setText(QString("别处选中的文字"), QClipboard::Selection);
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(text, Qt::Key_Left, Qt::ShiftModifier);
        if (primary)
            QCOMPARE(clipboard->text(QClipboard::Selection), whole.left(3));
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), whole.left(3));
        QTRY_VERIFY2(highlighted() > 300, qPrintable(QString::number(highlighted())));
        QTest::keyClick(text, Qt::Key_Right);
        QTest::keyClick(text, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        const QString rest = clipboard->text();
        QVERIFY(!rest.isEmpty() && whole.mid(3).contains(rest));
        if (primary)
            QCOMPARE(clipboard->text(QClipboard::Selection), rest);
        // Ctrl+A too.
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        if (primary)
            QCOMPARE(clipboard->text(QClipboard::Selection), whole);
        // And the mouse, dragged over the first characters.
        const QPoint from(2, 8);
        QTest::mousePress(text, Qt::LeftButton, {}, from);
        QTest::mouseMove(text, from + QPoint(30, 0));
        QTest::mouseRelease(text, Qt::LeftButton, {}, from + QPoint(30, 0));
        if (primary) {
            const QString dragged = clipboard->text(QClipboard::Selection);
            QVERIFY2(!dragged.isEmpty() && whole.startsWith(dragged), qPrintable(dragged));
        }
    }

    // A link in the middle of a reply taller than the screen is brought into view when Tab
    // reaches it.
    void tabOntoALinkOffScreenScrollsItIntoView()
    {
        QStringList paragraphs;
        for (int i = 0; i < 20; ++i)
            paragraphs << QString("第 %1 段：部署前先检查配置文件和权限。").arg(i);
        paragraphs << "中间有一个[部署文档](https://example.com/deploy)。";
        for (int i = 20; i < 40; ++i)
            paragraphs << QString("第 %1 段：部署后再核对日志和版本号。").arg(i);
        const QJsonArray items{
            QJsonObject{{"id", "u"}, {"type", "userMessage"}, {"text", "部署怎么做？"}},
            QJsonObject{{"id", "a"}, {"type", "agentMessage"}, {"text", paragraphs.join("\n\n")}}};
        QVERIFY(open({QJsonObject{{"id", "p"}, {"items", items}}}));
        ChatView chat(store, typography.get());
        QVERIFY(showAtEnd(chat));
        TranscriptView *transcript = chat.transcript();
        auto *reply = transcript->rowWidget("p:a")->findChild<NativeMarkdown *>();
        QVERIFY(reply && reply->height() > 2 * transcript->viewport()->height());
        const auto linkTop = [transcript, reply] {
            const QRect rect = reply->targets().value(0).rect.toAlignedRect();
            return reply->mapTo(transcript->viewport(), rect.topLeft()).y();
        };
        QVERIFY(linkTop() < 0);
        QVERIFY(tabTo(chat, "部署文档"));
        QTRY_VERIFY(linkTop() >= 0 && linkTop() < transcript->viewport()->height());
    }

    // Screenshots: the focus ring on a link, on "复制" and on the picture, in both palettes.
    void partFocusScreenshots_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::addColumn<QString>("part");
        for (const auto &[scheme, name] :
             {std::pair(Theme::Scheme::Light, "light"), std::pair(Theme::Scheme::Dark, "dark")})
            for (const char *part : {"部署文档", "复制", "picture"})
                QTest::addRow("%s, %s", name, part) << scheme << QString::fromUtf8(part);
    }
    void partFocusScreenshots()
    {
        QFETCH(Theme::Scheme, scheme);
        QFETCH(QString, part);
        Theme::apply(*qApp, scheme);
        QVERIFY(open(partsTurns()));
        ChatView chat(store, typography.get());
        chat.setAutoFillBackground(true);
        QVERIFY(showParts(chat, 760));
        QVERIFY(tabTo(chat, part));
        settle();
        const QString kind = part == "picture" ? "picture" : part == "复制" ? "copy" : "link";
        QVERIFY(screenshot::save(
            chat,
            QString("orvane-focus-%1-%2.png").arg(kind, scheme == Theme::Scheme::Dark ? "dark" : "light")));
    }

    // After "加载更早消息" pressed from the keyboard, the transcript holds the focus with its ring.
    void transcriptShowsItsRingWhenTheKeyboardLeavesTheFocusThere()
    {
        harness->threads.fill("d1", "t1", 100);
        store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_VERIFY(store->snapshot().has_value());
        ChatView chat(store, typography.get());
        chat.resize(860, 700);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->verticalScrollBar()->maximum() > 0);
        transcript->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        auto *older = qobject_cast<QPushButton *>(transcript->rowWidget("~older"));
        QVERIFY(older);
        older->setFocus(Qt::TabFocusReason);
        QTest::keyClick(older, Qt::Key_Space);
        QTRY_VERIFY(!store->conversationPageLoading());
        QTRY_VERIFY(transcript->rowWidget("~older") != older);
        settle();
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus == transcript || transcript->isAncestorOf(focus));
        QTRY_COMPARE(FocusRing::install(qApp)->target(), focus);
    }

    // The attachment strip's remove buttons are stops for Tab between the project row and the
    // editor, with the focus ring around the one in focus.
    void attachmentRemoveButtonsAreReachable()
    {
        QVERIFY(open(plainTurns(2)));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        QList<Attachment> attachments;
        for (const QString &name : {QString("截图一.png"), QString("设计稿-首页.png")}) {
            Attachment made;
            made.id = QUuid::createUuid();
            made.name = name;
            made.data = png();
            made.mime = "image/png";
            attachments << made;
        }
        store->setAttachments(attachments);
        settle();
        QList<QToolButton *> removes = chat.composer()->findChildren<QToolButton *>("removeAttachment");
        QCOMPARE(removes.size(), 2);
        QWidget *editor = chat.composer()->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(editor, Qt::Key_Backtab);
        settle();
        QCOMPARE(QApplication::focusWidget(), removes[1]);
        QTRY_COMPARE(FocusRing::install(qApp)->target(), removes[1]);
        PreviewFixtures::saveLightAndDark(&chat, "orvane-attachment-focus");
        QTest::keyClick(removes[1], Qt::Key_Backtab);
        settle();
        QCOMPARE(QApplication::focusWidget(), removes[0]);
        QTest::keyClick(removes[0], Qt::Key_Tab);
        QTest::keyClick(removes[1], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), editor);
    }

    // Return presses a focused stop, model or effort button as Space does.
    void returnPressesComposerButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        for (const char *button : {"stop", "model", "effort"}) {
            QTest::addRow("%s, Return", button) << QString(button) << int(Qt::Key_Return);
            QTest::addRow("%s, Enter", button) << QString(button) << int(Qt::Key_Enter);
        }
    }
    void returnPressesComposerButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QVERIFY(open(plainTurns(1), QJsonObject{{"status", "active"}, {"activeTurnId", "m0"}}));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        auto *target = chat.composer()->findChild<QAbstractButton *>(button);
        QVERIFY(target);
        QTRY_VERIFY(target->isVisible() && target->isEnabled());
        target->setFocus(Qt::TabFocusReason);
        bool menuShown = false;
        if (auto *tool = qobject_cast<QToolButton *>(target)) {
            QMenu *menu = tool->menu();
            QVERIFY(menu);
            // The menu runs its own loop while open: look, then close it.
            QTimer::singleShot(0, menu, [menu, &menuShown] {
                menuShown = menu->isVisible();
                menu->close();
            });
        }
        QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        settle();
        if (button == "stop")
            QTRY_COMPARE(harness->service->messages("interrupt").size(), 1);
        else
            QVERIFY(menuShown);
    }

    // After "加载更早消息" the focus stays in the transcript, not on a control outside it.
    void loadingOlderKeepsTheFocusInTheTranscript()
    {
        harness->threads.fill("d1", "t1", 100);
        store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_VERIFY(store->snapshot().has_value());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *lock = new QToolButton(&window); // stands for the rail's lock button before it
        lock->setText("锁定");
        layout->addWidget(lock);
        auto *chat = new ChatView(store, typography.get(), &window);
        layout->addWidget(chat);
        window.resize(860, 700);
        QVERIFY(activate(&window));
        TranscriptView *transcript = chat->transcript();
        QTRY_VERIFY(transcript->verticalScrollBar()->maximum() > 0);
        transcript->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        settle();
        QCOMPARE(transcript->rows().row(0).kind, TranscriptRows::Kind::Older);
        auto *older = qobject_cast<QPushButton *>(transcript->rowWidget("~older"));
        QVERIFY(older);
        QCOMPARE(older->text(), QString("加载更早消息"));
        QTest::mouseClick(older, Qt::LeftButton);
        QTRY_VERIFY(!store->conversationPageLoading());
        settle();
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(focus == transcript || transcript->isAncestorOf(focus), focus->metaObject()->className());
        QVERIFY(!lock->hasFocus());
    }
};

QTEST_MAIN(TestTranscriptAccess)
#include "tst_transcriptaccess.moc"
