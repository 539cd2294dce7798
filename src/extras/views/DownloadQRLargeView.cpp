/*
 * Builds a fixed-width dialog that shows a download address as a large QR picture and as
 * selectable text, with buttons to copy it and to close. The constructor lays everything out once.
 * The address field has no scroll bars, so fitAddress() must give it the full height of its
 * wrapped text, both at construction and after each resize.
 */
#include "extras/views/DownloadQRLargeView.h"

#include "extras/views/DownloadQRPicture.h"
#include "ui/ClampedLabel.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int margin = 28;
constexpr int spacing = 18;
// The title comes from the service's list, of any length: a few lines at most.
constexpr int headingLines = 3;
constexpr int headingCharacters = 200;
} // namespace

// The picture is built from m_url, so m_url has to be declared before m_picture in the class:
// members are initialised in declaration order, and the url parameter is emptied by the move.
DownloadQRLargeView::DownloadQRLargeView(QString url, const QString &title, QWidget *parent)
    : QDialog(parent), m_url(std::move(url)), m_picture(new DownloadQRPicture(m_url, largeSize, this)),
      m_address(new QTextEdit(this)), m_copy(new QPushButton(QStringLiteral("复制地址"), this)),
      m_done(new QPushButton(QStringLiteral("完成"), this))
{
    // The window title has no line clamp, so it is cut by characters, while the heading below
    // takes the full title and limits it by lines.
    setWindowTitle(Labels::bounded(title, headingCharacters));
    setFixedWidth(sheetWidth);

    auto *heading = new ClampedLabel(title, headingLines, this);
    heading->setFont(Fonts::font(Fonts::Headline));
    heading->setAlignment(Qt::AlignCenter);

    // A download address is one long word: it wraps anywhere and stays selectable as a whole.
    m_address->setReadOnly(true);
    m_address->setAccessibleName(QStringLiteral("下载地址"));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_address->setFrameShape(QFrame::NoFrame);
    m_address->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_address->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_address->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_address->setFont(Fonts::font(Fonts::Caption));
    m_address->viewport()->setAutoFillBackground(false);
    m_address->setAutoFillBackground(false);
    m_address->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    m_address->setPlainText(m_url);
    // Without a document margin, the whole text width goes to the address and the measured height
    // is that of its lines.
    m_address->document()->setDocumentMargin(0);
    // Alignment is set on the document's default option, so it covers the whole text. The option
    // replaces the previous one, so it carries the wrap mode as well.
    QTextOption centred = m_address->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    centred.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_address->document()->setDefaultTextOption(centred);
    Theme::setForeground(m_address, Theme::Role::Primary);

    // Push buttons in a QDialog are auto-default unless told otherwise; with that off, Return does
    // not press one of them implicitly.
    m_copy->setAutoDefault(false);
    m_done->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_url);
    });
    // Closing goes through reject(), the same path QDialog takes for Escape.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_done);
    buttons->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addWidget(heading);
    column->addWidget(m_picture, 0, Qt::AlignHCenter);
    column->addWidget(m_address);
    column->addLayout(buttons);
    fitAddress();
    // The keyboard starts on the copy button instead of in the address text.
    m_copy->setFocus();
}

void DownloadQRLargeView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // This settles at once: the width comes from constants, so a repeated call finds the same
    // height and causes no further resize.
    fitAddress();
}

// The address takes exactly the lines it needs at the sheet's width.
void DownloadQRLargeView::fitAddress()
{
    // Taken from the constants because the field has no laid-out width yet when the constructor
    // calls this. It must match the column's margins, or the lines would wrap differently from how
    // they were measured.
    const int width = sheetWidth - 2 * margin;
    m_address->document()->setTextWidth(width);
    // A fractional height is rounded up so the last line is not cut, with two pixels to spare:
    // 44.2 becomes 47.
    const int height = int(std::ceil(m_address->document()->size().height())) + 2;
    m_address->setFixedHeight(height);
}
