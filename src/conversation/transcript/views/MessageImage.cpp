/*
 * Fetches one picture asynchronously and paints it by hand according to a three-way state.
 * setSource starts the load coroutine under a fresh token, and load ends in setState, which
 * switches spinner, accessible name and geometry together before telling listeners. Size queries,
 * painting and the preview keys branch on that same state, so they agree on what is on screen. The
 * large preview runs through a second coroutine, with m_opening held while it is decoding.
 */
#include "conversation/transcript/views/MessageImage.h"

#include "conversation/transcript/MessageImageCache.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace {
constexpr int pictureWidth = 350;
constexpr int pictureHeight = 260;
constexpr int loadingSide = 80;
constexpr qreal cornerRadius = 12;
constexpr int symbolSize = 12;
const char *failedText = "图片暂时无法显示";
} // namespace

MessageImage::MessageImage(const QString &source, QWidget *parent)
    : QWidget(parent), m_spinner(new Spinner(16, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("正在加载图片"));
    setSource(source);
}

void MessageImage::setSource(const QString &source)
{
    // m_token is 0 only until the first load, so the constructor's call gets through even for an
    // empty source, which equals the default m_source. After that, setting the same source again
    // does nothing, also when it has failed.
    if (source == m_source && m_token != 0)
        return;
    m_source = source;
    m_thumbnail = QImage();
    setState(State::Loading);
    // Each load gets its own number. If A starts as 1 and B replaces it as 2, A's result finds 1
    // != 2 and is dropped, whichever finishes first.
    load(source, ++m_token);
}

QCoro::Task<> MessageImage::load(QString source, quint64 token)
{
    // The widget can be destroyed during the co_await. self must be tested before m_token, because
    // reading a member of a deleted widget is undefined. source is taken by value so that it lives
    // in the coroutine's frame.
    QPointer<MessageImage> self(this);
    const QImage image = co_await MessageImageCache::shared().image(source, false);
    if (!self || token != m_token)
        co_return;
    m_thumbnail = image;
    setState(image.isNull() ? State::Failed : State::Shown);
}

void MessageImage::setState(State state)
{
    m_state = state;
    m_spinner->setVisible(state == State::Loading);
    switch (state) {
    case State::Loading:
        setAccessibleName(QStringLiteral("正在加载图片"));
        break;
    case State::Shown:
        setAccessibleName(QStringLiteral("消息图片，双击放大"));
        break;
    case State::Failed:
        setAccessibleName(QString::fromUtf8(failedText));
        break;
    }
    // Both size functions depend on m_state, so the layout has to ask again after each change. The
    // signal comes last, when listeners can already read the new state.
    updateGeometry();
    update();
    Q_EMIT stateChanged();
}

QSize MessageImage::pictureSize(int width) const
{
    if (m_thumbnail.isNull())
        return {};
    QSize size = m_thumbnail.size();
    // A 700 × 400 thumbnail with ample width becomes 350 × 200. One of 100 × 50 would grow to 350
    // × 175 and is therefore put back to 100 × 50 below. qMax keeps the box at least 1 wide when
    // the widget has no width yet.
    size.scale(QSize(qMin(pictureWidth, qMax(1, width)), pictureHeight), Qt::KeepAspectRatio);
    // Never enlarged beyond the thumbnail's own pixels.
    if (size.width() > m_thumbnail.width())
        size = m_thumbnail.size();
    return size;
}

int MessageImage::heightForWidth(int width) const
{
    switch (m_state) {
    case State::Loading:
        return loadingSide;
    case State::Failed:
        return qMax(QFontMetrics(Fonts::font(Fonts::Caption)).height(), symbolSize);
    case State::Shown:
        return pictureSize(width).height();
    }
    return loadingSide;
}

QSize MessageImage::sizeHint() const
{
    switch (m_state) {
    case State::Loading:
        return QSize(loadingSide, loadingSide);
    case State::Failed:
        return QSize(
            symbolSize + 4 +
                QFontMetrics(Fonts::font(Fonts::Caption)).horizontalAdvance(QString::fromUtf8(failedText)),
            heightForWidth(0));
    case State::Shown:
        return pictureSize(pictureWidth);
    }
    return {};
}

void MessageImage::resizeEvent(QResizeEvent *)
{
    // Centred in the loading square at the top left, not in the widget, which the layout may make
    // wider.
    m_spinner->move((loadingSide - m_spinner->width()) / 2, (loadingSide - m_spinner->height()) / 2);
}

void MessageImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_state == State::Shown) {
        const QSize size = pictureSize(width());
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), m_thumbnail);
        if (hasFocus()) {
            painter.setClipping(false);
            painter.setPen(QPen(Theme::accent(palette()), 2));
            painter.drawPath(clip);
        }
    } else if (m_state == State::Failed) {
        const QColor color = Theme::secondary(palette());
        const int h = height();
        painter.drawPixmap(0, (h - symbolSize) / 2,
                           Icons::pixmap(QStringLiteral("photo"), QSize(symbolSize, symbolSize), color,
                                         devicePixelRatioF()));
        painter.setFont(Fonts::font(Fonts::Caption));
        painter.setPen(color);
        painter.drawText(QRect(symbolSize + 4, 0, width() - symbolSize - 4, h),
                         Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(failedText));
    }
}

void MessageImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_state == State::Shown)
        showPreview();
    QWidget::mouseDoubleClickEvent(event);
}

// Enter on the keypad arrives with KeypadModifier, so that one is masked out, while Shift+Return
// and the like are refused. Unless a picture is shown, the keys are left to others.
bool MessageImage::opensPreview(const QKeyEvent *event) const
{
    const int key = event->key();
    return m_state == State::Shown && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
}

bool MessageImage::event(QEvent *event)
{
    // The keys that open the preview are this picture's own while it has the focus: no shortcut
    // of the window takes them first.
    if (event->type() == QEvent::ShortcutOverride && opensPreview(static_cast<QKeyEvent *>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which then reaches
        // keyPressEvent.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void MessageImage::keyPressEvent(QKeyEvent *event)
{
    if (opensPreview(event)) {
        showPreview();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageImage::showPreview()
{
    if (m_opening || m_state != State::Shown)
        return;
    // Set before the call: a coroutine whose result is ready at once can finish inside it, and
    // setting the flag afterwards would leave it stuck at true.
    m_opening = true;
    openPreview(m_source);
}

QCoro::Task<> MessageImage::openPreview(QString source)
{
    QPointer<MessageImage> self(this);
    const QImage image = co_await MessageImageCache::shared().image(source, true);
    if (!self)
        co_return;
    // Cleared for a null image too, so a failed decode can be asked for again, and before the
    // signal, so a listener sees the widget ready.
    m_opening = false;
    if (!image.isNull())
        Q_EMIT previewReady(image);
}
