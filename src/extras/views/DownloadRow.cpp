/*
 * Lays out one downloadable client as icon, texts, and a side column with QR code and button, and
 * paints the tinted card behind them. The row performs no download itself: a click emits its item
 * and leaves the work to whoever is connected. The icon is a coloured pixmap, so it is rendered
 * again when the theme changes.
 */
#include "extras/views/DownloadRow.h"

#include "extras/views/DownloadQRView.h"
#include "ui/ClampedLabel.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"
#include "ui/TintedCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int padding = 16;
constexpr int iconColumn = 35;
constexpr qreal cardAlpha = 0.03;
constexpr qreal cardRadius = 10;
// The list is accepted up to 20 MiB, so one title or detail may be megabytes long: each is
// clamped to a few lines (the whole text in the tooltip), which keeps every row's layout cheap.
constexpr int titleLines = 3;
constexpr int detailLines = 4;

} // namespace

// The item is moved into m_item first, and the QR view and button text then read m_item. Keep
// m_item declared ahead of m_code and m_action, or they would read an unconstructed item.
DownloadRow::DownloadRow(ClientDownload item, const QUrl &origin, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_icon(new QLabel(this)),
      m_code(new DownloadQRView(m_item.downloadAddress(origin), m_item.title, this)),
      m_action(new QPushButton(
          m_item.isInvitation() ? QStringLiteral("打开 TestFlight") : QStringLiteral("下载"), this))
{
    m_icon->setFixedWidth(iconColumn);
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto *title = new ClampedLabel(m_item.title, titleLines, this);
    title->setObjectName(QStringLiteral("download.title"));
    title->setFont(Fonts::font(Fonts::Headline));
    auto *detail = new ClampedLabel(m_item.detail, detailLines, this);
    detail->setObjectName(QStringLiteral("download.detail"));
    detail->setFont(Fonts::font(Fonts::Caption));
    for (ClampedLabel *label : {title, detail}) {
        // The height depends on the width because the text wraps; the Minimum policy keeps the
        // layout from squeezing a label below the height its lines need.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    Theme::setForeground(detail, Theme::Role::Secondary);
    // A hidden label takes neither height nor spacing in the layout, so a client without detail
    // shows just its title.
    detail->setVisible(!m_item.detail.isEmpty());

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(title);
    texts->addWidget(detail);
    texts->addStretch(1);

    // Push buttons in a dialog are auto-default, so without this Return pressed elsewhere could
    // trigger a row's action.
    m_action->setAutoDefault(false);
    // Every row has a button of the same words: a screen reader hears which client each one is for.
    m_action->setAccessibleName(
        (m_item.isInvitation() ? QStringLiteral("打开 TestFlight") : QStringLiteral("下载")) +
        QStringLiteral(" ") + Labels::accessible(m_item.title));
    // The signal passes a reference to the row's own item; a receiver that needs it after the row
    // may be deleted has to copy it.
    connect(m_action, &QPushButton::clicked, this, [this] { Q_EMIT actionRequested(m_item); });
    auto *side = new QVBoxLayout;
    side->setSpacing(8);
    side->addWidget(m_code, 0, Qt::AlignHCenter);
    side->addWidget(m_action, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(16);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addLayout(side);

    refreshIcon();
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &DownloadRow::refreshIcon);
}

void DownloadRow::refreshIcon()
{
    // The icon scales with the title font and the fraction is dropped: a font size of 20 would
    // give 28, and 17 would give 23.
    const int side = int(Fonts::size(Fonts::Title2) * 1.4);
    m_icon->setPixmap(Icons::pixmap(m_item.iconSymbol(), QSize(side, side), Theme::primary(palette()),
                                    devicePixelRatioF()));
}

void DownloadRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    tintedCard::paint(painter, QRectF(rect()), palette(), cardAlpha, cardRadius);
}
