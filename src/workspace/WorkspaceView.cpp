/*
 * Assembles the main window content and keeps it in step with the store. The constructor builds
 * the widgets, then connects the store's signals to a few update methods that read the store
 * afresh instead of taking values from the signal. Selection changes feed the visit history, and
 * back or forward steps go to the store as a new selection, which returns through the same signal.
 * Dialogs are held one per kind, a sheet and an edit panel, and opening another closes the earlier
 * one. A timer polls the usage quota as long as its scope is not empty.
 */
#include "workspace/WorkspaceView.h"

#include "appearance/ThemeStore.h"
#include "appearance/views/AppearanceController.h"
#include "appearance/views/ThemeBackground.h"

#include "access/views/PinUnlockView.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/views/ChatView.h"
#include "extras/UsageMenuModel.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/NavigationRail.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/StoreCalls.h"
#include "workspace/ThreadActions.h"
#include "workspace/ThreadEditView.h"
#include "workspace/ThreadLists.h"
#include "workspace/TintedIcon.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
// The usage quota is asked again this often while its scope lasts.
constexpr auto usageInterval = 60s;
constexpr int sidebarMinimum = 220;
constexpr int sidebarIdeal = 250;
constexpr int sidebarMaximum = 330;
// Both the label's maximum width and the width the title is elided to; if the two differed, the
// text would be clipped or shortened too early.
constexpr int titleMaximum = 360;

// The button gets no icon here. Its symbol name is stored as a dynamic property, from which
// applyColours() draws the icon, at first and again after each palette change.
QToolButton *toolButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setProperty("symbol", icon);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

