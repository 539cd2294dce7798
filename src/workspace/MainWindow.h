#pragma once
// The application's one window, "岚驿 AI": the root view and the menu commands. Each command's
// enabled state follows the store ("新建聊天" needs a writable selection and no busy store,
// "刷新会话" a connected relay) or the updater ("检查更新…" while it can check). The window
// opens where the last session closed it, never larger than the screen's free area. Closing it
// first writes the drafts; when one still cannot be written the window stays open once, with
// the failure in the notice, and the next close goes through.

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class Diagnostics;
class QAction;
class RootView;
class Store;
class TypographyPreferences;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{820, 580};
    static constexpr QSize defaultContentSize{1460, 900};

    MainWindow(Store *store, Diagnostics *diagnostics, TypographyPreferences *typography,
               QWidget *parent = nullptr);

    // Where the window's size and position are kept between starts (QSettings).
    static inline const QString geometryKey = QStringLiteral("window.geometry");
    // The content's minimum on a screen whose free area is `available`, below a menu bar
    // `menuHeight` high: the designed minimum, shrunk where the screen is smaller (a small
    // screen, a large scale factor) so that the window with its frame still fits the screen.
    static QSize fittedMinimum(const QSize &available, int menuHeight);
    // The window's first frame: `saved` (the last session's) when given, else the default size
    // centred; at least `minimum` (the window's own minimum) where the screen allows, and in
    // every case no larger than `available` and inside it.
    static QRect placement(const QRect &available, const std::optional<QRect> &saved,
                           const QSize &minimum = QSize());

    RootView *rootView() const { return m_root; }
    QAction *newChatAction() const { return m_newChat; }
    QAction *refreshAction() const { return m_refresh; }
    QAction *typographyAction() const { return m_typography; }
    QAction *checkUpdatesAction() const { return m_checkUpdates; }

    // The update controller's user-initiated check and its can-check state (none: disabled).
    void setUpdateCheck(std::function<void()> check);
    void setCanCheckUpdates(bool canCheck);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refreshCommands();
    void restorePlacement();

    Store *m_store;
    RootView *m_root;
    QAction *m_newChat;
    QAction *m_refresh;
    QAction *m_typography;
    QAction *m_checkUpdates;
    std::function<void()> m_updateCheck;
    bool m_canCheckUpdates = false;
    bool m_closeRefused = false; // the last close stayed open because a draft was not written
};
