// The themes in the workspace window: the saved theme comes back when the window opens and lies
// behind both columns, the sidebar lets the wallpaper through by the interface transparency, the
// account menu's "themes" action opens the gallery with the window's own theme store, and every
// window (the login window included, from the application's start) follows the desktop's
// light/dark switch. Screens are written to /tmp/themes-workspace-*.png.
#include "appearance/ThemeStore.h"
#include "appearance/views/ThemeBackground.h"
#include "appearance/views/ThemeGallery.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "relay/Diagnostics.h"
#include "store/Store.h"
#include "support/DesktopPortal.h"
#include "support/FakeThemes.h"
#include "support/Harnesses.h"
#include "support/TaskProbe.h"
#include "ui/Theme.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"
#include "workspace/RootView.h"
#include "workspace/Sheet.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QtTest>

// A signed-in account whose service also serves the themes, and its workspace window
// (1460 × 900). User settings written between construction and open() are what the window reads.
struct ThemedWindow
{
    ManagementHarness harness;
    FakeThemes themes{*harness.service};
    std::unique_ptr<WorkspaceView> view;

    bool open()
    {
        Store *store = harness.readyStore();
        if (!store)
            return false;
        view = std::make_unique<WorkspaceView>(store);
        view->resize(1460, 900);
        view->show();
        return true;
    }
};

class TestThemeWorkspace : public QObject
{
    Q_OBJECT

    static bool isDark(const QWidget *widget)
    {
        return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
    }
    // A point of the sidebar below its rows, in the workspace's coordinates.
    static QPoint sidebarCorner(WorkspaceView &view)
    {
        SidebarView *sidebar = view.sidebar();
        return sidebar->mapTo(&view, QPoint(sidebar->width() - 12, sidebar->height() - 12));
    }

private Q_SLOTS:
    // The application starts following the desktop before any workspace exists: the login
    // window switches with it. Runs first, while no window of this process has started the
    // follower.
    void loginWindowFollowsTheDesktop()
    {
        DesktopPortal portal;
        if (!portal.available())
            QSKIP("no session bus (run under scripts/with-keyring.sh)");
        StoreHarness settings;                   // private user defaults for the application's shared parts
        Diagnostics::shared().setEnabled(false); // past the consent page, to the login form
        OrvaneApp app;
        app.window()->show();
        auto *login = qobject_cast<LoginView *>(app.window()->rootView()->page());
        QVERIFY(login);
        QTRY_VERIFY(login->isVisible());
        portal.setDark(true);
        QTRY_VERIFY(isDark(login) && isDark(app.window()));
        QCoreApplication::processEvents();
        app.window()->grab().save(QStringLiteral("/tmp/themes-workspace-login-desktop-dark.png"));
        portal.setDark(false);
        QTRY_VERIFY(!isDark(login) && !isDark(app.window()));
    }

    void savedThemeBehindTheDetailColumn()
    {
        ThemedWindow window;
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-3"));
        QSettings().setValue(QStringLiteral("themeTransparency"), 85);
        QVERIFY(window.open());
        WorkspaceView &view = *window.view;
        QTRY_COMPARE(view.themes()->current(), QStringLiteral("theme-3"));
        QVERIFY(!view.themes()->image().isNull());
        // theme-3 is a dark picture: the window turns dark with it.
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Dark);
        QVERIFY(view.findChild<ThemeBackground *>());
        QCoreApplication::processEvents();
        view.grab().save(QStringLiteral("/tmp/themes-workspace-dark.png"));

