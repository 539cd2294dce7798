// Themes on screen. (1) Dragging the brightness slider across its range over a 2560 × 1600
// wallpaper in a 1460 × 900 detail column: GUI time per step (store setter and a full repaint),
// median and worst; goal median ≤ 4 ms, worst ≤ 16 ms. The same for a signed-in workspace window
// of 1460 × 900, where the wallpaper lies under both columns and the sidebar and the
// conversation screen repaint over it, for the brightness and the transparency slider. (2) The
// gallery's first page of 24 cards, from opening to the first paint with every thumbnail shown,
// thumbnails served by the local test service; goal ≤ 100 ms.

#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeStore.h"
#include "appearance/views/ThemeBackground.h"
#include "appearance/views/ThemeCard.h"
#include "appearance/views/ThemeGallery.h"
#include "relay/Relay.h"
#include "support/FakeService.h"
#include "support/FakeThemes.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"
#include "ui/Theme.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

void wait(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void print(const char *name, QList<double> values, const char *goal)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-34s median %7.2f ms   worst %7.2f ms   (%s)\n", name, values[values.size() / 2],
                values.last(), goal);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvane-bench"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    Theme::apply(app, Theme::Scheme::Light);
    QTemporaryDir root;

    FakeService service;
    service.listen();
    FakeThemes themes(service);
    service.serve(QStringLiteral("/themes/pictures/theme-1.png"),
                  FakeService::HttpReply::bytes(FakeThemes::picture(QSize(2560, 1600), QColor(30, 80, 140),
                                                                    QColor(220, 160, 90), "jpeg")));
    Relay relay(service.origin(), true, false);
    ThemeStore store(&relay, std::make_unique<ThemeLibrary>(root.path() + QStringLiteral("/library")));
    store.setApplicationActive([] { return true; });
    auto applied = probe(store.apply(QStringLiteral("theme-1")));
    wait([&] { return applied->done; });
    if (store.image().size() != QSize(2560, 1600))
        qFatal("wallpaper not applied: %s", qPrintable(store.status()));

    std::printf("themes on screen\n");
    {
        ThemeBackground background(&store);
        background.resize(1460, 900);
        background.show();
        QCoreApplication::processEvents();
        background.repaint(); // the one scale of the picture to this size
        QList<double> steps;
        QElapsedTimer clock;
        for (int pass = 0; pass < 3; ++pass) {
            for (int value = 30; value <= 120; ++value) {
                clock.start();
                store.setBrightness(pass % 2 ? 150 - value : value);
                background.repaint();
                steps.append(clock.nsecsElapsed() / 1e6);
            }
        }
        print("brightness step (setter + repaint)", steps, "goal median <= 4, worst <= 16");
        // The same steps painted into an image of the window's size: the widget's own cost,
        // without the offscreen platform's copy of the whole window per repaint.
        QImage target(background.size(), QImage::Format_ARGB32_Premultiplied);
        QList<double> painted;
        for (int value = 30; value <= 120; ++value) {
            clock.start();
            store.setBrightness(value);
            background.render(&target);
            painted.append(clock.nsecsElapsed() / 1e6);
        }
        print("brightness step (setter + paint)", painted, "goal median <= 4, worst <= 16");
    }
    {
        // A signed-in window on a test account with the same wallpaper applied to its own store.
        StoreHarness harness;
        FakeThemes windowThemes(*harness.service);
        windowThemes.servePicture(
            QStringLiteral("/themes/pictures/theme-1.png"),
            FakeThemes::picture(QSize(2560, 1600), QColor(30, 80, 140), QColor(220, 160, 90), "jpeg"));
        Store *signedIn = harness.readyStore();
        if (!signedIn)
            qFatal("sign-in failed");
        WorkspaceView view(signedIn);
        view.resize(1460, 900);
        view.show();
        auto shown = probe(view.themes()->apply(QStringLiteral("theme-1")));
        wait([&] { return shown->done; });
        if (view.themes()->image().size() != QSize(2560, 1600))
            qFatal("window wallpaper not applied: %s", qPrintable(view.themes()->status()));
        QCoreApplication::processEvents();
        view.repaint();
        QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer clock;
        QList<double> brightness, transparency, painted;
        for (int pass = 0; pass < 3; ++pass) {
            for (int value = 30; value <= 120; ++value) {
                clock.start();
                view.themes()->setBrightness(pass % 2 ? 150 - value : value);
                view.repaint();
                brightness.append(clock.nsecsElapsed() / 1e6);
            }
            for (int value = 0; value <= 85; ++value) {
                clock.start();
                view.themes()->setTransparency(pass % 2 ? 85 - value : value);
                view.repaint();
                transparency.append(clock.nsecsElapsed() / 1e6);
            }
        }
        for (int value = 30; value <= 120; ++value) {
            clock.start();
            view.themes()->setBrightness(value);
            view.render(&target);
            painted.append(clock.nsecsElapsed() / 1e6);
        }
        QList<double> plain;
        {
            auto back = probe(view.themes()->apply(QStringLiteral("default")));
            wait([&] { return back->done; });
            for (int value = 30; value <= 120; ++value) {
                clock.start();
                view.themes()->setBrightness(value);
                view.render(&target);
                plain.append(clock.nsecsElapsed() / 1e6);
            }
        }
        print("window without picture (paint)", plain, "for comparison");
        print("window brightness (setter+repaint)", brightness, "goal median <= 4, worst <= 16");
        print("window transparency (setter+rep.)", transparency, "goal median <= 4, worst <= 16");
        print("window brightness (setter + paint)", painted, "goal median <= 4, worst <= 16");
    }
    {
        QList<double> opens, listed;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer clock;
            clock.start();
            ThemeGallery gallery(&store);
            gallery.show();
            wait([&] { return gallery.cards().size() == 24; });
            listed.append(clock.nsecsElapsed() / 1e6);
            wait([&] {
                const QList<ThemeCard *> cards = gallery.cards();
                return cards.size() == 24 && std::all_of(cards.begin(), cards.end(), [](ThemeCard *card) {
                           return card->hasThumbnail();
                       });
            });
            gallery.repaint();
            opens.append(clock.nsecsElapsed() / 1e6);
        }
        print("gallery page of 24 listed", listed, "no goal: the three requests of a load");
        print("gallery page of 24 to painted", opens, "goal <= 100");
    }
    return 0;
}
