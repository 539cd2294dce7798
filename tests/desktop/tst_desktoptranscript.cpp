#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/markdown/views/MarkdownDocumentView.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/AccessibilityRecorder.h"
#include "support/Barrier.h"
#include "support/FakeThreads.h"
#include "support/Harnesses.h"
#include "support/RealDesktop.h"
#include "support/TranscriptFixtures.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// Reading the transcript from the keyboard on a real X server with a window manager
// (scripts/with-desktop.sh), keys typed through the server and every accessibility event
// recorded: each move (Tab, Shift+Tab, the arrows, Escape, Home, End, F6) gives the focus once
// and screen readers hear one focus event, for what it reached.
class TestDesktopTranscript : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<ThreadsHarness> harness;
    Store *store = nullptr;

    // The part of the focus widget in focus: a link or button of a text, else -1 (the widget).
    static int focusedPart()
    {
        auto *text = qobject_cast<MarkdownDocumentView *>(QApplication::focusWidget());
        return text ? text->focusedTarget() : -1;
    }
    static QString describe(const AccessibilityRecorder &recorder)
    {
        return recorder.focusNames().join(QStringLiteral(" | "));
    }
    // The key has been handled: the one focus event it sent names what has the focus now.
    static bool announcedOnce(const AccessibilityRecorder &recorder)
    {
        const QList<AccessibilityRecorder::Event> focus = recorder.focusEvents();
        return focus.size() == 1 && focus.first().object.data() == QApplication::focusWidget() &&
               focus.first().child == focusedPart();
    }
    // A conversation screen on the thread, at its end, laid out.
    bool show(ChatView &chat, int height = 640)
    {
        chat.resize(860, height);
        if (!realDesktop::activate(&chat))
            return false;
        TranscriptView *transcript = chat.transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        return QTest::qWaitFor([transcript, bar] {
            return !transcript->tabStops().isEmpty() && bar->value() == bar->maximum();
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString failed = realDesktop::prepareSuite(QStringLiteral("desktoptranscript"));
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

    // Tab from the transcript through the screenshot thread, read at its end: each Tab sends
    // one focus event, for the stop it reached, down to the newest reply and past it. (At this
    // height the first message on screen is cut by the top edge.)
    void eachTabAnnouncesOneStop()
    {
        QVERIFY((store = harness->openTurns(TranscriptFixtures::screenshotTurns())));
        ChatView chat(store, typography.get());
        QVERIFY(show(chat, 800));
        TranscriptView *transcript = chat.transcript();
        transcript->setFocus(Qt::OtherFocusReason);
        barrier::drain();
        bool newest = false;
        for (int i = 0; i < 60; ++i) {
            AccessibilityRecorder recorder;
            QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
            QTRY_VERIFY(!recorder.focusEvents().isEmpty());
            barrier::drain();
            QWidget *focus = QApplication::focusWidget();
            if (focus == transcript->timeline()) {
                // Past the rows: the timeline, on its marker.
                QVERIFY2(recorder.focusEvents().size() == 1 &&
                             recorder.focusEvents().first().object == focus &&
                             recorder.focusEvents().first().child >= 0,
                         qPrintable(describe(recorder)));
                break;
            }
            QVERIFY2(announcedOnce(recorder), qPrintable(describe(recorder)));
            QVERIFY(transcript->viewport()->isAncestorOf(focus));
            if (QWidget *row = transcript->rowWidget("s3:a"); row && row->isAncestorOf(focus))
                newest = true;
        }
        QVERIFY(newest);
    }

    // In a long reply full of links: Tab from the transcript comes in at a link on screen, and
    // every key that leaves the reply sends one focus event, for what it reached.
    void eachKeyAnnouncesWhatItReaches_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reaches");
        QTest::newRow("Tab") << QStringLiteral("Tab") << QStringLiteral("link");
        QTest::newRow("Shift+Tab") << QStringLiteral("shift+Tab") << QStringLiteral("link");
        QTest::newRow("Up") << QStringLiteral("Up") << QStringLiteral("previous");
        QTest::newRow("Escape") << QStringLiteral("Escape") << QStringLiteral("reply");
        QTest::newRow("End") << QStringLiteral("End") << QStringLiteral("reply");
        QTest::newRow("Ctrl+End") << QStringLiteral("ctrl+End") << QStringLiteral("reply");
        QTest::newRow("Home") << QStringLiteral("Home") << QStringLiteral("first");
        QTest::newRow("F6") << QStringLiteral("F6") << QStringLiteral("composer");
        QTest::newRow("Shift+F6") << QStringLiteral("shift+F6") << QStringLiteral("before");
    }
    void eachKeyAnnouncesWhatItReaches()
    {
        QFETCH(QString, key);
        QFETCH(QString, reaches);
        QVERIFY((store = harness->openTurns(TranscriptFixtures::longReplyTurns(60))));
        ChatView chat(store, typography.get());
        QVERIFY(show(chat));
        TranscriptView *transcript = chat.transcript();
        auto *reply = transcript->rowWidget("l:a")->findChild<NativeMarkdown *>();
        QVERIFY(reply);
        transcript->setFocus(Qt::OtherFocusReason);
        barrier::drain();
        {
            // In at a link on screen, then on to the next.
            AccessibilityRecorder recorder;
            QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
            QTRY_VERIFY(!recorder.focusEvents().isEmpty());
            barrier::drain();
            QVERIFY2(announcedOnce(recorder), qPrintable(describe(recorder)));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(reply));
            QVERIFY(reply->focusedTarget() >= 0);
            QCOMPARE(recorder.focusEvents().first().role, QAccessible::Link);
            recorder.clear();
            QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
            QTRY_VERIFY(!recorder.focusEvents().isEmpty());
            barrier::drain();
            QVERIFY2(announcedOnce(recorder), qPrintable(describe(recorder)));
        }
        const int from = reply->focusedTarget();
        QVERIFY(from > 0);
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::press({key}));
        QTRY_VERIFY(!recorder.focusEvents().isEmpty());
        barrier::drain();
        QVERIFY2(announcedOnce(recorder), qPrintable(describe(recorder)));
        QWidget *focus = QApplication::focusWidget();
        const bool inside = focus == transcript || transcript->isAncestorOf(focus);
        if (reaches == QStringLiteral("link")) {
            QCOMPARE(focus, static_cast<QWidget *>(reply));
            QCOMPARE(reply->focusedTarget(), from + (key == QStringLiteral("Tab") ? 1 : -1));
            QCOMPARE(recorder.focusEvents().first().role, QAccessible::Link);
        } else if (reaches == QStringLiteral("previous")) {
            QVERIFY(transcript->rowWidget("l:u")->isAncestorOf(focus));
        } else if (reaches == QStringLiteral("reply")) {
            QCOMPARE(focus, static_cast<QWidget *>(reply));
            QCOMPARE(reply->focusedTarget(), -1);
        } else if (reaches == QStringLiteral("first")) {
            QCOMPARE(transcript->verticalScrollBar()->value(), 0);
            QVERIFY(inside && focus != transcript);
        } else if (reaches == QStringLiteral("composer")) {
            QVERIFY(!inside && chat.composer()->isAncestorOf(focus));
        } else {
            QVERIFY(!inside);
        }
    }

    // Switching to dark and back, the focus stays on a reply's "复制" and nothing else is
    // announced.
    void paletteSwitchKeepsTheFocusOnTheButton()
    {
        const QJsonArray items{
            QJsonObject{{"id", "u"}, {"type", "userMessage"}, {"text", "怎么跑测试？"}},
            QJsonObject{{"id", "a"}, {"type", "agentMessage"}, {"text", "```bash\nmake test\n```"}}};
        QVERIFY((store = harness->openTurns({QJsonObject{{"id", "p"}, {"items", items}}})));
        ChatView chat(store, typography.get());
        QVERIFY(show(chat));
        TranscriptView *transcript = chat.transcript();
        transcript->setFocus(Qt::OtherFocusReason);
        barrier::drain();
        for (int i = 0; i < 10 && focusedPart() < 0; ++i)
            QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
        auto *text = qobject_cast<MarkdownDocumentView *>(QApplication::focusWidget());
        QVERIFY(text && text->focusedTarget() >= 0);
        QCOMPARE(text->targetName(text->targets()[text->focusedTarget()]), QStringLiteral("复制"));
        for (const Theme::Scheme scheme : {Theme::Scheme::Dark, Theme::Scheme::Light}) {
            AccessibilityRecorder recorder;
            Theme::apply(*qApp, scheme);
            barrier::drain();
            text = qobject_cast<MarkdownDocumentView *>(QApplication::focusWidget());
            QVERIFY(text && transcript->rowWidget("p:a")->isAncestorOf(text) && text->focusedTarget() >= 0);
            QCOMPARE(text->targetName(text->targets()[text->focusedTarget()]), QStringLiteral("复制"));
            for (const AccessibilityRecorder::Event &event : recorder.focusEvents())
                QVERIFY2(event.object.data() == text && event.child == text->focusedTarget(),
                         qPrintable(describe(recorder)));
        }
    }
};

QTEST_MAIN(TestDesktopTranscript)
#include "tst_desktoptranscript.moc"
