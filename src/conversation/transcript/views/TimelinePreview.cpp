/*
 * Builds a small translucent window once and refills it through setContent, which also fits its
 * height to the text. The reply label's hidden flag doubles as the record of whether there is a
 * reply. Clicks and pointer crossings leave as signals; nothing here shows, hides or places the
 * window.
 */
#include "conversation/transcript/views/TimelinePreview.h"

#include "ui/ClampedLabel.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

TimelinePreview::TimelinePreview(QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_title(new ClampedLabel({}, 2, this)),
      m_reply(new ClampedLabel({}, 4, this)), m_jump(new QPushButton(QStringLiteral("跳到此处"), this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Leaves the corners outside the painted rounded shape see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    m_title->setFont(Fonts::sized(14, QFont::Medium));
    m_reply->setFont(Fonts::sized(13));
    Theme::setForeground(m_reply, Theme::Role::Secondary);
    m_jump->setFlat(true);
    m_jump->setCursor(Qt::PointingHandCursor);
    m_jump->setFocusPolicy(Qt::NoFocus);
    m_jump->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    Theme::setForeground(m_jump, Theme::Role::Secondary);
    layout->addWidget(m_title);
    layout->addWidget(m_reply);
    layout->addWidget(m_jump, 0, Qt::AlignLeft);
    setFixedWidth(previewWidth);
    connect(m_jump, &QPushButton::clicked, this, &TimelinePreview::jumpRequested);
}

void TimelinePreview::setContent(const QString &title, const std::optional<QString> &reply)
{
    m_title->setText(title);
    m_reply->setText(reply.value_or(QString()));
    // A hidden label takes no room in the layout, so adjustSize can shrink the window; the width
    // is fixed and only the height changes.
    m_reply->setVisible(reply.has_value());
    adjustSize();
}

QString TimelinePreview::title() const
{
    return m_title->text();
}

std::optional<QString> TimelinePreview::reply() const
{
    // isHidden looks at the label's own flag, whereas isVisible would also be false while the
    // whole window is closed. A present but empty reply is therefore still told apart from none.
    if (m_reply->isHidden())
        return std::nullopt;
    return m_reply->text();
}

void TimelinePreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, Theme::windowBackground(palette()));
    painter.setPen(QPen(Theme::quaternary(palette()), 1));
    painter.drawPath(shape);
}

void TimelinePreview::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

// Moving onto the button, a child, sends no leave event here, so false means the pointer has left
// the whole preview.
void TimelinePreview::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}
