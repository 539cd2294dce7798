#pragma once
// Our own previewer for a local file that is not one of the preview's text kinds: images
// (decoded on a worker thread, scaled, within an allocation limit), PDF documents, any other
// text type as plain text (read on a worker thread and laid out only as far as it shows, so a large
// file never holds the window), and a card with the file's icon, name, size and type for the rest. Work for
// an earlier file that ends after a new one was set is dropped.

#include "conversation/preview/views/ReferenceKinds.h"

#include <QImage>
#include <QUuid>
#include <QWidget>

class FileInfoCard;
class PdfPreview;
class PlainTextPage;
class QLabel;
class QStackedWidget;
class Spinner;

class FilePreview : public QWidget
{
    Q_OBJECT

public:
    explicit FilePreview(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }

    // What shows now; the kind of the file once its content is ready (an image that does not
    // decode and a text that is not UTF-8 fall back to the card).
    ReferenceKinds::FileKind shownKind() const { return m_shown; }
    bool loading() const;
    QWidget *current() const;
    PdfPreview *pdf() const { return m_pdf; }
    FileInfoCard *card() const { return m_card; }
    PlainTextPage *textView() const { return m_text; }
    QLabel *imageView() const { return m_image; }

    // Images are decoded at most this many pixels on their long side.
    static constexpr int maximumImageSide = 4096;

Q_SIGNALS:
    void contentShown(); // the file's content (or its card) is visible

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadImage(const QString &path, QUuid generation);
    void loadText(const QString &path, QUuid generation);
    void showCard();
    void showImage(const QImage &image);
    void scaleImage();

    QString m_path;
    QUuid m_generation;
    ReferenceKinds::FileKind m_shown = ReferenceKinds::FileKind::Other;
    QStackedWidget *m_pages;
    QWidget *m_loading;
    QLabel *m_image;
    QImage m_decoded;
    PlainTextPage *m_text;
    PdfPreview *m_pdf;
    FileInfoCard *m_card;
};
