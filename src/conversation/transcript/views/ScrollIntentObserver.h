#pragma once
// Reports every scroll-wheel event over a widget's area, with its direction, without consuming
// or altering any event: an application-wide filter checks the window, a non-zero vertical
// delta and that the pointer is inside the watched widget. Scrolling done by the program sends
// no wheel event and is never reported. A wheel event that Qt hands on from child to parent is
// reported once. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class ScrollIntentObserver : public QObject
{
    Q_OBJECT

public:
    // `onScroll` gets true when the wheel moves the content up, towards older content.
    ScrollIntentObserver(QWidget *watched, std::function<void(bool up)> onScroll, QObject *parent = nullptr);
    ~ScrollIntentObserver() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_watched;
    std::function<void(bool)> m_onScroll;
    // The last event reported, by its timestamp, position and delta (propagation copies it).
    quint64 m_lastTimestamp = 0;
    QPointF m_lastPosition;
    QPoint m_lastDelta;
};
