#pragma once
// A PDF file in the preview: the pages in one continuous column, with page navigation and zoom.
// The document is loaded asynchronously from the file, so a large file does not hold the GUI
// thread; a damaged or encrypted file shows a message in place of the pages.

#include <QWidget>

class QFile;
class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedWidget;
class QToolButton;

class PdfPreview : public QWidget
{
    Q_OBJECT

public:
    explicit PdfPreview(QWidget *parent = nullptr);
    ~PdfPreview() override;

    void setPath(const QString &path);

    QPdfDocument *document() const { return m_document; }
    QPdfView *view() const { return m_view; }
    // "" while the pages show or load; else why they cannot.
    QString message() const;
    int currentPage() const; // from 0
    void goToPage(int page);
    void zoomIn();
    void zoomOut();
    void fitWidth();

Q_SIGNALS:
    void ready(); // the first page can be drawn

private:
    void statusChanged();
    void updateControls();

    QPdfDocument *m_document;
    QFile *m_file = nullptr;
    QStackedWidget *m_pages;
    QPdfView *m_view;
    QLabel *m_message;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_pageLabel;
    QToolButton *m_zoomOut;
    QToolButton *m_zoomIn;
    QToolButton *m_fit;
};