        view.openSheet(*sheets::fromAction(QStringLiteral("themes")));
        auto *gallery = qobject_cast<ThemeGallery *>(view.sheetDialog());
        QVERIFY(gallery);
        QTRY_COMPARE(gallery->cards().size(), 24);
        gallery->button(QStringLiteral("恢复原始外观"))->click();
        QTRY_VERIFY(view.themes()->image().isNull());
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("default"));
        gallery->close();
    }

    void sidebarOpacity_data()
    {
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<double>("opacity");
        QTest::newRow("no picture") << false << 75.0 << 1.0;
        QTest::newRow("no picture, most transparent") << false << 85.0 << 1.0;
        QTest::newRow("picture, default") << true << 75.0 << 0.25;
        QTest::newRow("picture, opaque") << true << 0.0 << 1.0;
        QTest::newRow("picture, most transparent") << true << 85.0 << 0.15;
        QTest::newRow("picture, beyond the slider") << true << 140.0 << 0.0;
        QTest::newRow("picture, below the slider") << true << -20.0 << 1.0;
    }
    void sidebarOpacity()
    {
        QFETCH(bool, wallpaper);
        QFETCH(double, transparency);
        QFETCH(double, opacity);
        QVERIFY(std::abs(WorkspaceView::sidebarOpacity(wallpaper, transparency) - opacity) < 1e-9);
    }

    // The sidebar over a light and a dark wallpaper at both ends of the sliders: opaque at
    // transparency 0 and without a picture, the picture showing through at 85.
    void sidebarOverTheWallpaper_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light 30/0") << QStringLiteral("theme-1") << 30.0 << 0.0 << false;
        QTest::newRow("light 120/85") << QStringLiteral("theme-1") << 120.0 << 85.0 << false;
        QTest::newRow("dark 30/0") << QStringLiteral("theme-3") << 30.0 << 0.0 << true;
        QTest::newRow("dark 120/85") << QStringLiteral("theme-3") << 120.0 << 85.0 << true;
    }
    void sidebarOverTheWallpaper()
    {
        QFETCH(QString, theme);
        QFETCH(double, brightness);
        QFETCH(double, transparency);
        QFETCH(bool, dark);
        ThemedWindow window;
        QVERIFY(window.open());
        WorkspaceView &view = *window.view;
        QCoreApplication::processEvents();
        // The sidebar's pixel and its opaque colour, once the palette has settled.
        const auto sidebarPixel = [&view] {
            QCoreApplication::processEvents();
            const QImage shot = view.grab().toImage();
            return std::pair(shot.pixelColor(sidebarCorner(view)).rgb(),
                             Theme::controlBackground(view.sidebar()->palette()).rgb());
        };
        const auto opaque = [](std::pair<QRgb, QRgb> shown) { return shown.first == shown.second; };
        QVERIFY(opaque(sidebarPixel()));

        ThemeStore *wallpapers = view.themes();
        auto applied = probe(wallpapers->apply(theme));
        QTRY_VERIFY(applied->done);
        QVERIFY(!wallpapers->image().isNull());
        QTRY_COMPARE(Theme::current(), dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        wallpapers->setBrightness(brightness);
        wallpapers->setTransparency(transparency);
        QCOMPARE(opaque(sidebarPixel()), transparency == 0);
        QCoreApplication::processEvents();
        view.grab().save(QStringLiteral("/tmp/themes-workspace-%1-%2-%3.png")
                             .arg(int(brightness))
                             .arg(int(transparency))
                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));

        // Back to the default appearance: opaque again, whatever the slider says.
        auto restored = probe(wallpapers->apply(QStringLiteral("default")));
        QTRY_VERIFY(restored->done);
        QVERIFY(wallpapers->image().isNull());
        QVERIFY(opaque(sidebarPixel()));
    }

    // The transcript paints the plain colour under it itself while no picture shows through
    // (none applied, or the transparency at 0), and leaves the wallpaper showing otherwise.
    void transcriptBackdropFollowsTheWallpaper()
    {
        ThemedWindow window;
        QVERIFY(window.open());
        WorkspaceView &view = *window.view;
        auto *transcript = view.findChild<TranscriptView *>(QStringLiteral("transcript"));
        auto *wallpaper = view.findChild<ThemeBackground *>();
        QVERIFY(transcript && wallpaper);
        QTRY_COMPARE(transcript->backdrop(), Theme::textBackground(wallpaper->palette()));

        ThemeStore *wallpapers = view.themes();
        auto applied = probe(wallpapers->apply(QStringLiteral("theme-3")));
        QTRY_VERIFY(applied->done);
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Dark);
        wallpapers->setTransparency(60);
        QVERIFY(!transcript->backdrop().isValid());
        wallpapers->setTransparency(0);
        QVERIFY(transcript->backdrop().isValid());
        QCOMPARE(transcript->backdrop(), wallpaper->plainColour());
        // What the wallpaper paints is that colour, everywhere.
        QImage own(wallpaper->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::red);
        wallpaper->render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        QCOMPARE(own.pixelColor(own.width() / 2, own.height() / 2).rgb(), wallpaper->plainColour().rgb());
        QCOMPARE(own.pixelColor(own.width() - 1, own.height() - 1).rgb(), wallpaper->plainColour().rgb());

        auto restored = probe(wallpapers->apply(QStringLiteral("default")));
        QTRY_VERIFY(restored->done);
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Light);
        QTRY_COMPARE(transcript->backdrop(), Theme::textBackground(wallpaper->palette()));
    }

    // A slider step shows on screen, the sidebar included, with one paint of the sidebar: it
    // is repainted with the wallpaper under it, not once more on its own.
    void sliderStepRepaintsTheSidebarOnce()
    {
        ThemedWindow window;
        QVERIFY(window.open());
        WorkspaceView &view = *window.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ThemeStore *wallpapers = view.themes();
        auto applied = probe(wallpapers->apply(QStringLiteral("theme-1")));
        QTRY_VERIFY(applied->done);
        wallpapers->setTransparency(0);
        const auto shown = [&view] {
            QCoreApplication::processEvents();
            return view.screen()->grabWindow(view.winId()).toImage().pixelColor(sidebarCorner(view)).rgb();
        };
        const QRgb opaque = Theme::controlBackground(view.sidebar()->palette()).rgb();
        QTRY_COMPARE(shown(), opaque);

        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        view.sidebar()->installEventFilter(&counter);
        wallpapers->setTransparency(60);
        QVERIFY(shown() != opaque);
        QCOMPARE(counter.paints, 1);
    }

    // With a workspace window and its appearance sheet open, and no theme asking for a scheme.
    void workspaceAndSheetFollowTheDesktop()
    {
        DesktopPortal portal;
        if (!portal.available())
            QSKIP("no session bus (run under scripts/with-keyring.sh)");
        ThemedWindow window;
        QVERIFY(window.open());
        WorkspaceView &view = *window.view;
        view.openSheet(*sheets::fromAction(QStringLiteral("themes")));
        auto *gallery = qobject_cast<ThemeGallery *>(view.sheetDialog());
        QVERIFY(gallery);
        QTRY_COMPARE(gallery->cards().size(), 24);
        portal.setDark(true);
        QTRY_VERIFY(isDark(&view) && isDark(gallery) && isDark(view.sidebar()));
        portal.setDark(false);
        QTRY_VERIFY(!isDark(&view) && !isDark(gallery) && !isDark(view.sidebar()));
        gallery->close();
    }

    // A window closing with a dark theme hands the scheme back to the desktop.
    void closedWorkspaceHandsTheSchemeBack()
    {
        DesktopPortal portal;
        if (!portal.available())
            QSKIP("no session bus (run under scripts/with-keyring.sh)");
        ThemedWindow window;
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-3"));
        portal.setDark(false);
        QVERIFY(window.open());
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Dark);
        window.view.reset();
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Light);
    }
};

QTEST_MAIN(TestThemeWorkspace)
#include "tst_themeworkspace.moc"
