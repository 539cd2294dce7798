/*
 * Builds the sidebar: a header with the device menu, action buttons and a search field above the
 * list of threads. Store signals lead to a model rebuild, a header refresh or both, while
 * SidebarList turns mouse and key input into signals that end in clicked() or a row menu. From
 * there the choice goes to the store or the model, whose signals bring the result back to the
 * screen. The list has no selection: the open thread comes from the store, and the current index
 * marks just the keyboard's position. That index has to be carried over by hand when the model
 * resets.
 */
#include "workspace/SidebarView.h"

#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/MenuItemNames.h"
#include "ui/Theme.h"
#include "workspace/SidebarDelegate.h"
#include "workspace/SidebarModel.h"
#include "workspace/ThreadActions.h"
#include "workspace/TintedIcon.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString recentExpandedKey = QStringLiteral("sidebar.recentExpanded");

int sidebarTextSize()
{
    // The preference may be fractional while the delegate and the buttons take whole points, so
    // 13.5 becomes 14.
    return qRound(TypographyPreferences::shared().sidebarSize());
}

bool recentExpandedSetting()
{
    // A missing value means expanded. Settings may come back as a bool or as text depending on the
    // storage, and comparing the string form covers both. Any text other than "false" also leaves
    // the group open.
    const QVariant value = QSettings().value(recentExpandedKey);
    return !value.isValid() || value.toString() != QLatin1String("false");
}
} // namespace

// One full-width action row of the sidebar header: icon, title, shortcut text.
class SideActionButton : public QAbstractButton
{
public:
    // The shortcut is a label painted at the right edge; the button itself binds no key. The title
    // goes into the button's own text, where the base class and screen readers find it.
    SideActionButton(const QString &icon, const QString &title, const QString &shortcut, QWidget *parent)
        : QAbstractButton(parent), m_icon(icon), m_shortcut(shortcut)
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    void setTextSize(int points)
    {
        m_points = points;
        // The size hint depends on the font, so the layout has to ask for it again; update() alone
        // would repaint at the old height.
        updateGeometry();
        update();
    }
    // The extra 14 pixels are the 7 above and 7 below that paintEvent() takes off again. A change
    // to one needs the other.
    QSize sizeHint() const override { return {200, QFontMetrics(Fonts::sized(m_points)).height() + 14}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor text = Theme::primary(palette());
        if (m_selected || underMouse()) {
            QColor fill = text;
            // Selection wins over hover when both apply. The fill is derived before the text
            // colour is dimmed for a disabled button.
            fill.setAlphaF(m_selected ? 0.065 : 0.035);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 7, 7);
            painter.fillPath(path, fill);
        }
        if (!isEnabled())
            text.setAlphaF(0.35);
        const QRect inner = rect().adjusted(9, 7, -9, -7);
        // The icon is 14 pixels high, so starting 7 above the centre line centres it. It covers 1
        // to 15 from the inner edge and the title starts at 27, which leaves a gap of 12.
        painter.drawPixmap(inner.left() + 1, inner.center().y() - 7,
                           Icons::pixmap(m_icon, QSize(14, 14), text, devicePixelRatioF()));
        painter.setFont(Fonts::sized(m_points));
        painter.setPen(text);
        painter.drawText(inner.adjusted(17 + 10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, this->text());
        if (!m_shortcut.isEmpty()) {
            painter.setFont(Fonts::sized(10));
            QColor tertiary = Theme::tertiary(palette());
            painter.setPen(tertiary);
            painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, m_shortcut);
        }
    }

private:
    QString m_icon;
    QString m_shortcut;
    bool m_selected = false;
    int m_points = 14;
};

void SidebarList::mouseReleaseEvent(QMouseEvent *event)
{
    // The row is looked up before the base class handles the release, and the signal goes out
    // after it. Item flags are not consulted, so captions and disabled rows are reported too and
    // clicked() has to sort them out.
    const QModelIndex index = indexAt(event->position().toPoint());
    QListView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid())
        Q_EMIT clickedAt(index, event->position().toPoint());
}

void SidebarList::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu asked for by key belongs to the current row, wherever the mouse pointer happens to
    // be.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (currentIndex().isValid())
            Q_EMIT contextMenuAt(currentIndex(), keyboardMenuPosition(currentIndex()));
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        Q_EMIT contextMenuAt(index, event->globalPos());
}

