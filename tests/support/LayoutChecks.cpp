/*
 * Flattens a layout into its visible widgets, then checks each one's height and each pair for
 * shared area.
 */
#include "LayoutChecks.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <algorithm>

namespace layoutChecks {

namespace {

// Hidden widgets, and spacers, have no nested layout and drop out. isVisible() is also false while
// the window is not shown, so show it first or nothing gets checked.
void collect(QLayout *layout, QList<QWidget *> &widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget(); widget && widget->isVisible())
            widgets.append(widget);
        else if (QLayout *nested = item->layout())
            collect(nested, widgets);
    }
}

QString nameOf(const QWidget *widget)
{
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('"') + text.left(20) +
           QLatin1Char('"');
}

// The maximum wins over the need: 60 needed with a maximum of 40 gives 40, so a widget capped on
// purpose is no fault.
int neededHeight(const QWidget *widget)
{
    const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                   : widget->minimumSizeHint().height();
    return std::min(std::max(needed, widget->minimumHeight()), widget->maximumHeight());
}

} // namespace

QStringList faults(QLayout *layout)
{
    QList<QWidget *> widgets;
    collect(layout, widgets);
    QStringList found;
    // Positions are relative to a widget's own parent; mapping them to the window makes them
    // comparable.
    const QWidget *top = layout->parentWidget() ? layout->parentWidget()->window() : nullptr;
    const auto rectOf = [top](const QWidget *widget) {
        return QRect(top ? widget->mapTo(top, QPoint(0, 0)) : widget->pos(), widget->size());
    };
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const QWidget *widget = widgets[i];
        if (widget->height() < neededHeight(widget))
            found << QStringLiteral("%1 is %2 high, needs %3")
                         .arg(nameOf(widget))
                         .arg(widget->height())
                         .arg(neededHeight(widget));
        // Starting at i + 1 reports a pair once and never compares a widget with itself.
        for (qsizetype j = i + 1; j < widgets.size(); ++j) {
            const QRect shared = rectOf(widget).intersected(rectOf(widgets[j]));
            // Touching edges are no overlap: widgets 10 wide at x 0 and x 10 share nothing.
            if (!shared.isEmpty())
                found << QStringLiteral("%1 overlaps %2 by %3 × %4")
                             .arg(nameOf(widget), nameOf(widgets[j]))
                             .arg(shared.width())
                             .arg(shared.height());
        }
    }
    return found;
}

} // namespace layoutChecks
