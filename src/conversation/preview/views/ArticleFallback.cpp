/*
 * Shows a web address as selectable text with a button that opens it through the desktop. load()
 * stores the address, writes a shortened form into the label and enables the button for http and
 * https alone; the click then reads the stored address.
 */
#include "conversation/preview/views/ArticleFallback.h"

#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

ArticleFallback::ArticleFallback(QWidget *parent)
    : ArticleView(parent), m_address(new QLabel(this)),
      m_open(new QPushButton(QStringLiteral("用默认应用打开"), this))
{
    m_address->setTextFormat(Qt::PlainText);
    m_address->setWordWrap(true);
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_address->setFont(Fonts::font(Fonts::Callout));
    Theme::setForeground(m_address, Theme::Role::Secondary);
    // There is no address before the first load(), so the button starts disabled.
    m_open->setEnabled(false);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (isWebAddress(m_url))
            QDesktopServices::openUrl(m_url);
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addStretch(1);
    layout->addWidget(m_address);
    layout->addWidget(m_open, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void ArticleFallback::load(const QUrl &url)
{
    // The full address is kept here because the label may hold only part of it; the button opens
    // this one.
    m_url = url;
    // A link from a message may be of any length (a data address): a few lines of it.
    Labels::setClamped(m_address, url.toString(), Labels::messageLines, Labels::messageCharacters);
    m_open->setEnabled(isWebAddress(url));
}
