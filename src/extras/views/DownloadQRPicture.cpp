/*
 * Turns an address into a QR image once, in the constructor, and paints that image on a white
 * rounded card at each repaint. A null image selects the other mode: the constructor fills the
 * widget with a centred error label and paintEvent draws nothing over the background. Both modes
 * take their fixed size from the same formula, so a failed code does not shift the layout around
 * it.
 */
#include "extras/views/DownloadQRPicture.h"

#include "extras/DownloadQRCode.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

DownloadQRPicture::DownloadQRPicture(const QString &address, int size, QWidget *parent)
    : QWidget(parent), m_size(size), m_code(DownloadQRCode::image(address))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    if (m_code.isNull()) {
        m_fallback = new QLabel(QStringLiteral("二维码生成失败，请复制地址"), this);
        m_fallback->setTextFormat(Qt::PlainText);
        m_fallback->setWordWrap(true);
        m_fallback->setAlignment(Qt::AlignCenter);
        m_fallback->setFont(Fonts::font(Fonts::Caption));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_fallback);
    }
}

QSize DownloadQRPicture::sizeHint() const
{
    // A size of 104 gives 104 × 1.26 = 131.04, so a side of 131; 260 gives 327.6, so 328.
    const int side = int(std::lround(m_size * (1 + 2 * paddingRatio)));
    return {side, side};
}

void DownloadQRPicture::paintEvent(QPaintEvent *)
{
    if (m_code.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(outline, Qt::white);
    painter.setClipPath(outline);
    // Nearest-neighbour scaling: a smoothed code blurs the module edges a scanner relies on.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal padding = m_size * paddingRatio;
    painter.drawImage(QRectF(padding, padding, m_size, m_size), m_code);
}
