#include "appearance/views/AppearanceController.h"

#include "appearance/DesktopScheme.h"
#include "appearance/ThemeStore.h"
#include "ui/Theme.h"

#include <QApplication>

AppearanceController::AppearanceController(DesktopScheme *desktop, QObject *parent)
    : QObject(parent), m_desktop(desktop)
{
    connect(desktop, &DesktopScheme::changed, this, &AppearanceController::update);
    update();
}

AppearanceController &AppearanceController::shared()
{
    static AppearanceController *controller = [] {
        // The platform's own palette at start is the best guess until the portal answers.
        const bool dark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
        auto *desktop = new DesktopScheme(dark, QDBusConnection::sessionBus(), qApp);
        return new AppearanceController(desktop, qApp);
    }();
    return *controller;
}

void AppearanceController::follow(ThemeStore *themes)
{
    if (m_themes)
        m_themes->disconnect(this);
    m_themes = themes;
    if (themes) {
        connect(themes, &ThemeStore::wallpaperChanged, this, &AppearanceController::update);
        // A window closing with its theme (a logout back to the login window) hands the choice
        // back to the desktop, once the window is gone: a palette switch sent into a window
        // still being torn down would reach half-destroyed widgets.
        connect(themes, &QObject::destroyed, this, &AppearanceController::update, Qt::QueuedConnection);
    }
    update();
}

void AppearanceController::update()
{
    std::optional<ThemeStore::Scheme> forced = m_themes ? m_themes->appearance() : std::nullopt;
    const bool dark = forced ? *forced == ThemeStore::Scheme::Dark : (m_desktop && m_desktop->dark());
    if (m_dark == dark)
        return;
    m_dark = dark;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        Theme::apply(*app, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
}
