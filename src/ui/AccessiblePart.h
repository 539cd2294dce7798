#pragma once
// What a screen reader sees of a part a widget paints and acts on without a widget of its own (a
// timeline marker, a link or copy button in a text, a menu's item): a leaf child of the widget's
// interface that is pressed by its default action. A subclass says what the part is (name,
// place, role, state) and what pressing it does; the part follows its owner's window. A part of
// our own lives no longer than the owner's interface, which registers it and deletes it; one Qt
// made for an object of its own (a menu's action) is Qt's. GUI thread only.

#include <QAccessible>
#include <QPointer>
#include <QWidget>

class AccessiblePart : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    explicit AccessiblePart(QWidget *owner) : m_owner(owner) {}

    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        QAccessibleInterface *parent = this->parent();
        return parent ? parent->window() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return m_owner ? QAccessible::queryAccessibleInterface(m_owner.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }

protected:
    QWidget *owner() const { return m_owner; }

private:
    QPointer<QWidget> m_owner;
};
