#pragma once
// The sheet that previews a file fetched from a computer or a web page a message links to. It
// shows the store's current reference (shareFileURL) and follows it while open: another link
// followed from a previewed markdown file replaces the content once the store has fetched it,
// with the previous text left in view until then. Text kinds are read on a worker thread;
// a read that ends after the reference moved on is dropped. Closing the sheet clears the
// store's reference; a cleared reference closes the sheet.
//
//   auto *sheet = new ReferencePreview(store, *store->shareFileURL(), this);
//   sheet->open();

#include "conversation/markdown/MarkdownBlock.h"
#include "conversation/markdown/views/MarkdownDocument.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/preview/views/ReferenceKinds.h"

#include <QDialog>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

class ArticleView;
class FilePreview;
class QLabel;
class QStackedWidget;
class QPushButton;
class SheetHeader;
class ShareMenu;
class Store;

class ReferencePreview : public QDialog
{
    Q_OBJECT

public:
    ReferencePreview(Store *store, const QUrl &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);

    // The text of a text-kind file once read (or the UTF-8 message); none before the first read.
    std::optional<QString> text() const { return m_text; }
    ReferenceKinds::Presentation presentation() const { return m_presentation; }
    QString title() const;
    bool reading() const; // "正在读取…" shows

    // A link followed inside a previewed markdown file. By default it goes to the store's
    // reference opening for the selected computer and thread (nothing when either is missing).
    using OpenHandler = std::function<void(const QString &target)>;
    void setOpenHandler(OpenHandler handler) { m_open = std::move(handler); }
    void open(const QString &target);
    using QDialog::open;

    SheetHeader *header() const { return m_header; }
    QPushButton *shareButton() const { return m_share; }
    ShareMenu *shareMenu() const { return m_menu; }
    QWidget *content() const; // the page that shows now
    PlainTextPage *textView() const { return m_textView; }
    QWidget *markdownView() const { return m_markdown; }
    FilePreview *filePreview() const { return m_file; }
    ArticleView *articleView() const { return m_article; }

    static const QString notUtf8Message;

Q_SIGNALS:
    void contentShown(); // the current reference's content is visible (text read, file shown)

private:
    struct ReadText
    {
        QString text;
        std::optional<MarkdownBlocks> blocks;
        // Of `text` and `blocks`, its blocks indexed and measured: for a large file that is the
        // rest of what showing it costs before a block is laid out.
        std::optional<MarkdownDocument> document;
        PlainTextPage::Segments segments; // of `text` when it is shown as plain text
    };
    void readText(const QString &path, QUuid generation);
    void showText();
    void storeReferenceChanged();

    Store *m_store;
    QUrl m_url;
    ReferenceKinds::Presentation m_presentation = ReferenceKinds::Presentation::Web;
    std::optional<QString> m_text;
    QUuid m_reading;
    std::optional<MarkdownBlocks> m_blocks; // of `m_text`, parsed with it when it is markdown
    // Of `m_text`, made with it when it is markdown, until a view takes it.
    std::optional<MarkdownDocument> m_document;
    // Of `m_text`, worked out with it when it is plain text, until the view takes them.
    std::optional<PlainTextPage::Segments> m_segments;
    OpenHandler m_open;

    SheetHeader *m_header;
    QPushButton *m_share;
    ShareMenu *m_menu;
    QStackedWidget *m_pages;
    QWidget *m_progress;
    PlainTextPage *m_textView;
    QWidget *m_markdownHolder;
    QWidget *m_markdown = nullptr;
    FilePreview *m_file = nullptr;
    ArticleView *m_article = nullptr;
};
