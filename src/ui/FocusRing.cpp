#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>

namespace {
constexpr int ringWidth = 2;
constexpr int ringGap = 1; // between the control's edge and the ring
constexpr qreal ringRadius = 7;
const QString overlayName = QStringLiteral("orvane-focus-ring");
constexpr const char *requestedProperty = "orvaneFocusRing";
constexpr const char *arrivalProperty = "orvaneFocusRingOnArrival";
} // namespace

// The ring's drawing: a child of the focused control's window, above its siblings, letting
// every mouse event through.
class FocusRingOverlay : public QWidget
{
public:
    explicit FocusRingOverlay(QWidget *window) : QWidget(window)
    {
        setObjectName(overlayName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // The ring's whole rectangle and the part of the window it may show in, both in the window's
    // coordinates: a control taller than the view it scrolls in is ringed only where it shows,
    // never over the controls around that view.
    void place(const QRect &ring, const QRect &shown)
    {
        m_ring = ring;
        setGeometry(ring & shown);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent(palette()), ringWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal half = ringWidth / 2.0;
        const QRectF ring = QRectF(m_ring.translated(-pos())).adjusted(half, half, -half, -half);
        painter.drawRoundedRect(ring, ringRadius, ringRadius);
    }

private:
    QRect m_ring;
};

FocusRing::FocusRing(QApplication *application) : QObject(application)
{
    application->installEventFilter(this);
}

FocusRing *FocusRing::install(QApplication *application)
{
    if (auto *existing = application->findChild<FocusRing *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new FocusRing(application);
}

QWidget *FocusRing::target() const
{
    return m_overlay && m_overlay->isVisible() ? m_target.data() : nullptr;
}

QWidget *FocusRing::overlay() const
{
    return m_overlay && m_overlay->isVisible() ? m_overlay.data() : nullptr;
}

bool FocusRing::wantsRing(const QWidget *widget)
{
    if (!widget)
        return false;
    if (widget->property(requestedProperty).toBool())
        return true;
    if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget))
        return false;
    if (const auto *push = qobject_cast<const QPushButton *>(widget))
        return push->isFlat();
    return qobject_cast<const QAbstractButton *>(widget) != nullptr;
}

void FocusRing::request(QWidget *widget)
{
    widget->setProperty(requestedProperty, true);
}

void FocusRing::ringOnArrival(QWidget *widget)
{
    auto *ring = qApp->findChild<FocusRing *>(QString(), Qt::FindDirectChildrenOnly);
    if (ring && widget->hasFocus() && widget->isActiveWindow()) {
        if (wantsRing(widget))
            ring->attach(widget);
        return;
    }
    widget->setProperty(arrivalProperty, true);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Styles and windows are told of focus changes too: only widgets count.
        if (!widget)
            break;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::ShortcutFocusReason;
        const bool arrival = widget->property(arrivalProperty).toBool();
        if (arrival)
            widget->setProperty(arrivalProperty, QVariant());
        if ((keyboard || arrival) && wantsRing(widget))
            attach(widget);
        else if (widget != m_target)
            detach();
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_target) {
            // Leaving the window keeps the ring for when the window comes back.
            if (static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason)
                detach();
            else if (m_overlay)
                m_overlay->hide();
        }
        break;
    case QEvent::WindowActivate:
        if (m_target && m_target->hasFocus() && watched == m_target->window())
            QMetaObject::invokeMethod(this, &FocusRing::place, Qt::QueuedConnection);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        // The control moves with any of its parents too (a row of a scrolled list).
        if (m_target && watched->isWidgetType() &&
            (watched == m_target || static_cast<QWidget *>(watched)->isAncestorOf(m_target)))
            QMetaObject::invokeMethod(this, &FocusRing::place, Qt::QueuedConnection);
        break;
    case QEvent::Hide:
        if (watched == m_target && m_overlay)
            m_overlay->hide();
        break;
    case QEvent::MouseButtonPress:
        // A click moves the focus without a ring, even when it lands on the ringed control.
        if (m_target && watched == m_target)
            detach();
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::attach(QWidget *widget)
{
    m_target = widget;
    // Shown after the focus change has finished: showing a widget from inside the change can
    // move the focus on once more.
    QMetaObject::invokeMethod(this, &FocusRing::place, Qt::QueuedConnection);
}

void FocusRing::detach()
{
    m_target = nullptr;
    if (m_overlay)
        m_overlay->hide();
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible() || !m_target->hasFocus()) {
        if (m_overlay)
            m_overlay->hide();
        return;
    }
    QWidget *window = m_target->window();
    if (!m_overlay || m_overlay->parentWidget() != window) {
        if (m_overlay)
            m_overlay->hide();
        m_overlay = window->findChild<QWidget *>(overlayName, Qt::FindDirectChildrenOnly);
        if (!m_overlay)
            m_overlay = new FocusRingOverlay(window);
    }
    const int margin = ringWidth + ringGap;
    const QRect target(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    // What of the control its parents show (a scroll area's view cuts a tall reply).
    QRect shown = target;
    for (QWidget *parent = m_target->parentWidget(); parent && parent != window;
         parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    if (shown.isEmpty()) {
        m_overlay->hide();
        return;
    }
    static_cast<FocusRingOverlay *>(m_overlay.data())
        ->place(target.adjusted(-margin, -margin, margin, margin),
                shown.adjusted(-margin, -margin, margin, margin));
    m_overlay->raise();
    m_overlay->show();
}