// The sidebar, detail stack and chat are created without a parent and adopted when they are added
// to the splitter, layout or stack. The update methods use the toolbar widgets, so they may run
// only after the body has created these; that is why the first updates come at the end.
WorkspaceView::WorkspaceView(Store *store, QWidget *parent)
    : QWidget(parent), m_store(store), m_rail(new NavigationRail(store, this)),
      m_sidebar(new SidebarView(store)), m_usage(new UsageMenuModel(this)),
      m_split(new QSplitter(Qt::Horizontal, this)), m_detail(new QStackedWidget), m_chat(new ChatView(store)),
      m_router(standardSheets()), m_themes(new ThemeStore(store->relay(), nullptr, this)),
      m_securityRevision(store->securityRevision()), m_usageTimer(new QTimer(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_rail);
    // The wallpaper lies under both columns: the detail column shows it through its veil, and
    // the sidebar through its own background while that is translucent.
    m_wallpaper = new ThemeBackground(m_themes, this);
    auto *under = new QHBoxLayout(m_wallpaper);
    under->setContentsMargins(0, 0, 0, 0);
    under->addWidget(m_split);
    layout->addWidget(m_wallpaper, 1);

    m_sidebar->setMinimumWidth(sidebarMinimum);
    m_sidebar->setMaximumWidth(sidebarMaximum);
    // Lets eventFilter() paint the translucent fill under the sidebar's rows.
    m_sidebar->installEventFilter(this);
    m_sidebar->onEdit = [this](const ThreadEdit &request) { edit(request); };
    m_split->addWidget(m_sidebar);

    // Detail column: toolbar, then the unlock view or the conversation, over the wallpaper.
    auto *right = new QWidget;
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toolbar = new QWidget(right);
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(14);
    m_back = toolButton(QStringLiteral("arrow.left"), QStringLiteral("上一个会话"), toolbar);
    m_forward = toolButton(QStringLiteral("arrow.right"), QStringLiteral("下一个会话"), toolbar);
    connect(m_back, &QToolButton::clicked, this, [this] { navigate(-1); });
    connect(m_forward, &QToolButton::clicked, this, [this] { navigate(1); });
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    auto *divider = new QFrame(toolbar);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(17);
    Theme::setForeground(divider, Theme::Role::Quaternary);
    bar->addWidget(divider);
    m_folder = new QLabel(toolbar);
    bar->addWidget(m_folder);
    m_title = new QLabel(toolbar);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Fonts::sized(13, QFont::Medium));
    m_title->setMaximumWidth(titleMaximum);
    bar->addWidget(m_title);
    m_running = new Spinner(12, toolbar);
    bar->addWidget(m_running);
    bar->addStretch(1);
    m_threadMenu = toolButton(QStringLiteral("ellipsis"), threadactions::menuTitle, toolbar);
    m_threadMenu->setPopupMode(QToolButton::InstantPopup);
    // InstantPopup would otherwise draw a small arrow beside the ellipsis.
    m_threadMenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *threadMenu = new QMenu(m_threadMenu);
    // Filled anew at each opening, so the entries fit the thread that is open at that moment.
    // Without an open row or a computer the menu stays empty.
    connect(threadMenu, &QMenu::aboutToShow, this, [this, threadMenu] {
        threadMenu->clear();
        const std::optional<Conversation> row = openRow();
        if (row && m_store->deviceID())
            threadactions::fill(threadMenu, m_store, *row, *m_store->deviceID(),
                                [this](const ThreadEdit &request) { edit(request); });
    });
    m_threadMenu->setMenu(threadMenu);
    bar->addWidget(m_threadMenu);
    m_refresh = toolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("刷新会话（Ctrl+R）"), toolbar);
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_store->refresh(false); });
    bar->addWidget(m_refresh);
    column->addWidget(toolbar);
    auto *line = new QFrame(right);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    Theme::setForeground(line, Theme::Role::Quaternary);
    column->addWidget(line);

    m_detail->addWidget(m_chat);
    column->addWidget(m_detail, 1);
    // The transcript lies over the wallpaper: while that is one plain colour, the transcript
    // paints it itself and moves its pixels as it scrolls instead of repainting them.
    const auto backdrop = [this] { m_chat->transcript()->setBackdrop(m_wallpaper->plainColour()); };
    connect(m_wallpaper, &ThemeBackground::changed, this, backdrop);
    backdrop();

    m_split->addWidget(right);
    // The sidebar cannot be dragged shut, and with the stretch factor below, extra window width
    // goes to the detail column.
    m_split->setCollapsible(0, false);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({sidebarIdeal, 1000});

    m_rail->onSheet = [this](Sheet sheet) { openSheet(sheet); };
    m_rail->onPair = [this] { pair(); };
    // The menu gets a function and not a fixed value, so the quota windows are worked out for the
    // time of the call. Sharing is offered only when the selected computer's role is "owner".
    m_rail->accountMenu()->setValueSource([this] {
        AccountSettingsMenu::Value value;
        value.account = m_store->account();
        value.connected = m_store->connected();
        const std::optional<Device> device = m_store->device();
        value.deviceName = device ? device->name : QStringLiteral("当前电脑");
        value.windows = m_usage->visible(*m_store, QDateTime::currentDateTimeUtc());
        value.canShare = device && device->role == QLatin1String("owner");
        value.accessScope = UsageMenuModel::scope(*m_store);
        return value;
    });

    // Qt runs slots in the order they were connected: on a selection change the history is updated
    // first, then toolbar, detail column and usage scope.
    connect(store, &Store::selectionChanged, this, &WorkspaceView::selectionMoved);
    connect(store, &Store::securityRevisionChanged, this, &WorkspaceView::securityChanged);
    for (auto signal : {&Store::titleChanged, &Store::snapshotChanged, &Store::threadsChanged,
                        &Store::loadingChanged, &Store::sessionChanged, &Store::selectionChanged})
        connect(store, signal, this, &WorkspaceView::updateToolbar);
    for (auto signal : {&Store::selectionChanged, &Store::devicesChanged, &Store::securityRevisionChanged,
                        &Store::restoringAccessChanged, &Store::sessionChanged, &Store::unlockStateChanged})
        connect(store, signal, this, &WorkspaceView::updateDetail);
    for (auto signal :
         {&Store::sessionChanged, &Store::devicesChanged, &Store::selectionChanged,
          &Store::securityRevisionChanged, &Store::restoringAccessChanged, &Store::unlockStateChanged})
        connect(store, signal, this, &WorkspaceView::usageScopeMoved);

    // The sidebar's background follows the wallpaper and the transparency slider. The wallpaper
    // repaints itself on both, and with it everything over it, the sidebar included; an update
    // of the sidebar of its own would paint it (and the wallpaper under it) a second time.

    m_usageTimer->setInterval(durations::scaledMs(usageInterval));
    connect(m_usageTimer, &QTimer::timeout, this, &WorkspaceView::usageTick);

    applyColours();
    updateToolbar();
    updateDetail();
    // Seeded with the present selection, so a later signal for the same thread is not taken for a
    // move.
    m_visitKey =
        m_store->deviceID().value_or(QString()) + QLatin1Char('|') + m_store->threadID().value_or(QString());
    recordVisit();
    m_usageScope = UsageMenuModel::scope(*m_store);
    m_usage->refresh(m_store);
    m_usageTimer->start();
    AppearanceController::shared().follow(m_themes);
    m_themes->restore();
}

// Closes the dialogs while the members their handlers use still exist; QWidget deletes its
// children only after those members are gone.
WorkspaceView::~WorkspaceView()
{
    closeSheet();
    if (m_editPanel)
        m_editPanel->close();
}

