/*
 * Shows centred plain text that accessibility clients see as a notification. The constructor
 * registers a factory once per process, and the interface it makes falls back to the label's
 * current text when no accessible name was set.
 */
#include "ui/NoticeLine.h"

#include "ui/Labels.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AccessibleNotice : public QAccessibleWidget
{
public:
    explicit AccessibleNotice(NoticeLine *line) : QAccessibleWidget(line, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t); // a name the owner gave wins
        if (t == QAccessible::Name && text.isEmpty())
            text = Labels::accessible(static_cast<NoticeLine *>(widget())->text());
        return text;
    }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *line = qobject_cast<NoticeLine *>(object))
        return new AccessibleNotice(line);
    return nullptr;
}

} // namespace

NoticeLine::NoticeLine(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // The base constructor took the text under automatic format detection; from here on markup
    // shows as typed.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
}
