#include "access/views/PinUnlockView.h"
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/markdown/views/MarkdownDocumentView.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/views/ChatView.h"
#include "extras/views/DiagnosticsConsent.h"
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "store/Store.h"
#include "support/AccessibilityRecorder.h"
#include "support/Barrier.h"
#include "support/FakeAccess.h"
#include "support/FakeAccount.h"
#include "support/FakeThreads.h"
#include "support/Harnesses.h"
#include "support/PaintCounts.h"
#include "support/RealDesktop.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "workspace/LaunchChoice.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <optional>

// The keyboard and what screen readers are told, on a real X server with a window manager
// (scripts/with-desktop.sh): windows are activated by openbox, keys that matter go through the
// server, and every accessibility event the application sends is recorded in order. After a
// chooser or a dialog the window is active again and the focus is where it belongs; each Tab
// announces one thing, what it reached.
class TestDesktopFocus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<ThreadsHarness> harness;
    Store *store = nullptr;

    // A reply with two links and a code block, under a question.
    static QList<QJsonObject> partsTurns()
    {
        const QJsonObject user{{"id", "u"}, {"type", "userMessage"}, {"text", "部署怎么做？"}};
        const QJsonObject reply{{"id", "a"},
                                {"type", "agentMessage"},
                                {"text",
                                 "先看[部署文档](https://example.com/deploy)，再看"
                                 "[发布说明](https://example.com/notes)。\n\n```bash\nmake test\n```"}};
        return {QJsonObject{{"id", "p"}, {"items", QJsonArray{user, reply}}}};
    }
    // A reply that is a code block alone: its "复制" is the first stop in its text.
    static QList<QJsonObject> codeTurns()
    {
        const QJsonObject user{{"id", "u"}, {"type", "userMessage"}, {"text", "怎么跑测试？"}};
        const QJsonObject reply{{"id", "a"}, {"type", "agentMessage"}, {"text", "```bash\nmake test\n```"}};
        return {QJsonObject{{"id", "p"}, {"items", QJsonArray{user, reply}}}};
    }
    // Turns of a question and a plain reply each.
    static QList<QJsonObject> plainTurns(int count)
    {
        QList<QJsonObject> turns;
        for (int i = 0; i < count; ++i)
            turns << FakeThreads::turn(QString("m%1").arg(i),
                                       QString("第 %1 个问题：部署脚本要怎么改？").arg(i),
                                       QString("第 %1 个回答：已经按顺序检查过，结果都正常。").arg(i));
        return turns;
    }
    bool openThread(const QList<QJsonObject> &turns, const QJsonObject &state = {})
    {
        store = harness->openTurns(turns, state);
        return store != nullptr;
    }
    static QAbstractButton *buttonNamed(QWidget *in, const QString &name)
    {
        for (QAbstractButton *button : in->findChildren<QAbstractButton *>())
            if (button->isVisible() && (button->accessibleName() == name || button->text() == name))
                return button;
        return nullptr;
    }
    // Everything posted by now has been handled, and what that posted in turn (a focus passed on
    // by a queued call, a deferred announcement).
    static void settle() { barrier::drain(); }
    // What the keyboard is on: a widget, or a link or copy button inside a message's text.
    static QString focusName()
    {
        QWidget *focus = QApplication::focusWidget();
        if (auto *text = qobject_cast<MarkdownDocumentView *>(focus); text && text->focusedTarget() >= 0)
            return text->targetName(text->targets()[text->focusedTarget()]);
        if (focus && !focus->accessibleName().isEmpty())
            return focus->accessibleName();
        return focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("-");
    }
    // Presses Tab until `reached` holds; the recorder then holds what the last Tab announced.
    static bool tabUntil(AccessibilityRecorder &recorder, const std::function<bool()> &reached,
                         int limit = 40)
    {
        for (int i = 0; i < limit; ++i) {
            recorder.clear();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            if (reached())
                return true;
        }
        return false;
    }

    // A reply of long paragraphs with seven links, the sixth on the left of its line.
    static QList<QJsonObject> linksTurns()
    {
        const QJsonObject user{{"id", "u"}, {"type", "userMessage"}, {"text", "上线前要看哪些文档？"}};
        const QString text = QStringLiteral(
            "上线前请先读[部署文档](https://example.com/deploy)和[发布说明](https://example.com/notes)，"
            "两份文档都写明了本次改动涉及的服务、配置项和需要提前通知的团队，读完再安排上线时间。\n\n"
            "配置方面对照[配置参考](https://example.com/config)逐项检查，权限变更看"
            "[权限说明](https://example.com/perm)，回滚预案见[回滚步骤](https://example.com/rollback)，"
            "每一步都要有负责人签字确认。\n\n"
            "[监控面板](https://example.com/monitor)上线后要一直开着，重点看错误率、延迟和队列长度，"
            "任何一项超过阈值就按回滚步骤处理，处理完在值班群里同步结果和原因。\n\n"
            "其他问题先查[常见问题](https://example.com/faq)，查不到再联系值班同事，"
            "联系时附上时间、现象和已经做过的排查，方便对方快速定位。");
        const QJsonObject reply{{"id", "a"}, {"type", "agentMessage"}, {"text", text}};
        return {QJsonObject{{"id", "p"}, {"items", QJsonArray{user, reply}}}};
    }
    // Where `image` (a grab of a whole window) is not `background` inside `area`.
    static QList<QPoint> inkIn(const QImage &image, const QRegion &area, QRgb background)
    {
        QList<QPoint> ink;
        for (const QRect &rect : area)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    if ((image.pixel(x, y) & 0xffffff) != (background & 0xffffff))
                        ink << QPoint(x, y);
        return ink;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString failed = realDesktop::prepareSuite(QStringLiteral("desktopfocus"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        typography = std::make_unique<TypographyPreferences>(m_dir.filePath(QStringLiteral("type.ini")));
    }
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup()
    {
        store = nullptr;
        harness.reset();
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // 添加图片's chooser, closed by typing a picture's name and Return (also while the name's
    // completion list is open), by Escape: the window is active again, the composer's text field
    // has the focus once pictures are chosen (else the button), it alone is announced, once, and
    // Tab goes on from there.
    void chooserGivesTheWindowBackItsFocus_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("pick");
        QTest::newRow("typed name, Return") << QStringLiteral("chart.png") << true << false << false;
        QTest::newRow("completed name, Down, Return") << QStringLiteral("char") << true << true << true;
        QTest::newRow("typed name, completion list open, Return")
            << QStringLiteral("chart.png") << true << true << false;
        QTest::newRow("Escape") << QString() << false << false << false;
    }
    void chooserGivesTheWindowBackItsFocus()
    {
        QFETCH(QString, typed);
        QFETCH(bool, choose);
        QFETCH(bool, listed);
        QFETCH(bool, pick);
        QVERIFY(openThread(partsTurns()));
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        QVERIFY(QDir().mkpath(pictures));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(pictures + QStringLiteral("/chart.png")));

        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        auto *add = chat.composer()->findChild<QAbstractButton *>(QStringLiteral("addImage"));
        QVERIFY(add);
        QTRY_VERIFY(add->isEnabled());
        add->setFocus(Qt::TabFocusReason);
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = chat.findChild<QFileDialog *>(QStringLiteral("imageDialog"))) &&
                    dialog->isVisible() && QApplication::activeWindow() == dialog);
        std::optional<AccessibilityRecorder> recorder;
        if (choose) {
            QVERIFY(realDesktop::type(typed));
            if (listed) {
                // The name's completion pops up under the field: Down picks it, Return takes it
                // (or the name as typed, the list still open).
                QTRY_VERIFY(QApplication::activePopupWidget());
                if (pick)
                    QVERIFY(realDesktop::press({QStringLiteral("Down")}));
            }
            recorder.emplace();
            QVERIFY(realDesktop::press({QStringLiteral("Return")}));
            QTRY_COMPARE(store->attachments().size(), 1);
        } else {
            recorder.emplace();
            QVERIFY(realDesktop::press({QStringLiteral("Escape")}));
        }
        QTRY_VERIFY(!chat.findChild<QFileDialog *>(QStringLiteral("imageDialog")));
        QWidget *expected = choose ? static_cast<QWidget *>(chat.composer()->editor()) : add;
        QTRY_VERIFY2(QApplication::activeWindow() == &chat && QApplication::focusWidget() == expected,
                     qPrintable(focusName()));
        // Once the window manager is done with the window, the widget the keyboard is back on has
        // been announced, and only it.
        QVERIFY(realDesktop::roundTrip());
        barrier::drain();
        QVERIFY2(recorder->focusEvents().size() == 1 &&
                     recorder->focusEvents().first().object.data() == expected,
                 qPrintable(recorder->focusNames().join(QStringLiteral(" | "))));

        // The keyboard goes on from there: Tab reaches the next control, and says so.
        recorder->clear();
        QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
        QTRY_VERIFY(QApplication::focusWidget() != expected && QApplication::focusWidget());
        barrier::drain();
        QVERIFY2(recorder->focusEvents().size() == 1 &&
                     recorder->focusEvents().first().object.data() ==
                         static_cast<QObject *>(QApplication::focusWidget()),
                 qPrintable(recorder->focusNames().join(QStringLiteral(" | "))));
    }

    // Tab onto a part of a larger control sends one focus event, for the part: a reply's link, its
    // code block's "复制", a timeline marker, a sidebar row.
    void tabAnnouncesThePartOnce_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("link") << QStringLiteral("部署文档");
        QTest::newRow("copy") << QStringLiteral("复制");
        QTest::newRow("timeline marker") << QStringLiteral("timeline");
        QTest::newRow("sidebar row") << QStringLiteral("sidebar");
    }
    void tabAnnouncesThePartOnce()
    {
        QFETCH(QString, part);
        QVERIFY(openThread(part == QStringLiteral("复制") ? codeTurns() : partsTurns()));
        if (part == QStringLiteral("sidebar")) {
            WorkspaceView view(store);
            view.resize(1100, 700);
            QVERIFY(realDesktop::activate(&view));
            SidebarView *sidebar = view.findChild<SidebarView *>();
            QVERIFY(sidebar);
            QTRY_VERIFY(sidebar->list()->model() && sidebar->list()->model()->rowCount() > 0);
            sidebar->searchField()->setFocus(Qt::TabFocusReason);
            AccessibilityRecorder recorder;
            QVERIFY2(tabUntil(recorder, [&] { return QApplication::focusWidget() == sidebar->list(); }),
                     qPrintable(focusName()));
            const QList<AccessibilityRecorder::Event> focus = recorder.focusEvents();
            QVERIFY2(focus.size() == 1, qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
            QCOMPARE(focus.first().object.data(), static_cast<QObject *>(sidebar->list()));
            QVERIFY2(focus.first().child >= 0, qPrintable(focus.first().describe()));
            // Out and in again: the row the keyboard is on (the ring), now the list's current row
            // from before, is what is announced, once.
            const QModelIndex current = sidebar->list()->currentIndex();
            QVERIFY(current.isValid());
            QTest::keyClick(sidebar->list(), Qt::Key_Backtab);
            QVERIFY(QApplication::focusWidget() != sidebar->list());
            recorder.clear();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(sidebar->list()));
            barrier::drain();
            const QList<AccessibilityRecorder::Event> again = recorder.focusEvents();
            QVERIFY2(again.size() == 1 && again.first().object.data() == sidebar->list(),
                     qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
            QCOMPARE(sidebar->list()->currentIndex(), current);
            QCOMPARE(again.first().name, current.data(Qt::AccessibleTextRole).toString());
            return;
        }
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QTRY_VERIFY(transcript->rowWidget("p:a"));
        settle();
        AccessibilityRecorder recorder;
        if (part == QStringLiteral("timeline")) {
            ConversationTimeline *timeline = transcript->timeline();
            QTRY_VERIFY(timeline->focusPolicy() & Qt::TabFocus);
            transcript->setFocus(Qt::TabFocusReason);
            QVERIFY2(tabUntil(recorder, [&] { return QApplication::focusWidget() == timeline; }),
                     qPrintable(focusName()));
            const QList<AccessibilityRecorder::Event> focus = recorder.focusEvents();
            QVERIFY2(focus.size() == 1, qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
            QCOMPARE(focus.first().object.data(), static_cast<QObject *>(timeline));
            QVERIFY2(focus.first().child >= 0, qPrintable(focus.first().describe()));
            return;
        }
        chat.composer()->editor()->setFocus(Qt::TabFocusReason);
        QVERIFY2(tabUntil(recorder, [&] { return focusName() == part; }), qPrintable(focusName()));
        QVERIFY2(recorder.focusNames().size() == 1,
                 qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
        const AccessibilityRecorder::Event event = recorder.focusEvents().first();
        QCOMPARE(event.name, part);
        QCOMPARE(event.role, part == QStringLiteral("复制") ? QAccessible::Button : QAccessible::Link);
    }

    // Tab into the rows of a long thread read at its end announces the stop it reaches, on
    // screen, and nothing before it.
    void tabIntoTheRowsAnnouncesOnlyTheStopReached()
    {
        QVERIFY(openThread(plainTurns(30)));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        settle();
        AccessibilityRecorder recorder;
        transcript->setFocus(Qt::TabFocusReason);
        QVERIFY2(tabUntil(recorder,
                          [&] {
                              QWidget *focus = QApplication::focusWidget();
                              return focus && transcript->viewport()->isAncestorOf(focus) &&
                                     focus != transcript->timeline() && focus != transcript->bottomButton();
                          }),
                 qPrintable(focusName()));
        const QList<AccessibilityRecorder::Event> focus = recorder.focusEvents();
        QVERIFY2(focus.size() == 1, qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
        QCOMPARE(focus.first().object.data(), static_cast<QObject *>(QApplication::focusWidget()));
        auto *reached = QApplication::focusWidget();
        const QRect place(reached->mapTo(transcript->viewport(), QPoint(0, 0)), reached->size());
        QVERIFY(place.intersects(transcript->viewport()->rect()));
    }

    // Escape from a link's preview gives the focus back to that link, ringed, and the next Tab
    // goes on to the link after it.
    void linkPreviewGivesTheFocusBackToTheLink()
    {
        QVERIFY(openThread(partsTurns()));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        QTRY_VERIFY(chat.transcript()->rowWidget("p:a"));
        settle();
        chat.composer()->editor()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 40 && focusName() != QStringLiteral("部署文档"); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QCOMPARE(focusName(), QStringLiteral("部署文档"));
        auto *text = qobject_cast<MarkdownDocumentView *>(QApplication::focusWidget());
        QVERIFY(text);
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QTRY_VERIFY(chat.referenceSheet() && chat.referenceSheet()->isVisible() &&
                    QApplication::activeWindow() == chat.referenceSheet());
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::press({QStringLiteral("Escape")}));
        QTRY_VERIFY(!chat.referenceSheet());
        QTRY_VERIFY(QApplication::activeWindow() == &chat && QApplication::focusWidget() == text);
        QTRY_COMPARE(focusName(), QStringLiteral("部署文档"));
        // Announced as the link, once the window is back.
        QTRY_VERIFY(!recorder.focusEvents().isEmpty());
        QCOMPARE(recorder.focusEvents().last().name, QStringLiteral("部署文档"));
        QCOMPARE(recorder.focusEvents().last().role, QAccessible::Link);
        QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
        QTRY_COMPARE(focusName(), QStringLiteral("发布说明"));
    }

    // While a link's preview is open over the main window (its palette tinted by the root view,
    // the window no longer active), the reply holding the link stays drawn where the sheet leaves
    // it in view: the window's real pixels there are those from before the sheet opened.
    void linkPreviewLeavesTheReplyDrawn_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void linkPreviewLeavesTheReplyDrawn()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        QVERIFY(openThread(linksTurns()));
        Diagnostics diagnostics(m_dir.filePath(QStringLiteral("consent.ini")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics.setEnabled(false);
        MainWindow window(store, &diagnostics, typography.get());
        window.resize(1240, 940);
        QVERIFY(realDesktop::activate(&window));
        ChatView *chat = nullptr;
        QTRY_VERIFY((chat = window.findChild<ChatView *>()) && chat->isVisible() &&
                    chat->transcript()->rowWidget("p:a"));
        settle();
        auto *text = chat->transcript()->rowWidget("p:a")->findChild<MarkdownDocumentView *>();
        QVERIFY(text);
        chat->composer()->editor()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 40 && focusName() != QStringLiteral("监控面板"); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
        }
        QCOMPARE(focusName(), QStringLiteral("监控面板"));
        QCOMPARE(text->focusedTarget(), 5);

        // The reply as the window shows it, within the transcript.
        QWidget *port = chat->transcript()->viewport();
        const QRect reply = QRect(text->mapTo(&window, QPoint(0, 0)), text->size()) &
                            QRect(port->mapTo(&window, QPoint(0, 0)), port->size());
        const QRgb background = Theme::textBackground(text->palette()).rgb();
        const auto grab = [&window] { return window.screen()->grabWindow(window.winId()).toImage(); };
        QImage before;
        QTRY_VERIFY((before = grab(), inkIn(before, reply, background).size() > 2000));

        // The text is painted again once the window has lost the keyboard to the sheet.
        PaintCounts paints;
        text->installEventFilter(&paints);
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QTRY_VERIFY(chat->referenceSheet() && chat->referenceSheet()->isVisible() &&
                    QApplication::activeWindow() == chat->referenceSheet() && !text->hasFocus());
        QTRY_VERIFY(paints.count.value(text) > 0);
        settle();
        // What of the reply the sheet (with its frame) leaves in view: the text there is drawn.
        const QRect sheet =
            chat->referenceSheet()->frameGeometry().translated(-window.mapToGlobal(QPoint(0, 0)));
        const QRegion shown = QRegion(reply) - QRegion(sheet.adjusted(-4, -4, 4, 4));
        const QList<QPoint> ink = inkIn(before, shown, background);
        QVERIFY2(ink.size() > 200,
                 qPrintable(
                     QStringLiteral("too little of the reply beside the sheet: %1 pixels").arg(ink.size())));
        const QImage during = grab();
        qsizetype kept = 0;
        for (const QPoint &at : ink)
            kept += during.pixel(at) == before.pixel(at);
        QVERIFY2(
            kept >= ink.size() * 95 / 100,
            qPrintable(QStringLiteral("%1 of %2 pixels of the reply still drawn").arg(kept).arg(ink.size())));
        text->removeEventFilter(&paints);
        QVERIFY(realDesktop::press({QStringLiteral("Escape")}));
        QTRY_VERIFY(!chat->referenceSheet());
    }

    // Return on 停止任务 hands the keyboard to the composer's text field, and only it is announced.
    void stopGivesTheComposerTheFocus()
    {
        QVERIFY(openThread(partsTurns(), QJsonObject{{"status", "active"}, {"activeTurnId", "p"}}));
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        QAbstractButton *stop = nullptr;
        QTRY_VERIFY((stop = chat.composer()->findChild<QAbstractButton *>(QStringLiteral("stop"))) &&
                    stop->isVisible() && stop->isEnabled());
        stop->setFocus(Qt::TabFocusReason);
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QTRY_COMPARE(harness->service->messages("interrupt").size(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat.composer()->editor()));
        QVERIFY2(recorder.focusEvents().size() == 1,
                 qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
        QCOMPARE(recorder.focusEvents().first().object.data(),
                 static_cast<QObject *>(chat.composer()->editor()));
    }

    // What never had the focus is never announced: 聊天 while a wrong PIN is checked, the
    // window's focus while the menu bar goes from one menu to the next.
    void wrongPinAnnouncesOnlyTheField()
    {
        harness->access->setUnlocked("d1", false);
        store = harness->makeStore();
        QVERIFY(harness->signIn(store, {}));
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        QLineEdit *pin = nullptr;
        QTRY_VERIFY((pin = view.findChild<QLineEdit *>(QStringLiteral("pin.field"))) && pin->isVisible() &&
                    pin->isEnabled());
        auto *unlock = view.findChild<PinUnlockView *>();
        QVERIFY(unlock);
        pin->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(pin, QStringLiteral("9999"));
        QTest::keyClick(pin, Qt::Key_Tab);
        QAbstractButton *button = buttonNamed(unlock, QStringLiteral("解锁"));
        QVERIFY(button && button->hasFocus());
        AccessibilityRecorder recorder;
        QTest::keyClick(button, Qt::Key_Return);
        QTRY_VERIFY(!unlock->working() && !unlock->error().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pin));
        settle();
        for (const AccessibilityRecorder::Event &event : recorder.focusEvents())
            QVERIFY2(event.object.data() == pin || event.object.data() == button,
                     qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
    }

    // The first screens: saving the consent choice announces the account field, and nothing
    // on the way; a start that opens a saved session or the preview announces nothing of the
    // login form, which takes the keyboard only once it is usable.
    void consentAnnouncesOnlyTheAccountField()
    {
        store = harness->makeStore();
        Diagnostics diagnostics(m_dir.filePath(QStringLiteral("first-start.ini")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        MainWindow window(store, &diagnostics, typography.get());
        QVERIFY(window.rootView()->gate()->consentView());
        QVERIFY(realDesktop::activate(&window));
        QPushButton *confirm = window.rootView()->gate()->consentView()->confirmButton();
        QTRY_VERIFY(confirm->hasFocus());
        settle();
        AccessibilityRecorder recorder;
        QTest::keyClick(confirm, Qt::Key_Return);
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(login->nameField()));
        settle();
        QVERIFY2(recorder.focusEvents().size() == 1 &&
                     recorder.focusEvents().first().object.data() == login->nameField(),
                 qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
    }

    void startAnnouncesOnlyThePageItOpens_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing saved") << QStringList() << false << false;
        QTest::newRow("preview") << QStringList{QStringLiteral("--demo")} << false << true;
        QTest::newRow("saved session") << QStringList() << true << true;
    }
    void startAnnouncesOnlyThePageItOpens()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, saved);
        QFETCH(bool, opens);
        if (saved) {
            // An earlier run left its session in the keychain.
            Store *earlier = harness->makeStore(true);
            QVERIFY(harness->logIn(earlier));
            delete earlier;
            QTRY_COMPARE(harness->service->openConnections(), 0);
        }
        store = harness->makeStore(true);
        Diagnostics diagnostics(m_dir.filePath(QStringLiteral("consent.ini")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics.setEnabled(false);
        MainWindow window(store, &diagnostics, typography.get());
        LaunchChoice::Launcher launcher(store, arguments, std::nullopt);
        window.rootView()->awaitLaunch(&launcher);
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::activate(&window));
        settle();
        launcher.start();
        QTRY_VERIFY_WITH_TIMEOUT(!window.rootView()->launching(), 30000);
        if (opens) {
            QTRY_VERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
            // The keyboard is in the workspace, on its first stop as after a sign-in.
            QTRY_VERIFY(QApplication::focusWidget() &&
                        window.rootView()->page()->isAncestorOf(QApplication::focusWidget()));
        } else {
            auto *login = qobject_cast<LoginView *>(window.rootView()->page());
            QVERIFY(login);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(login->nameField()));
        }
        settle();
        const QString seen = recorder.focusNames().join(QStringLiteral(" | "));
        for (const AccessibilityRecorder::Event &event : recorder.focusEvents()) {
            // A login page replaced by the workspace is gone by now, with what it held.
            auto *widget = qobject_cast<QWidget *>(event.object.data());
            QVERIFY2(widget, qPrintable(seen));
            for (QWidget *w = widget; opens && w; w = w->parentWidget())
                QVERIFY2(!qobject_cast<LoginView *>(w), qPrintable(seen));
        }
        QVERIFY2(recorder.focusEvents().size() == 1 &&
                     recorder.focusEvents().first().object.data() == QApplication::focusWidget(),
                 qPrintable(seen));
        if (saved) {
            // Nothing is left in the keychain for the suites after this one.
            QSignalSpy out(store, &Store::loggedOut);
            store->logout();
            QTRY_VERIFY(!out.isEmpty());
        }
    }

    void menuBarAnnouncesNoWindowFocusBetweenMenus()
    {
        store = harness->makeStore();
        Diagnostics diagnostics(m_dir.filePath(QStringLiteral("consent.ini")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics.setEnabled(false);
        QVERIFY(harness->signIn(store, {}));
        MainWindow window(store, &diagnostics, typography.get());
        QVERIFY(realDesktop::activate(&window));
        QTRY_VERIFY(QApplication::focusWidget());
        QWidget *underneath = QApplication::focusWidget();
        AccessibilityRecorder recorder;
        QTest::keyClick(underneath, Qt::Key_F10);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QMenu *first = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QTest::keyClick(first, Qt::Key_Right);
        QTRY_VERIFY(QApplication::activePopupWidget() && QApplication::activePopupWidget() != first);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
        settle();
        for (const AccessibilityRecorder::Event &event : recorder.focusEvents()) {
            auto *widget = qobject_cast<QWidget *>(event.object.data());
            QVERIFY2(!widget || widget->window()->windowType() == Qt::Popup ||
                         qobject_cast<QMenuBar *>(widget),
                     qPrintable(recorder.focusNames().join(QStringLiteral(" | "))));
        }
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
};

QTEST_MAIN(TestDesktopFocus)
#include "tst_desktopfocus.moc"