// With a wallpaper, a transparency of 30 gives 1 - 0.3 = 0.7. Values above 100 end at 0 and
// negative ones at 1, which keeps the result valid as an alpha.
qreal WorkspaceView::sidebarOpacity(bool wallpaper, double transparency)
{
    return wallpaper ? std::clamp(1 - transparency / 100, 0.0, 1.0) : 1.0;
}

bool WorkspaceView::eventFilter(QObject *watched, QEvent *event)
{
    // The sidebar draws its rows over this fill; it is painted here rather than through the
    // sidebar's palette so a slider step repaints one rectangle instead of re-polishing every
    // control of the sidebar.
    if (watched == m_sidebar && event->type() == QEvent::Paint) {
        QColor fill = Theme::controlBackground(palette());
        fill.setAlphaF(float(sidebarOpacity(!m_themes->image().isNull(), m_themes->transparency())));
        // The painter ends with this block, before the sidebar's own paint handling may open one
        // on the same widget. The event is then passed on, so the rows are drawn on top of the
        // fill.
        QPainter painter(m_sidebar);
        painter.fillRect(m_sidebar->rect(), fill);
    }
    return QWidget::eventFilter(watched, event);
}

void WorkspaceView::applyColours()
{
    m_sidebar->update();
    const QColor secondary = Theme::secondary(palette());
    m_folder->setPixmap(
        Icons::pixmap(QStringLiteral("folder"), QSize(16, 16), secondary, devicePixelRatioF()));
    // Searches the whole widget tree, not just the toolbar, so a tool button further down that
    // carries a "symbol" property is tinted too. Buttons without one keep their icon.
    for (QToolButton *button : findChildren<QToolButton *>()) {
        const QString symbol = button->property("symbol").toString();
        if (!symbol.isEmpty())
            button->setIcon(tintedicon::make(symbol, button->iconSize().width(), palette()));
    }
}

void WorkspaceView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A switch between light and dark replaces the application palette.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

QList<Conversation> WorkspaceView::filtered() const
{
    return threadlists::filtered(m_store->threads(), m_store->provider(), m_sidebar->search());
}

QStringList WorkspaceView::groups() const
{
    return threadlists::groups(filtered(), m_store->projects());
}

// Empty also when a thread is selected but its row is not in the store's list. Callers get a copy,
// which does not change with that list.
std::optional<Conversation> WorkspaceView::openRow() const
{
    const std::optional<QString> thread = m_store->threadID();
    if (!thread)
        return std::nullopt;
    for (const Conversation &row : m_store->threads())
        if (row.id == *thread)
            return row;
    return std::nullopt;
}

void WorkspaceView::recordVisit()
{
    const std::optional<QString> device = m_store->deviceID();
    if (!device)
        return;
    const std::optional<Conversation> row = openRow();
    if (!row)
        return;
    m_visits.record(*row, *device);
    updateToolbar();
}

// The position moves before the store is told. When the selection signal then leads to
// recordVisit(), the visit at the new position has the same key and nothing is added. Selecting
// first would record a new visit and cut off the forward part.
void WorkspaceView::navigate(int steps)
{
    const std::optional<Visit> visit = m_visits.step(steps);
    updateToolbar();
    if (visit)
        m_store->select(visit->row, visit->device);
}

void WorkspaceView::selectionMoved()
{
    // Same "device|thread" form as Visit::key(), with an empty part for a missing id. Selection
    // signals that leave both ids as they were end here.
    const QString key =
        m_store->deviceID().value_or(QString()) + QLatin1Char('|') + m_store->threadID().value_or(QString());
    if (key == m_visitKey)
        return;
    m_visitKey = key;
    recordVisit();
}

QString WorkspaceView::toolbarTitle() const
{
    return m_store->openTitle().value_or(appName);
}

bool WorkspaceView::runningIndicatorShown() const
{
    // isHidden() tells whether the spinner itself was hidden. isVisible() would also be false
    // while the window is not on screen.
    return !m_running->isHidden();
}

void WorkspaceView::updateToolbar()
{
    m_back->setEnabled(m_visits.canGoBack());
    m_forward->setEnabled(m_visits.canGoForward());
    const QString title = toolbarTitle();
    m_title->setText(Labels::elided(title, m_title->fontMetrics(), titleMaximum));
    // The tooltip goes by text length, not by whether the title was elided: 41 characters get one,
    // 40 do not.
    m_title->setToolTip(title.size() > 40 ? Labels::toolTip(title) : QString());
    const bool running = m_store->snapshot() && m_store->snapshot()->status() == ThreadStatus::Active;
    m_running->setVisible(running);
    m_threadMenu->setVisible(openRow().has_value() && m_store->deviceID().has_value());
    // Disabled during a load, so clicks cannot start a second refresh on top of it.
    m_refresh->setEnabled(!m_store->loading() && m_store->connected());
}