QPoint SidebarList::keyboardMenuPosition(const QModelIndex &index) const
{
    // visualRect() is in viewport coordinates, so the mapping must start from the viewport and not
    // from the list, which may have a frame around it.
    const QRect rect = visualRect(index);
    return viewport()->mapToGlobal(QPoint(rect.left() + 24, rect.bottom()));
}

void SidebarList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Return, the menu key and Shift+F10 are accepted even without a current row, so they do not
    // travel on to the base class or a parent widget. The remaining keys, arrows included, get the
    // normal list handling.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current.isValid())
            Q_EMIT activatedByKey(current);
        event->accept();
        return;
    case Qt::Key_Menu:
        if (current.isValid())
            Q_EMIT contextMenuAt(current, keyboardMenuPosition(current));
        event->accept();
        return;
    case Qt::Key_F10:
        // The modifiers must be exactly Shift; F10 alone or with further keys goes to the base
        // class.
        if (event->modifiers() == Qt::ShiftModifier) {
            if (current.isValid())
                Q_EMIT contextMenuAt(current, keyboardMenuPosition(current));
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void SidebarList::focusInEvent(QFocusEvent *event)
{
    // Arriving with the keyboard starts at the open thread's row, else at the first row that
    // takes a stop (the base class would pick the first row of all).
    const bool hadCurrent = currentIndex().isValid();
    if (!hadCurrent && model() && model()->rowCount() > 0) {
        QModelIndex start;
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            // The first enabled row is kept as a fallback while the search goes on for the open
            // thread. With a caption in row 0, a thread in row 1 and the open thread in row 4,
            // start is first 1 and then 4.
            if (!start.isValid() && (index.flags() & Qt::ItemIsEnabled))
                start = index;
            if (index.data(SidebarModel::OpenRole).toBool()) {
                start = index;
                break;
            }
        }
        if (start.isValid())
            setCurrentIndex(start);
    }
    // The base class runs after the current row is set, so it finds a valid one and does not
    // choose its own.
    QListView::focusInEvent(event);
    // A new current row announces itself; the one kept from before is announced here, as the
    // part that has the focus (the whole list's announcement that follows is dropped for it).
    // Back from a pop-up menu, the menu's closing says where the keyboard is.
    if (hadCurrent && event->reason() != Qt::PopupFocusReason && QAccessible::isActive()) {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
        QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
        QAccessibleInterface *cell = table ? table->cellAt(currentIndex().row(), 0) : nullptr;
        if (cell) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            // The event is raised on the list, and the child number tells screen readers which
            // cell is meant.
            focus.setChild(list->indexOfChild(cell));
            QAccessible::updateAccessibility(&focus);
        }
    }
}

