#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageImage.h"
#include "conversation/transcript/views/MessageView.h"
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
#include "ui/FocusRing.h"
#include "ui/SelectableText.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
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
        TranscriptFixtures::install(harness->threads, "d1", "t1", turns, state);
        store = harness->readyStore();
        if (!store)
            return false;
        store->chooseThread(QString("t1"));
        return QTest::qWaitFor(
            [this] {
                return store->snapshot().has_value() && !store->snapshot()->items.isEmpty() &&
                       store->metadataReady();
            },
            30000);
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

    // Each row is an item of the transcript's list, named by its text: a message's whole text
    // (markdown as read, a user's markup as typed), a tool run's summary; in reading order.
    void rowsReadAsTheirText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("user message, whole") << "a:u" << QString::fromUtf8(longText) + " <b>原样</b>"
                                             << "你的消息";
        QTest::newRow("agent message, as read") << "a:a"
                                                << "发送前会检查权限，详见文档。\n步骤\nmake test"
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
    // transcript or from inside a message.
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
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        settle();
        if (last) {
            // Start from the top, reading.
            QTest::keyClick(transcript, Qt::Key_Home);
            settle();
            QVERIFY(!transcript->follow());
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
        if (last) {
            QVERIFY(transcript->follow());
            QTRY_COMPARE(bar->value(), bar->maximum());
            QVERIFY(onScreen(transcript, QApplication::focusWidget()));
        } else {
            QCOMPARE(transcript->rowRect(target).top(), 0);
        }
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
