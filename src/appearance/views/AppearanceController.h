#pragma once
// The application's colour scheme: the light or dark palette that the applied theme asks for,
// or, when it asks for none, the desktop's own choice, followed live. Every switch goes through
// Theme::apply, so every open window and sheet gets the new palette. One per process, started
// with the application so the login window follows the desktop too; each workspace hands it its
// theme store. GUI thread only.

#include <QObject>
#include <QPointer>
#include <optional>

class DesktopScheme;
class ThemeStore;

class AppearanceController : public QObject
{
    Q_OBJECT

public:
    // Follows `desktop` (not owned); applies the resulting palette at once.
    explicit AppearanceController(DesktopScheme *desktop, QObject *parent = nullptr);

    // The process's controller, on the session bus, created on first use.
    static AppearanceController &shared();

    // The window whose theme decides the scheme (the last one handed over wins); once that
    // store is gone the desktop decides again.
    void follow(ThemeStore *themes);
    bool dark() const { return m_dark.value_or(false); }

private:
    void update();

    QPointer<DesktopScheme> m_desktop;
    QPointer<ThemeStore> m_themes;
    std::optional<bool> m_dark;
};