// Builds the widgets, connects them to the model and the store, then applies sizes, colours and
// header state once by hand, since no signal has arrived yet to do it.
SidebarView::SidebarView(Store *store, QWidget *parent)
    : QWidget(parent), m_store(store), m_model(new SidebarModel(store, this)),
      m_delegate(new SidebarDelegate(m_model, this)), m_deviceButton(new QPushButton(this)),
      m_searchButton(new QToolButton(this)),
      m_newChat(new SideActionButton(QStringLiteral("square.and.pencil"), QStringLiteral("新聊天"),
                                     QStringLiteral("Ctrl+N"), this)),
      m_activity(
          new SideActionButton(QStringLiteral("circle.dotted"), QStringLiteral("活动"), QString(), this)),
      m_searchField(new QLineEdit(this)), m_list(new SidebarList(this))
{
    // Done before the list is attached, so a stored collapsed state shapes the model without a
    // visible change. The model starts expanded, so a stored true does nothing.
    m_model->setRecentExpanded(recentExpandedSetting());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(14, 12, 14, 16);
    header->setSpacing(4);
    auto *top = new QHBoxLayout;
    m_deviceButton->setFlat(true);
    m_deviceButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_deviceButton->setFont(Fonts::sized(18, QFont::DemiBold));
    auto *deviceMenu = new QMenu(m_deviceButton);
    deviceMenu->setAccessibleName(QStringLiteral("选择电脑"));
    // The menu is filled each time it opens, so device changes need no upkeep while it is closed.
    connect(deviceMenu, &QMenu::aboutToShow, this, [this, deviceMenu] { fillDeviceMenu(deviceMenu); });
    m_deviceButton->setMenu(deviceMenu);
    top->addWidget(m_deviceButton, 1);
    m_searchButton->setAutoRaise(true);
    m_searchButton->setToolTip(QStringLiteral("搜索会话"));
    m_searchButton->setAccessibleName(QStringLiteral("搜索会话"));
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setShowSearch(!showSearch()); });
    top->addWidget(m_searchButton);
    header->addLayout(top);
    header->addSpacing(18);

    connect(m_newChat, &QAbstractButton::clicked, this, [this] {
        // Leaving the activity view first brings the normal thread list back for the new chat.
        m_store->setActivity(false);
        m_store->newChat();
    });
    connect(m_activity, &QAbstractButton::clicked, this, [this] {
        m_store->setActivity(!m_store->activity());
        // The state is read again after the toggle, so the refresh runs on entering the activity
        // view and not on leaving it.
        if (m_store->activity())
            m_store->refreshActivity(false);
    });
    header->addWidget(m_newChat);
    header->addWidget(m_activity);
    m_searchField->setClearButtonEnabled(true);
    // The filter sees Escape before the line edit does.
    m_searchField->installEventFilter(this);
    // Ctrl+F anywhere in the window opens the search field with the focus in it.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        setShowSearch(true);
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    connect(m_searchField, &QLineEdit::textChanged, m_model, &SidebarModel::setSearch);
    // The field sits 10 points below the rows above it (4 of them are the stack's spacing).
    auto *searchBox = new QWidget(this);
    auto *searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(0, 6, 0, 0);
    searchLayout->addWidget(m_searchField);
    header->addWidget(searchBox);
    layout->addLayout(header);

    // This has to come before the modelReset connection below. Slots run in the order they were
    // connected, so the list first drops its old state and the current row can then be restored.
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QStringLiteral("会话列表"));
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    connect(m_list, &SidebarList::clickedAt, this, &SidebarView::clicked);
    connect(m_list, &SidebarList::activatedByKey, this, &SidebarView::activate);
    connect(m_list, &SidebarList::contextMenuAt, this,
            [this](const QModelIndex &index, const QPoint &global) {
                if (m_model->entry(index.row()).kind == SidebarEntry::Kind::Thread)
                    showRowMenu(index.row(), global);
            });
    // The list keeps the positions of its items, so a changed row height needs a full layout and
    // not just a repaint.
    connect(m_model, &SidebarModel::heightsChanged, m_list, &QListView::doItemsLayout);
    // A rebuild that changes the list's shape resets the model: the keyboard's current row is
    // found again by what it shows, so Up and Down go on from where they were.
    const auto identity = [this](int row) {
        const SidebarEntry &entry = m_model->entry(row);
        return QString::number(int(entry.kind)) + QLatin1Char('|') +
               (entry.kind == SidebarEntry::Kind::Thread ? entry.key() : entry.text);
    };
    // The identity must be read here, while the model still holds the old entries and the list
    // still has its current row.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this, identity] {
        const QModelIndex current = m_list->currentIndex();
        m_currentIdentity = current.isValid() ? identity(current.row()) : QString();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this, identity] {
        if (m_currentIdentity.isEmpty())
            return;
        // The first match is taken. If the item has gone, for example because its group was
        // collapsed, no current row is set.
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (identity(row) == m_currentIdentity) {
                m_list->setCurrentIndex(m_model->index(row));
                break;
            }
    });
    // A job line or spinner frame repaints its row only; a data change would lay out the list.
    connect(m_model, &SidebarModel::repaintRequested, m_list, [this](const QList<int> &rows) {
        for (const int row : rows)
            m_list->update(m_model->index(row));
    });
    layout->addWidget(m_list, 1);

    const auto rebuild = [this] {
        m_model->rebuild();
        refreshHeader();
    };
    connect(store, &Store::threadsChanged, this, rebuild);
    connect(store, &Store::selectionChanged, this, [this, rebuild] {
        rebuild();
        // The entries do not record which thread is open, so a rebuild after a mere change of
        // selection may find no difference and signal nothing. This repaint moves the highlight.
        m_list->viewport()->update();
    });
    connect(store, &Store::activityChanged, this, rebuild);
    connect(store, &Store::catalogsChanged, this, rebuild);
    // Cached rows matter to the list just in the activity view, and the header does not depend on
    // them.
    connect(store, &Store::cachedChanged, this, [this] {
        if (m_store->activity())
            m_model->rebuild();
    });
    connect(store, &Store::metadataChanged, this, rebuild);
    connect(store, &Store::loadingChanged, this, rebuild);
    connect(store, &Store::devicesChanged, this, rebuild);
    connect(store, &Store::busyChanged, this, &SidebarView::refreshHeader);
    connect(store, &Store::sessionChanged, this, &SidebarView::refreshHeader);
    connect(store, &Store::jobsChanged, m_model, &SidebarModel::jobsChanged);
    connect(&TypographyPreferences::shared(), &TypographyPreferences::changed, this, [this] {
        // The delegate gets the new size before the layout, which asks it for the row heights.
        applyTextSize();
        m_list->doItemsLayout();
    });
    // Hidden explicitly, because showSearch() tests that flag.
    searchBox->hide();
    applyTextSize();
    applyColours();
    refreshHeader();
}

void SidebarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The style sheet and the tinted icon hold fixed colours, so they do not follow the palette
    // and have to be made again.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in the search field empties it first, then closes it.
    if (watched == m_searchField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (!m_searchField->text().isEmpty()) {
            clearSearch();
        } else {
            setShowSearch(false);
            // The field that had the focus is now hidden, so the keyboard is handed to the list.
            m_list->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::applyColours()
{
    m_deviceButton->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; color: %1; }"
                       "QPushButton::menu-indicator { image: none; width: 0; }")
            .arg(Theme::primary(palette()).name(QColor::HexArgb)));
    m_searchButton->setIcon(tintedicon::make(QStringLiteral("magnifyingglass"), 16, palette()));
}

void SidebarView::applyTextSize()
{
    const int size = sidebarTextSize();
    m_delegate->setTextSize(size);
    m_newChat->setTextSize(size);
    m_activity->setTextSize(size);
}

QString SidebarView::search() const
{
    return m_model->search();
}

bool SidebarView::showSearch() const
{
    // isHidden() reports what was asked of the box itself. isVisible() would also be false while
    // the window is not yet shown, and the toggle would then go the wrong way.
    return !m_searchField->parentWidget()->isHidden();
}

void SidebarView::setShowSearch(bool show)
{
    // The box is shown before the focus is set, as a hidden field cannot take it. Hiding also
    // clears the search, so the list is not left filtered by a text nobody can see.
    m_searchField->parentWidget()->setVisible(show);
    if (show)
        m_searchField->setFocus();
    else
        clearSearch();
}

void SidebarView::clearSearch()
{
    m_searchField->clear();
    // Clearing a non-empty field has already passed the empty text on through textChanged; this
    // call then returns early. It also covers a field that was empty before, for which no signal
    // is sent.
    m_model->setSearch(QString());
}

void SidebarView::refreshHeader()
{
    // The button shows the agent's name, and the computer's name appears in the tooltip.
    m_deviceButton->setText(displayName(m_store->provider()));
    const std::optional<Device> device = m_store->device();
    m_deviceButton->setToolTip(device ? Labels::toolTip(device->name) : QStringLiteral("选择电脑"));
    // Depends on the session and on busy, which is why those two signals refresh the header
    // without a rebuild.
    m_newChat->setEnabled(m_store->writable() && !m_store->busy());
    m_activity->setSelected(m_store->activity());
    const QString search = m_store->activity() ? QStringLiteral("搜索全部活动") : QStringLiteral("搜索会话");
    m_searchField->setPlaceholderText(search);
    m_searchField->setAccessibleName(search);
}

