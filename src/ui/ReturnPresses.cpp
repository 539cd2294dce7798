#include "ui/ReturnPresses.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// Turns Return and Enter into Space for the buttons it watches.
class Filter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ret = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!ret || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(),
                        ushort(key->count()));
        QCoreApplication::sendEvent(watched, &space);
        event->setAccepted(space.isAccepted());
        return true;
    }
};

} // namespace

namespace ReturnPresses {

void install(QAbstractButton *button)
{
    static Filter *filter = new Filter(QCoreApplication::instance());
    button->installEventFilter(filter);
}

} // namespace ReturnPresses
