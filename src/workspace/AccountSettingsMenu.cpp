/*
 * Shows a gear button whose click builds a fresh menu and pops it up beside the button. open()
 * takes the current value from the source, buildMenu() turns it into items that carry an action
 * name as their data, and invoke() passes that name to the action callback. m_tracking is true
 * between the menu's aboutToShow and aboutToHide, which lets setValue() close a menu on screen
 * when the access scope changes.
 */
#include "workspace/AccountSettingsMenu.h"

#include "conversation/typography/views/TypographySettingsView.h"
#include "store/StatusLine.h"
#include "ui/Labels.h"
#include "workspace/TintedIcon.h"

#include <QEvent>

#include <QMenu>
#include <QScreen>
#include <algorithm>

namespace {
constexpr int gearSize = 24;

QAction *disabledItem(QMenu *menu, const QString &title)
{
    QAction *item = menu->addAction(Labels::asWritten(title));
    item->setEnabled(false);
    return item;
}
} // namespace

AccountSettingsMenu::AccountSettingsMenu(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(tintedicon::make(QStringLiteral("gearshape"), gearSize, palette()));
    setIconSize(QSize(gearSize, gearSize));
    setToolTip(QStringLiteral("账号与设置"));
    setAccessibleName(QStringLiteral("账号与设置"));
    setFixedSize(52, 48);
    connect(this, &QToolButton::clicked, this, &AccountSettingsMenu::open);
}

void AccountSettingsMenu::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // The icon is made from a palette, so a new palette needs a new icon.
    if (event->type() == QEvent::PaletteChange)
        setIcon(tintedicon::make(QStringLiteral("gearshape"), gearSize, palette()));
}

void AccountSettingsMenu::setValue(const Value &value)
{
    // Compared before m_value is replaced, since the old scope is the one the open menu was built
    // for.
    if (m_tracking && m_menu && value.accessScope != m_value.accessScope)
        m_menu->close();
    m_value = value;
}

QMenu *AccountSettingsMenu::buildMenu(const Value &value)
{
    auto *menu = new QMenu(this);
    // A closed menu deletes itself, and the QPointer m_menu then becomes null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("账号与设置")); // named as the button it opens from
    disabledItem(menu, value.account);
    disabledItem(menu, value.connected ? StatusLine::connectedText : QStringLiteral("正在重连"));
    menu->addSeparator();
    // Without usage windows the whole quota block is left out, its separator included.
    if (!value.windows.isEmpty()) {
        QMenu *usage = menu->addMenu(
            tintedicon::make(QStringLiteral("gauge.with.dots.needle.50percent"), 16, menu->palette()),
            UsageWindow::summaryLine(value.windows));
        usage->setAccessibleName(Labels::accessible(UsageWindow::summaryLine(value.windows)));
        disabledItem(usage, value.deviceName);
        for (const UsageWindow &window : value.windows) {
            disabledItem(usage, window.windowLine());
            disabledItem(usage, window.resetLine());
        }
        menu->addSeparator();
    }
    QMenu *settings = menu->addMenu(tintedicon::make(QStringLiteral("gearshape"), 16, menu->palette()),
                                    QStringLiteral("设置"));
    settings->setAccessibleName(QStringLiteral("设置")); // a submenu is named as its item
    const auto command = [this](QMenu *host, const QString &title, const QString &action,
                                bool enabled = true) {
        QAction *item = host->addAction(title);
        item->setData(action);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, [this, item] { invoke(item); });
    };
    command(settings, TypographySettingsView::openCommand, QStringLiteral("typography"));
    command(settings, QStringLiteral("软件更新…"), QStringLiteral("updates"));
    command(settings, QStringLiteral("隐私与诊断…"), QStringLiteral("diagnostics"));
    command(settings, QStringLiteral("外观与主题…"), QStringLiteral("themes"));
    command(settings, QStringLiteral("绑定新电脑…"), QStringLiteral("pair"));
    // Stays listed but disabled when the value does not allow sharing.
    command(settings, QStringLiteral("共享与设备设置…"), QStringLiteral("sharing"), value.canShare);
    settings->addSeparator();
    command(settings, QStringLiteral("下载其他客户端…"), QStringLiteral("downloads"));
    menu->addSeparator();
    command(menu, QStringLiteral("退出登录"), QStringLiteral("logout"));
    return menu;
}

void AccountSettingsMenu::open()
{
    // Without a source, the value last given to setValue() is used.
    if (m_source)
        m_value = m_source();
    // Closing the old menu first lets its aboutToHide clear m_tracking before the new menu's
    // aboutToShow sets it.
    if (m_menu)
        m_menu->close();
    m_menu = buildMenu(m_value);
    connect(m_menu, &QMenu::aboutToShow, this, [this] { m_tracking = true; });
    connect(m_menu, &QMenu::aboutToHide, this, [this] { m_tracking = false; });
    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    const QScreen *screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_menu->popup(popupPosition(anchor, m_menu->sizeHint(), available));
}

QPoint AccountSettingsMenu::popupPosition(const QRect &anchor, const QSize &menu, const QRect &available)
{
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. For a 52 by 48
    // button at (0, 700), x is 51 + 1 + 4 = 56 and y is 748. A menu 300 high in an area from 0 to
    // 799 would end at 1048, past 800, so y becomes 748 - 300 = 448. Without a valid area the menu
    // opens downwards.
    const int x = anchor.right() + 1 + 4;
    int y = anchor.bottom() + 1;
    if (available.isValid() && y + menu.height() > available.bottom() + 1)
        y = std::max(available.top(), anchor.bottom() + 1 - menu.height());
    return {x, y};
}

void AccountSettingsMenu::invoke(QAction *item)
{
    const QVariant data = item->data();
    if (data.typeId() == QMetaType::QString && m_action)
        m_action(data.toString());
}