void SidebarView::fillDeviceMenu(QMenu *menu)
{
    menu->clear();
    // The item handlers outlive this call, and the guarded pointer lets them notice that the store
    // has gone.
    const QPointer<Store> store(m_store);
    for (const Device &device : m_store->devices()) {
        // The name bounded, the state after it always shown.
        QString title = Labels::asWritten(device.name);
        if (!device.online)
            title += QStringLiteral(" · 离线");
        menu->addSection(title);
        // Screen readers hear each item with its computer: the section titles are not read.
        const QString place =
            Labels::accessible(device.name) + (device.online ? QString() : QStringLiteral(" · 离线"));
        // A device with no entry in the provider list is offered with both agents. An entry that
        // is present but empty gives a section without items.
        const auto listed = m_store->providers().constFind(device.id);
        const QList<Agent> agents =
            listed != m_store->providers().cend() ? *listed : QList<Agent>{Agent::Codex, Agent::Claude};
        for (const Agent agent : agents) {
            // Both parts must match, so at most one agent of the chosen device carries the check
            // mark.
            const bool current = m_store->deviceID() == device.id && m_store->provider() == agent;
            QAction *item = menu->addAction(
                tintedicon::make(current ? QStringLiteral("checkmark") : QStringLiteral("desktopcomputer"),
                                 16, menu->palette()),
                displayName(agent));
            menuitems::nameForScreenReaders(item, displayName(agent) + QStringLiteral("（") + place +
                                                      QStringLiteral("）"));
            // The id is copied for the handler, because the loop's reference does not last until
            // the item is chosen.
            const QString id = device.id;
            connect(item, &QAction::triggered, this, [store, id, agent] {
                // The device may have left the list while the menu was open.
                if (!store)
                    return;
                bool listed = false;
                for (const Device &known : store->devices())
                    listed = listed || known.id == id;
                if (!listed)
                    return;
                store->setActivity(false);
                store->chooseDevice(id);
                store->chooseProvider(agent);
            });
        }
    }
}

void SidebarView::fillRowMenu(QMenu *menu, int row)
{
    const SidebarEntry &entry = m_model->entry(row);
    // onEdit is looked up when an edit arrives and not when the menu is filled, so a handler set
    // later still counts and an empty one is skipped.
    threadactions::fill(menu, m_store, entry.row, entry.device, [this](const ThreadEdit &edit) {
        if (onEdit)
            onEdit(edit);
    });
}

void SidebarView::showRowMenu(int row, const QPoint &globalPosition)
{
    // popup() returns at once, so the menu must outlive this function; it deletes itself on
    // closing.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillRowMenu(menu, row);
    menu->popup(globalPosition);
}

void SidebarView::activate(const QModelIndex &index)
{
    // The same as a click on the row's text (never on its ellipsis button).
    clicked(index, QPoint(-1, -1));
}

void SidebarView::clicked(const QModelIndex &index, const QPoint &position)
{
    using Kind = SidebarEntry::Kind;
    // Copied, not referenced: toggling rebuilds the model and replaces its entries, and the text
    // and the expanded flag are still in use at that point.
    const SidebarEntry entry = m_model->entry(index.row());
    switch (entry.kind) {
    case Kind::Thread: {
        const QRect rect = m_list->visualRect(index);
        // The position and visualRect() are both in viewport coordinates, so they can be compared
        // directly. The menu opens below the button, at the bottom of the row.
        if (SidebarDelegate::ellipsisRect(rect).contains(position)) {
            showRowMenu(index.row(), m_list->viewport()->mapToGlobal(
                                         QPoint(SidebarDelegate::ellipsisRect(rect).left(), rect.bottom())));
            return;
        }
        m_store->select(entry.row, entry.device);
        break;
    }
    case Kind::SectionHeader:
        m_model->toggleSection(entry.text);
        break;
    case Kind::ProjectHeader:
        m_model->toggleProject(entry.text);
        break;
    case Kind::RecentHeader:
        m_model->setRecentExpanded(!entry.expanded);
        // Uses the copied flag, so it still holds the state before the toggle: an open group calls
        // setRecentExpanded(false) and then stores false. recentExpandedSetting() reads it at the
        // next start.
        QSettings().setValue(recentExpandedKey, !entry.expanded);
        break;
    case Kind::LoadMore:
        // The list reports clicks on disabled rows too, so the flag is tested here to keep a click
        // during loading from asking again.
        if (entry.enabled)
            m_store->refresh(true);
        break;
    default:
        break;
    }
}
