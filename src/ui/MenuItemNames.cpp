#include "ui/MenuItemNames.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>

namespace {

// The name rides on the item itself, so the interface is made, and answers, only while it lives.
constexpr const char *nameProperty = "orvane.accessibleName";

class NamedMenuItem : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    NamedMenuItem(QAction *item, QMenu *menu) : m_item(item), m_menu(menu) {}

    bool isValid() const override { return m_item && m_menu; }
    QObject *object() const override { return m_item; }
    QWindow *window() const override
    {
        QAccessibleInterface *menu = parent();
        return menu ? menu->window() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return m_menu ? QAccessible::queryAccessibleInterface(m_menu.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_item)
            return {};
        if (t == QAccessible::Name)
            return m_item->property(nameProperty).toString();
        if (t == QAccessible::Accelerator)
            return m_item->shortcut().toString(QKeySequence::NativeText);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_menu->actionGeometry(m_item);
        return QRect(m_menu->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.invisible = !m_menu->isVisible() || !m_item->isVisible();
        state.focused = m_menu->activeAction() == m_item;
        state.hotTracked = m_menu->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, m_menu);
        state.disabled = !m_item->isEnabled();
        state.checkable = m_item->isCheckable();
        state.checked = m_item->isChecked();
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && m_item && m_item->isEnabled())
            m_item->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QAction> m_item;
    QPointer<QMenu> m_menu;
};

QAccessibleInterface *namedItems(const QString &, QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    if (!item || !item->property(nameProperty).isValid())
        return nullptr;
    for (QObject *holder : item->associatedObjects())
        if (auto *menu = qobject_cast<QMenu *>(holder))
            return new NamedMenuItem(item, menu);
    return nullptr;
}

} // namespace

namespace menuitems {

void nameForScreenReaders(QAction *item, const QString &name)
{
    static const bool installed = [] {
        QAccessible::installFactory(namedItems);
        return true;
    }();
    Q_UNUSED(installed);
    item->setProperty(nameProperty, name);
}

} // namespace menuitems
