/*
 * Shows a local file on one of five stacked pages: loading, image, text, PDF or card. setPath()
 * picks the page from the file's kind; images and text go to a worker first, and their result
 * handlers switch from the loading page to the content or, on failure, to the card. Each setPath()
 * draws a new generation id, and a result carrying an older id is dropped. contentShown() is
 * emitted once content or card is in place, for a PDF when PdfPreview reports ready.
 */
#include "conversation/preview/views/FilePreview.h"

#include "conversation/preview/views/FileInfoCard.h"
#include "conversation/preview/views/PdfPreview.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/preview/views/Utf8File.h"
#include "conversation/preview/views/WorkerResult.h"
#include "model/ImageDecoding.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Spinner.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Enough for a 4096 × 4096 RGBA image with room for a decoder's scratch buffers; a file that
// claims more is refused before its pixels are allocated.
constexpr qint64 imageDecodeLimitBytes = qint64(128) << 20;
// Room around a text file's text.
constexpr int textMargin = 4;

// The file's picture, read as the raster format its bytes begin with (never SVG, whose reader
// loads the files it names; never a BMP missing rows), upright and within the limit.
QImage decodeImage(const QString &path)
{
    // Declared before the reader, so it is destroyed after it; the reader draws its bytes from
    // this open file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader;
    if (!imageDecoding::openRaster(reader, &file))
        return {};
    // Applies the orientation stored in the image, such as a phone photo's quarter turn. The size
    // below is the one before turning, which does no harm since the limit is the same for both
    // sides.
    reader.setAutoTransform(true);
    const QSize size = imageDecoding::size(reader);
    // The scaled size must be set before reading, so that the result is already reduced: 8000 ×
    // 6000 becomes 4096 × 3072. An unknown size skips this step and leaves only the byte limit.
    if (size.isValid() && qMax(size.width(), size.height()) > FilePreview::maximumImageSide)
        reader.setScaledSize(
            size.scaled(FilePreview::maximumImageSide, FilePreview::maximumImageSide, Qt::KeepAspectRatio));
    return imageDecoding::read(reader, imageDecodeLimitBytes);
}
} // namespace

FilePreview::FilePreview(QWidget *parent)
    : QWidget(parent), m_pages(new QStackedWidget(this)), m_loading(new QWidget(this)),
      m_image(new QLabel(this)), m_text(new PlainTextPage(this)), m_pdf(new PdfPreview(this)),
      m_card(new FileInfoCard(this))
{
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new Spinner(16, m_loading), 0, Qt::AlignCenter);

    m_image->setAlignment(Qt::AlignCenter);
    // A label asks for at least its pixmap's size by default, which would keep the window from
    // shrinking below the picture. An explicit minimum lifts that.
    m_image->setMinimumSize(1, 1);
    m_text->setFont(Fonts::monospaced(13));
    m_text->setMargin(textMargin);

    for (QWidget *page : {m_loading, static_cast<QWidget *>(m_image), static_cast<QWidget *>(m_text),
                          static_cast<QWidget *>(m_pdf), static_cast<QWidget *>(m_card)})
        m_pages->addWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    // A PDF may become ready after another file has replaced it on screen; its signal is passed on
    // only while its page is current.
    connect(m_pdf, &PdfPreview::ready, this, [this] {
        if (m_pages->currentWidget() == m_pdf)
            Q_EMIT contentShown();
    });
}

bool FilePreview::loading() const
{
    return m_pages->currentWidget() == m_loading;
}

QWidget *FilePreview::current() const
{
    return m_pages->currentWidget();
}

