#pragma once
// The application object: builds, once, the relay for the service origin fixed at build time,
// the store with the default draft repository, the main window and the system-activity
// reactions, then runs the launch choice when the window first shows. It ties the update
// controller to the window: "检查更新…" follows its can-check state, the updater's window
// (built when a flow first asks to be shown) follows its flows, and every open sheet closes
// before it relaunches the application. It starts the process's colour scheme
// (AppearanceController) before the window, so every window follows the desktop. After the first
// paint, and whenever the store has been quiet for a while after a change, it gives the memory
// that work left resident back to the system (residentMemory::release).
//
// The origin is https; an origin http://127.0.0.1:PORT (a local test service) gives a relay in
// testing mode that still keeps its session in the keychain.

#include <QObject>
#include <QUrl>
#include <memory>

class AppUpdates;
class MainWindow;
class UpdateWindow;
class Relay;
class Store;
class SystemActivity;
class QTimer;

class OrvaneApp : public QObject
{
    Q_OBJECT

public:
    // `updates` is the process's update controller (AppUpdates::shared() when none is given);
    // `origin` the service's (the one built in unless a benchmark names its test service).
    explicit OrvaneApp(AppUpdates *updates = nullptr, const QUrl &origin = serviceOrigin());
    ~OrvaneApp() override;

    static QUrl serviceOrigin();
    // True for http://127.0.0.1:PORT: the relay runs in testing mode against a local service.
    static bool isLocalTestingOrigin(const QUrl &origin);
    // The relay for `origin`, persisting its session in the keychain in either mode.
    static Relay *makeRelay(const QUrl &origin);

    Store *store() const { return m_store; }
    MainWindow *window() const { return m_window.get(); }
    // The updater's window: null until a flow first asks to be shown, then kept.
    UpdateWindow *updateWindow() const { return m_updateWindow.get(); }

    // Shows the window; the launch choice runs once it is on screen.
    void show();

private:
    Store *m_store;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<UpdateWindow> m_updateWindow;
    SystemActivity *m_activity;
    QTimer *m_quiet; // runs out once the store has been quiet for a while after a change
};
