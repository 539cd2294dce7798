#pragma once
// A PDF file in the preview: the pages in one continuous column, with page navigation and zoom.
// The pages come from the PDF plugin (PdfPageEngine), which the application names with
// setEngine() and which is loaded only when the first PDF file is shown. The document is loaded
// asynchronously from the file, so a large file does not hold the GUI thread; a damaged or
// encrypted file shows a message in place of the pages.

#include <QWidget>
#include <functional>

class PdfPageEngine;
class PdfPages;
class QFile;
class QLabel;
class QStackedWidget;
class QToolButton;

class PdfPreview : public QWidget
{
    Q_OBJECT

public:
    // Asked when a preview first needs its pages; it may return nullptr (no plugin). An empty
    // source removes the engine. Tests name none or the plugin this build wrote.
    using EngineSource = std::function<PdfPageEngine *()>;
    static void setEngine(EngineSource source);
    // Whether PDF files can be shown: the engine named, loading it if it is not yet.
    static bool available();

    explicit PdfPreview(QWidget *parent = nullptr);
    ~PdfPreview() override;

    void setPath(const QString &path);

    // "" while the pages show or load; else why they cannot.
    QString message() const;
    bool isReady() const; // the document is open and its pages can be drawn
    int pageCount() const;
    int currentPage() const; // from 0
    qreal zoomFactor() const;
    void goToPage(int page);
    void zoomIn();
    void zoomOut();
    void fitWidth();

Q_SIGNALS:
    void ready(); // the first page can be drawn

private:
    void showMessage(const QString &text);
    void changed();
    void updateControls();

    PdfPages *m_document = nullptr; // made on the first setPath
    QFile *m_file = nullptr;
    bool m_ready = false;
    QStackedWidget *m_pages;
    QLabel *m_message;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_pageLabel;
    QToolButton *m_zoomOut;
    QToolButton *m_zoomIn;
    QToolButton *m_fit;
};
