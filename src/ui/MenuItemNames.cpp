/*
 * Lets a menu action carry a name for screen readers that differs from its shown words. The name
 * is stored as a dynamic property on the action, and a factory registered on first use answers
 * accessibility queries for actions that have that property and sit in a menu; for any other
 * object it returns null. The interface it makes keeps no copy of the name or state, but reads
 * both from the live action and menu at each query.
 */
#include "ui/MenuItemNames.h"

#include "ui/AccessiblePart.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>

namespace {

// The name rides on the item itself, so the interface is made, and answers, only while it lives.
constexpr const char *nameProperty = "orvane.accessibleName";

class NamedMenuItem : public AccessiblePart
{
public:
    NamedMenuItem(QAction *item, QMenu *menu) : AccessiblePart(menu), m_item(item) {}

    // The QPointer turns null once the action is destroyed, so an interface that outlives its
    // action reports itself invalid.
    bool isValid() const override { return m_item && menu(); }
    QObject *object() const override { return m_item; }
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
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The geometry is relative to the menu while accessibility expects screen coordinates;
        // only the corner needs mapping, as the size stays the same.
        const QRect local = menu()->actionGeometry(m_item);
        return QRect(menu()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        QMenu *menu = this->menu();
        state.invisible = !menu->isVisible() || !m_item->isVisible();
        state.focused = menu->activeAction() == m_item;
        state.hotTracked = menu->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, menu);
        state.disabled = !m_item->isEnabled();
        state.checkable = m_item->isCheckable();
        state.checked = m_item->isChecked();
        return state;
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && m_item && m_item->isEnabled())
            m_item->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QMenu *menu() const { return static_cast<QMenu *>(owner()); }

    QPointer<QAction> m_item;
};

QAccessibleInterface *namedItems(const QString &, QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    // Tests that the property was set, not that it holds words: an action given an empty name is
    // still answered here.
    if (!item || !item->property(nameProperty).isValid())
        return nullptr;
    // The first menu found becomes the owner, so an action shared by two menus reports its place
    // and highlight from that one alone.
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
