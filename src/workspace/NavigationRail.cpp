/*
 * Builds a fixed-width column of icon buttons and turns clicks into store calls or calls to the
 * owner's onSheet and onPair hooks. Sheet buttons and the account menu share one path, route(),
 * which handles a few action names itself and looks the rest up as sheets. In the other direction,
 * the store's change signals run refresh(), which rereads the lock and activity state, so no click
 * sets a highlight directly. The hooks are tested at each call, so the owner can assign them after
 * construction.
 */
#include "workspace/NavigationRail.h"

#include "access/views/PinUnlockView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "extras/Updater.h"
#include "knowledge/KnowledgeStore.h"
#include "store/Store.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/HistoryView.h"
#include "workspace/StoreCalls.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int railWidth = 52;
constexpr int buttonSize = 34;
constexpr int railIconSize = 17;
} // namespace

// One icon button of the rail: highlighted with a faint rounded square when selected.
class RailButton : public QAbstractButton
{
public:
    RailButton(const QString &icon, const QString &label, QWidget *parent)
        : QAbstractButton(parent), m_icon(icon)
    {
        // The button shows no text, so the label has to serve both as the tooltip and as the name
        // screen readers speak.
        setToolTip(label);
        setAccessibleName(label);
        setFixedSize(buttonSize, buttonSize);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected)
    {
        // refresh() calls this on every store signal it is connected to; an unchanged state costs
        // no repaint.
        if (selected == m_selected)
            return;
        m_selected = selected;
        update();
    }
    bool selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Colours are read from the palette at each paint. A selected button draws its icon in the
        // primary colour over a 6% fill of that colour; the others use the secondary colour
        // without a fill.
        QColor text = Theme::primary(palette());
        if (m_selected) {
            QColor fill = text;
            fill.setAlphaF(0.06);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 9, 9);
            painter.fillPath(path, fill);
        } else {
            text = Theme::secondary(palette());
        }
        // Integer division: (34 - 17) / 2 gives 8, leaving 8 pixels left and above, 9 right and
        // below.
        const QRect box((width() - railIconSize) / 2, (height() - railIconSize) / 2, railIconSize,
                        railIconSize);
        painter.drawPixmap(box.topLeft(), Icons::pixmap(m_icon, box.size(), text, devicePixelRatioF()));
    }

private:
    QString m_icon;
    bool m_selected = false;
};

NavigationRail::NavigationRail(Store *store, QWidget *parent)
    : QWidget(parent), m_store(store),
      m_lock(new RailButton(QStringLiteral("lock"), PinUnlockView::lockCommand, this)),
      m_chat(new RailButton(QStringLiteral("house.fill"), QStringLiteral("聊天"), this)),
      m_activity(new RailButton(QStringLiteral("at"), QStringLiteral("活动"), this)),
      m_account(new AccountSettingsMenu(this))
{
    setFixedWidth(railWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->setSpacing(18);
    const auto add = [layout](QWidget *widget) { layout->addWidget(widget, 0, Qt::AlignHCenter); };
    // For buttons that need no member: nothing redraws them later, so they live on as children of
    // the rail.
    const auto button = [this, add](const QString &icon, const QString &label, std::function<void()> action) {
        auto *item = new RailButton(icon, label, this);
        connect(item, &QAbstractButton::clicked, this, std::move(action));
        add(item);
        return item;
    };

    add(m_lock);
    // Locks the computer refresh() last recorded, not whichever one the store has selected at the
    // moment of the click.
    connect(m_lock, &QAbstractButton::clicked, this, [this] {
        if (!m_lockDevice.isEmpty())
            storecalls::lock(m_store, m_lockDevice);
    });
    add(m_chat);
    connect(m_chat, &QAbstractButton::clicked, this, [this] { m_store->setActivity(false); });
    QWidget *knowledge = button(QStringLiteral("square.stack"), KnowledgeStore::libraryTitle,
                                [this] { route(QStringLiteral("knowledge")); });
    QWidget *history =
        button(QStringLiteral("clock"), HistoryView::title, [this] { route(QStringLiteral("history")); });
    add(m_activity);
    connect(m_activity, &QAbstractButton::clicked, this, [this] {
        m_store->setActivity(true);
        m_store->refreshActivity(false);
    });
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // 52 - 24 leaves a 28-pixel line, centred with 12 pixels free on either side.
    divider->setFixedWidth(railWidth - 24);
    Theme::setForeground(divider, Theme::Role::Quaternary);
    add(divider);
    QWidget *pair = button(QStringLiteral("desktopcomputer"), QStringLiteral("绑定电脑"), [this] {
        if (onPair)
            onPair();
    });
    QWidget *updates = button(QStringLiteral("arrow.down.circle"), Updater::screenTitle,
                              [this] { route(QStringLiteral("updates")); });
    layout->addStretch(1);
    add(m_account);
    // The lock button comes and goes with the computer's access; the buttons below keep their
    // places.
    QSizePolicy lockPolicy = m_lock->sizePolicy();
    // Otherwise hiding the 34-pixel button would also drop the 18-pixel gap after it, and the
    // buttons above the stretch would jump up by 52 pixels.
    lockPolicy.setRetainSizeWhenHidden(true);
    m_lock->setSizePolicy(lockPolicy);
    // Tab walks the rail from top to bottom.
    const QList<QWidget *> order{m_lock, m_chat, knowledge, history, m_activity, pair, updates, m_account};
    // Creation order would not do: the account menu is built in the initialiser list, before the
    // skills button. Pairs are linked from the top, each call building on the one before.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    m_account->setAction([this](const QString &action) { route(action); });

    for (auto signal :
         {&Store::sessionChanged, &Store::devicesChanged, &Store::selectionChanged, &Store::activityChanged,
          &Store::securityRevisionChanged, &Store::restoringAccessChanged, &Store::unlockStateChanged})
        connect(store, signal, this, &NavigationRail::refresh);
    // Sets the first state, since no signal has reached the rail yet.
    refresh();
}

// The accessors are defined here because converting to QAbstractButton needs the full RailButton
// type, which the header only declares.
QAbstractButton *NavigationRail::lockButton() const
{
    return m_lock;
}
QAbstractButton *NavigationRail::chatButton() const
{
    return m_chat;
}
QAbstractButton *NavigationRail::activityButton() const
{
    return m_activity;
}

void NavigationRail::route(const QString &action)
{
    if (action == QLatin1String("typography")) {
        // The root view presents the typography editor over any page.
        TypographyPreferences::shared().setShowingEditor(true);
        return;
    }
    if (action == QLatin1String("pair")) {
        if (onPair)
            onPair();
        return;
    }
    if (action == QLatin1String("logout")) {
        m_store->logout();
        return;
    }
    // An action that names no sheet, or one arriving while onSheet is unset, is dropped.
    const std::optional<Sheet> sheet = sheets::fromAction(action);
    if (sheet && onSheet)
        onSheet(*sheet);
}

void NavigationRail::refresh()
{
    const std::optional<QString> device = m_store->deviceID();
    // True only when a computer is selected, which is what makes the dereference on the next line
    // valid. With none selected, the recorded device becomes empty and the lock button hides.
    const bool unlocked = device && m_store->isUnlocked(device);
    m_lockDevice = unlocked ? *device : QString();
    m_lock->setVisible(unlocked);
    // Both highlights come from one flag, so exactly one of the two is selected.
    m_chat->setSelected(!m_store->activity());
    m_activity->setSelected(m_store->activity());
}