QWidget *WorkspaceView::detail() const
{
    return m_detail->currentWidget();
}

// The chat stays in the stack the whole time and is merely covered, so it is not rebuilt after
// unlocking. With no computer selected nothing counts as locked and the chat shows.
void WorkspaceView::updateDetail()
{
    const std::optional<QString> device = m_store->deviceID();
    const bool locked = device && !m_store->isUnlocked(device);
    if (!locked) {
        m_detail->setCurrentWidget(m_chat);
        if (m_unlock) {
            // Deferred deletion keeps the form alive until control is back in the event loop, in
            // case the present call came through it.
            m_unlock->deleteLater();
            m_unlock = nullptr;
            m_unlockDevice.clear();
        }
        return;
    }
    // Every computer gets a fresh unlock form.
    if (!m_unlock || m_unlockDevice != *device) {
        if (m_unlock)
            m_unlock->deleteLater();
        m_unlock = new PinUnlockView(m_store, *device);
        m_unlockDevice = *device;
        m_detail->addWidget(m_unlock);
    }
    m_detail->setCurrentWidget(m_unlock);
}

// m_sheet is cleared before close(), because closing emits finished and the handler from
// openSheet() must not take this sheet for the current one. WA_DeleteOnClose also defers its
// deletion, so the pointer still holds on the next line; the explicit deleteLater() covers a
// dialog that declines to close.
void WorkspaceView::closeSheet()
{
    if (m_sheet) {
        QDialog *sheet = m_sheet;
        m_sheet = nullptr;
        sheet->close();
        sheet->deleteLater();
    }
    m_sheetOpen.reset();
}

// The earlier sheet closes even when the router has no screen for the new one. open() returns at
// once, so the state is reset later by the finished handler.
void WorkspaceView::openSheet(Sheet which)
{
    closeSheet();
    QDialog *sheet = m_router.create(which, SheetContext{m_store, this, m_pairCode, m_themes});
    if (!sheet)
        return;
    m_sheetOpen = which;
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // A newer sheet may have taken the place by the time this one finishes; its state must
        // then stay.
        if (m_sheet == sheet) {
            m_sheet = nullptr;
            m_sheetOpen.reset();
        }
    });
    sheet->open();
}

void WorkspaceView::edit(const ThreadEdit &request)
{
    // No finished handler is needed here: m_editPanel is a QPointer and becomes null by itself
    // once the closed panel is deleted.
    if (m_editPanel)
        m_editPanel->close();
    auto *panel = new ThreadEditView(m_store, request, this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    m_editPanel = panel;
    panel->open();
}

void WorkspaceView::pair()
{
    // The code arrives later, when the view may already be destroyed; the guarded pointer is then
    // null and the reply is dropped.
    const QPointer<WorkspaceView> self(this);
    storecalls::pair(m_store, [self](const QString &code) {
        if (!self)
            return;
        // Stored before the sheet opens, since openSheet() copies it into the sheet's context.
        self->m_pairCode = code;
        self->openSheet(Sheet::Pair);
    });
}

// Acts once per revision; a repeated signal with the same one changes nothing. The visits hold
// copies of thread rows, so they are dropped along with the search text and the edit panel, while
// a sheet stays if its kind is marked as kept.
void WorkspaceView::securityChanged()
{
    if (m_store->securityRevision() == m_securityRevision)
        return;
    m_securityRevision = m_store->securityRevision();
    m_visits.clear();
    m_sidebar->clearSearch();
    if (m_editPanel)
        m_editPanel->close();
    if (m_sheetOpen && !sheets::keptAcrossSecurityChange(*m_sheetOpen))
        closeSheet();
    updateToolbar();
}

void WorkspaceView::usageScopeMoved()
{
    const QString scope = UsageMenuModel::scope(*m_store);
    // Comes before the scope check, so a changed account or connection reaches the menu even
    // within one scope. Device name, quota windows and sharing are left blank here; the value
    // source set in the constructor supplies them.
    m_rail->accountMenu()->setValue({m_store->account(), m_store->connected(), QString(), {}, false, scope});
    if (scope == m_usageScope)
        return;
    // A new scope restarts the loop: one refresh at once, then every minute while it lasts.
    m_usageScope = scope;
    m_usage->refresh(m_store);
    // Starting a running timer begins its interval again, so the next tick comes a full interval
    // after this refresh.
    m_usageTimer->start();
}

// An empty scope ends the polling. usageScopeMoved() starts the timer again as soon as the scope
// changes.
void WorkspaceView::usageTick()
{
    if (UsageMenuModel::scope(*m_store).isEmpty()) {
        m_usageTimer->stop();
        return;
    }
    m_usage->refresh(m_store);
}
