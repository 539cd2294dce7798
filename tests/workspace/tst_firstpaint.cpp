#include "access/Crypto.h"
#include "model/Durations.h"
#include "support/Barrier.h"
#include "ui/ControlStyle.h"
#include "ui/Theme.h"
#include "workspace/FirstPaint.h"
#include "workspace/LaunchChoice.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QtTest>

// What the start puts off until its window has painted: the launch choice (whose restore reads
// the session item from the keychain) and the image format plugins, which the menu bar's overflow
// arrow would otherwise load while the window is built (and a search field's clear button once
// signed in); and what it never loads: OpenSSL's library, until the first cryptographic operation.
class TestFirstPaint : public QObject
{
    Q_OBJECT

    static bool mapped(const char *path)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains(path);
    }
    static bool imagePluginsMapped() { return mapped("/imageformats/"); }

    // Counts the window's paint events as they are delivered, and whether `started` held then.
    struct PaintWatch : QObject
    {
        std::function<bool()> started;
        int paints = 0;
        bool startedAtFirstPaint = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && paints++ == 0)
                startedAtFirstPaint = started();
            return false;
        }
    };

private Q_SLOTS:
    // First, while this process has read no image at all: neither a menu bar nor a search field
    // with a clear button reads its icon before it shows.
    void theMenuBarLoadsNoImagePlugin()
    {
        Theme::apply(*qApp, Theme::Scheme::Light); // the application's style, ControlStyle
        QVERIFY(qobject_cast<ControlStyle *>(QApplication::style()));
        QVERIFY(!imagePluginsMapped());
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("文件"));
        auto *search = new QLineEdit(&window);
        search->setClearButtonEnabled(true);
        window.setCentralWidget(search);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!imagePluginsMapped());

        // The arrow is still Fusion's, read when it is first drawn.
        const QIcon arrow = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        QVERIFY(!arrow.pixmap(QSize(16, 16)).isNull());
        QVERIFY(!QApplication::style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton).isNull());
        QImage drawn(16, 16, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        arrow.paint(&painter, drawn.rect());
        painter.end();
        bool anyInk = false;
        for (int y = 0; y < drawn.height() && !anyInk; ++y)
            for (int x = 0; x < drawn.width() && !anyInk; ++x)
                anyInk = qAlpha(drawn.pixel(x, y)) > 0;
        QVERIFY(anyInk);

        // Once there is text to clear, the search field's button shows Fusion's own icon.
        search->setText(QStringLiteral("搜索"));
        auto *clear = search->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
        QVERIFY(clear);
        const QImage shown = clear->icon().pixmap(QSize(16, 16)).toImage();
        QVERIFY(!shown.isNull());
        auto *style = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(style && style->baseStyle());
        QCOMPARE(
            shown,
            style->baseStyle()->standardIcon(QStyle::SP_LineEditClearButton).pixmap(QSize(16, 16)).toImage());
    }

    // OpenSSL's libcrypto is opened by the first cryptographic operation: neither the start nor
    // what follows its first paint (the launch choice) maps it.
    void theStartOpensNoCryptoLibrary()
    {
        QVERIFY(!mapped("/libcrypto.so"));
        {
            OrvaneApp orvane(nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
            bool painted = false;
            FirstPaint::after(orvane.window(), this, [&painted] { painted = true; });
            orvane.show();
            QTRY_VERIFY(painted);
            auto *launcher = orvane.findChild<LaunchChoice::Launcher *>();
            QVERIFY(launcher);
            QTRY_VERIFY(launcher->started());
            barrier::drain();
        }
        QVERIFY(!mapped("/libcrypto.so"));
        QCOMPARE(crypto::randomBytes(16).size(), 16);
        QVERIFY(mapped("/libcrypto.so"));
    }

    void runsOnceAfterTheFirstPaint()
    {
        QWidget window;
        window.resize(200, 100);
        int runs = 0;
        bool paintedBefore = false;
        PaintWatch watch;
        watch.started = [&runs] { return runs > 0; };
        window.installEventFilter(&watch);
        FirstPaint::after(&window, this, [&] {
            ++runs;
            paintedBefore = watch.paints > 0;
        });
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
        window.show();
        QTRY_COMPARE(runs, 1);
        QVERIFY(paintedBefore);
        QVERIFY(!watch.startedAtFirstPaint);
        window.repaint();
        window.hide();
        window.show();
        QTRY_VERIFY(watch.paints >= 2);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    void droppedWithItsContext()
    {
        QWidget window;
        int runs = 0;
        auto *context = new QObject;
        FirstPaint::after(&window, context, [&runs] { ++runs; });
        delete context;
        PaintWatch watch;
        watch.started = [] { return false; };
        window.installEventFilter(&watch);
        window.show();
        QTRY_VERIFY(watch.paints > 0);
        barrier::drain(); // what the paint put off has had its turn
        QCOMPARE(runs, 0);
    }

    // The launch choice (here: restoring the saved session) starts once the window has painted;
    // a window that is never painted starts it after a short wait all the same.
    void theLaunchWaitsForTheFirstPaint_data()
    {
        QTest::addColumn<bool>("onScreen");
        QTest::newRow("painted") << true;
        QTest::newRow("never painted") << false;
    }
    void theLaunchWaitsForTheFirstPaint()
    {
        QFETCH(bool, onScreen);
        // Painted: a fallback far beyond any paint, so only the paint can start the launch.
        durations::setScale(onScreen ? 100.0 : 0.01);
        const auto restoreScale = qScopeGuard([] { durations::setScale(1.0); });
        OrvaneApp orvane(nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
        orvane.window()->setUpdatesEnabled(onScreen); // a window not painted, as on another desktop
        PaintWatch watch;
        orvane.window()->installEventFilter(&watch);
        orvane.show();
        auto *launcher = orvane.findChild<LaunchChoice::Launcher *>();
        QVERIFY(launcher);
        watch.started = [launcher] { return launcher->started(); };
        QCOMPARE(launcher->branch(), LaunchChoice::Branch::Restore);
        QVERIFY(!launcher->started());
        QTRY_VERIFY(launcher->started());
        if (onScreen) {
            QVERIFY(watch.paints > 0);
            QVERIFY(!watch.startedAtFirstPaint);
        } else {
            QCOMPARE(watch.paints, 0);
        }
    }
};

QTEST_MAIN(TestFirstPaint)
#include "tst_firstpaint.moc"
