#pragma once
// The signed-in main window content: the navigation rail, the sidebar thread browser beside
// the detail column (the PIN unlock view of a locked computer, else the conversation screen), and the
// toolbar with back and forward visits, title, running indicator, thread menu and refresh. Both
// columns lie over the theme's wallpaper; the sidebar's background lets it through by the
// interface transparency.
// It opens every sheet through its router, keeps the back/forward history of opened threads,
// owns the usage model and refreshes it while its scope lasts, and clears its view state when
// the store's security revision changes.

#include "model/Conversation.h"
#include "workspace/Sheet.h"
#include "workspace/SheetRouter.h"
#include "workspace/ThreadEdit.h"
#include "workspace/ThreadEditView.h"
#include "workspace/VisitHistory.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class ChatView;
class NavigationRail;
class QDialog;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class SidebarView;
class Store;
class ThemeBackground;
class ThemeStore;
class UsageMenuModel;

class WorkspaceView : public QWidget
{
    Q_OBJECT

public:
    // The application's name: the toolbar's title while nothing is open, the window's title and
    // the display name.
    static inline const QString appName = QStringLiteral("岚驿 AI");

    explicit WorkspaceView(Store *store, QWidget *parent = nullptr);
    ~WorkspaceView() override;

    // The threads of the selected agent matching the sidebar's search, and the project groups.
    QList<Conversation> filtered() const;
    QStringList groups() const;

    void recordVisit();
    void navigate(int steps);
    const VisitHistory &visits() const { return m_visits; }

    // The open sheet, if any. Opening one closes the one before; a sheet without a screen
    // opens nothing.
    std::optional<Sheet> sheet() const { return m_sheetOpen; }
    void openSheet(Sheet sheet);
    QDialog *sheetDialog() const { return m_sheet; }
    // The screens the sheets open; a caller may register more before opening them.
    SheetRouter &router() { return m_router; }
    // The window's one theme store: the wallpaper of the detail column and the appearance sheet.
    ThemeStore *themes() const { return m_themes; }
    ThreadEditView *editPanel() const { return m_editPanel; }
    void edit(const ThreadEdit &request);
    // Starts binding a new computer: the sheet opens with the code once one arrived.
    void pair();
    QString pairCode() const { return m_pairCode; }

    NavigationRail *rail() const { return m_rail; }
    SidebarView *sidebar() const { return m_sidebar; }
    UsageMenuModel *usage() const { return m_usage; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }
    QToolButton *threadMenuButton() const { return m_threadMenu; }
    QToolButton *refreshButton() const { return m_refresh; }
    QString toolbarTitle() const;
    bool runningIndicatorShown() const;
    // The widget the detail column shows (for tests).
    QWidget *detail() const;

    // How opaque the sidebar's background is: translucent by the interface transparency while a
    // wallpaper shows, else fully opaque.
    static qreal sidebarOpacity(bool wallpaper, double transparency);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColours();
    void updateToolbar();
    void updateDetail();
    void selectionMoved();
    void securityChanged();
    void usageScopeMoved();
    void usageTick();
    std::optional<Conversation> openRow() const;
    void closeSheet();

    Store *m_store;
    NavigationRail *m_rail;
    SidebarView *m_sidebar;
    UsageMenuModel *m_usage;
    ThemeBackground *m_wallpaper;
    QSplitter *m_split;
    QStackedWidget *m_detail;
    ChatView *m_chat;
    QWidget *m_unlock = nullptr;
    QString m_unlockDevice;
    QLabel *m_folder = nullptr;
    QToolButton *m_back;
    QToolButton *m_forward;
    QLabel *m_title;
    QWidget *m_running;
    QToolButton *m_threadMenu;
    QToolButton *m_refresh;

    VisitHistory m_visits;
    QString m_visitKey;
    SheetRouter m_router;
    ThemeStore *m_themes;
    std::optional<Sheet> m_sheetOpen;
    QPointer<QDialog> m_sheet;
    QPointer<ThreadEditView> m_editPanel;
    QString m_pairCode;
    QUuid m_securityRevision;
    QString m_usageScope;
    QTimer *m_usageTimer;
};
