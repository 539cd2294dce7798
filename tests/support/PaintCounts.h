#pragma once
// Counts the paint events of every widget it is installed on (or, on the application, of every
// widget), for tests that check what a change repaints.

#include <QEvent>
#include <QHash>
#include <QObject>

class PaintCounts : public QObject
{
public:
    QHash<QObject *, int> count;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count[watched];
        return false;
    }
};
