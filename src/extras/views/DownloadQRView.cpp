/*
 * Wraps a small QR picture and its caption in one button whose click opens the large view. The
 * children do the drawing, and the button itself adds only the focus frame. A guarded pointer
 * remembers the open view, so a second press raises it instead of stacking another.
 */
#include "extras/views/DownloadQRView.h"

#include "extras/views/DownloadQRLargeView.h"
#include "extras/views/DownloadQRPicture.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

// The picture is built from m_url, not from the parameter, which has already been moved from; this
// relies on m_url being declared before m_picture.
DownloadQRView::DownloadQRView(QString url, QString title, QWidget *parent)
    : QAbstractButton(parent), m_url(std::move(url)), m_title(std::move(title)),
      m_picture(new DownloadQRPicture(m_url, smallSize, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(Labels::accessible(m_title) + QStringLiteral("下载二维码"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *caption = new QLabel(QStringLiteral("扫码下载 · 点击放大"), this);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(Fonts::font(Fonts::Caption2));
    caption->setAlignment(Qt::AlignCenter);
    Theme::setForeground(caption, Theme::Role::Secondary);
    // The parts only draw; the button takes every click.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);
    column->addWidget(m_picture, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);

    connect(this, &QAbstractButton::clicked, this, &DownloadQRView::enlarge);
}

// The layout's hint, which covers picture, caption, spacing and margins, becomes the button's
// fixed size.
QSize DownloadQRView::sizeHint() const
{
    return layout()->sizeHint();
}

void DownloadQRView::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void DownloadQRView::enlarge()
{
    if (m_large) {
        m_large->raise();
        return;
    }
    // The parent is the whole window, so the view outlives this button if its row is replaced.
    // Deletion on close resets m_large to null.
    auto *view = new DownloadQRLargeView(m_url, m_title, window());
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    m_large = view;
    view->open();
}

DownloadQRLargeView *DownloadQRView::largeView() const
{
    return m_large;
}
