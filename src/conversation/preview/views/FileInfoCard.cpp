/*
 * Describes one file by icon, name, size and type, and opens it on request. setPath() stores the
 * path and the two icon names, then fills the labels. updateIcon() works from the stored names
 * alone, so a theme change can redraw the icon without looking at the file again.
 */
#include "conversation/preview/views/FileInfoCard.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int iconSize = 64;
}

FileInfoCard::FileInfoCard(QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_name(new QLabel(this)), m_detail(new QLabel(this))
{
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Fonts::font(Fonts::Title3, QFont::Bold));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(Fonts::font(Fonts::Callout));
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    Theme::setForeground(m_detail, Theme::Role::Secondary);
    m_icon->setAlignment(Qt::AlignCenter);

    // The fallback symbol is a pixmap with its colour baked in, so it has to be drawn again when
    // the theme changes.
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &FileInfoCard::updateIcon);
    m_icon->setFixedHeight(iconSize);

    auto *open = new QPushButton(QStringLiteral("用默认应用打开"), this);
    // The path is read at the click, so one connection serves each later setPath(); before the
    // first one the click does nothing.
    connect(open, &QPushButton::clicked, this, [this] {
        if (!m_path.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addWidget(m_name);
    layout->addWidget(m_detail);
    layout->addSpacing(10);
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void FileInfoCard::setPath(const QString &path)
{
    m_path = path;
    static const QMimeDatabase mimes;
    const QFileInfo info(path);
    // MatchDefault weighs the file name and, where needed, the content, so a file without a
    // telling suffix can still get a type.
    const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    m_iconName = type.iconName();
    m_genericIconName = type.genericIconName();
    // Both icon names must be set before this call, which reads nothing else about the file.
    updateIcon();
    m_name->setText(info.fileName());
    // The unit follows the user's locale: 1536 bytes read "1.50 KiB" in English. A missing file
    // counts as 0 bytes.
    const QString size = QLocale().formattedDataSize(info.size());
    // Some types have no readable description; their MIME name stands in, so the line does not end
    // at the dot.
    const QString kind = type.comment().isEmpty() ? type.name() : type.comment();
    m_detail->setText(size + QStringLiteral(" · ") + kind);
}

void FileInfoCard::updateIcon()
{
    // The specific icon is tried first, then the generic one of its family; if the theme has
    // neither, the icon is null.
    const QIcon icon = QIcon::fromTheme(m_iconName, QIcon::fromTheme(m_genericIconName));
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(iconSize, iconSize);
    // Without an icon theme for the type, our own document symbol in the scheme's colour.
    if (pixmap.isNull())
        pixmap = Icons::pixmap(QStringLiteral("doc.text"), QSize(iconSize, iconSize),
                               Theme::secondary(QApplication::palette()), devicePixelRatioF());
    m_icon->setPixmap(pixmap);
}

QString FileInfoCard::nameText() const
{
    return m_name->text();
}

QString FileInfoCard::detailText() const
{
    return m_detail->text();
}