void FilePreview::setPath(const QString &path)
{
    m_path = path;
    // Makes the results of work still running for the previous file stale; the work itself is not
    // stopped.
    m_generation = QUuid::createUuid();
    // Besides freeing memory, this stops a resize from putting the previous picture back into the
    // label.
    m_decoded = QImage();
    m_image->clear();
    m_text->clear();
    m_text->setAccessibleName(Labels::accessible(QFileInfo(path).fileName())); // the sheet's title
    using ReferenceKinds::FileKind;
    const FileKind kind = ReferenceKinds::fileKind(path);
    switch (kind) {
    case FileKind::Image:
        m_pages->setCurrentWidget(m_loading);
        loadImage(path, m_generation);
        break;
    case FileKind::Text:
        m_pages->setCurrentWidget(m_loading);
        loadText(path, m_generation);
        break;
    case FileKind::Pdf:
        // Without the PDF plugin the file is described like any other.
        if (!PdfPreview::available()) {
            showCard();
            break;
        }
        // Unlike images and text, the kind is set before the document has loaded, and loading()
        // stays false meanwhile. The page is made current before setPath() so that a ready signal
        // passes the check in the constructor.
        m_shown = FileKind::Pdf;
        m_pages->setCurrentWidget(m_pdf);
        m_pdf->setPath(path);
        break;
    case FileKind::Other:
        showCard();
        break;
    }
}

void FilePreview::loadImage(const QString &path, QUuid generation)
{
    // The first function runs on the worker and captures only a copy of the path; widgets are
    // touched in the second one alone.
    runOnWorker(
        this, [path] { return decodeImage(path); },
        [this, generation](const QImage &image) {
            // Compared before anything is shown, or a slow image could cover the file chosen after
            // it.
            if (m_generation != generation)
                return;
            if (image.isNull())
                showCard();
            else
                showImage(image);
        });
}

void FilePreview::loadText(const QString &path, QUuid generation)
{
    // Carries the text and its segments back together, so the page need not work out the segments
    // on the GUI thread. An empty optional means the file could not be read as text, while an
    // empty file still has a text.
    struct ReadText
    {
        std::optional<QString> text;
        PlainTextPage::Segments segments; // of the text, worked out on the worker too
    };
    runOnWorker(
        this,
        [path] {
            ReadText read{Utf8File::read(path), {}};
            if (read.text)
                read.segments = PlainTextPage::segmentsOf(*read.text);
            return read;
        },
        [this, generation](ReadText read) {
            if (m_generation != generation)
                return;
            if (!read.text) {
                showCard();
                return;
            }
            m_shown = ReferenceKinds::FileKind::Text;
            m_text->setText(*read.text, std::move(read.segments));
            m_pages->setCurrentWidget(m_text);
            Q_EMIT contentShown();
        });
}

void FilePreview::showCard()
{
    // Serves both files of other kinds and failed loads, so shownKind() can say Other for a file
    // whose name suggests an image.
    m_shown = ReferenceKinds::FileKind::Other;
    m_card->setPath(m_path);
    m_pages->setCurrentWidget(m_card);
    Q_EMIT contentShown();
}

void FilePreview::showImage(const QImage &image)
{
    m_shown = ReferenceKinds::FileKind::Image;
    // The decoded image is kept unscaled, so each resize starts from it and repeated resizing does
    // not blur the picture.
    m_decoded = image;
    m_pages->setCurrentWidget(m_image);
    // Called after the page switch because it measures the label, and the stack lays out its
    // current page.
    scaleImage();
    Q_EMIT contentShown();
}

void FilePreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scaleImage();
}

void FilePreview::scaleImage()
{
    if (m_decoded.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // The room is in device pixels: the label less 20 on each side, at least 1 × 1, times the
    // screen's ratio. A label of 840 × 640 at ratio 2 gives 1600 × 1200.
    const QSize room = (m_image->size() - QSize(40, 40)).expandedTo(QSize(1, 1)) * ratio;
    // Never enlarged past its own size; scaled down to fit the room.
    QImage fitted = m_decoded;
    // In that room a 3200 × 1200 image becomes 1600 × 600, while an 800 × 600 one keeps its
    // pixels.
    if (m_decoded.width() > room.width() || m_decoded.height() > room.height())
        fitted = m_decoded.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(fitted);
    // Tells the label that the pixels are device pixels; without it the 1600 × 600 result would
    // take up 1600 × 600 logical units instead of 800 × 300.
    pixmap.setDevicePixelRatio(ratio);
    m_image->setPixmap(pixmap);
}
