#pragma once
// A visible focus ring for controls whose own painting shows no keyboard focus: tool buttons,
// flat and custom-painted buttons. It appears when the focus arrives from the keyboard (Tab,
// Backtab, a shortcut) and follows the control until the focus leaves it; a mouse click that
// moves the focus shows none, as on other Linux desktops. Text fields, combo boxes, sliders and
// item views draw their own focus and are left alone; any other widget that shows no focus of
// its own (selectable message text) asks for the ring with request(). One ring per application, drawn by an
// overlay that each window owns; GUI thread only.

#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

class FocusRing : public QObject
{
    Q_OBJECT

public:
    // Installs the ring on the application (once; later calls return the same ring).
    static FocusRing *install(QApplication *application);

    // The control the ring surrounds and the overlay that draws it, or nullptr while none shows.
    QWidget *target() const;
    QWidget *overlay() const;
    // Whether the ring draws around `widget` when it takes the focus from the keyboard.
    static bool wantsRing(const QWidget *widget);
    // Marks `widget` to be ringed like a button when the keyboard brings the focus to it.
    static void request(QWidget *widget);
    // Rings `widget` (one that wants a ring) the next time it takes the focus, however the focus
    // comes, the window's activation included, or now when it holds the focus already: the one
    // control a screen opens on, given the focus for the keyboard.
    static void ringOnArrival(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FocusRing(QApplication *application);
    void attach(QWidget *widget);
    void detach();
    void place();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_overlay;
};
