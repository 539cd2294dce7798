#pragma once
// Runs a function once, just after a window has painted for the first time, so work the first
// screen does not need (the launch choice's keychain read, the start-up benchmark's report)
// waits until the user sees the window. The function runs from the event loop once the paint
// has been delivered, never inside it; it is dropped when the window or `context` goes first.
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

class FirstPaint : public QObject
{
    Q_OBJECT

public:
    // `window` must not have painted yet (call it before showing the window).
    static void after(QWidget *window, QObject *context, std::function<void()> action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FirstPaint(QWidget *window, QObject *context, std::function<void()> action);

    QPointer<QObject> m_context;
    std::function<void()> m_action;
};
