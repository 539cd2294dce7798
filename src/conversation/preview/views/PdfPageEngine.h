#pragma once
// What the PDF plugin offers the file preview: a widget that shows a PDF document's pages in one
// continuous column. The plugin links only Qt, never this program's code, so the interface is
// header-only and its objects cross the library boundary through virtual calls alone (no
// casts, no shared statics). Everything here belongs to the GUI thread.

#include <QtPlugin>
#include <functional>

class QIODevice;
class QWidget;

// One document's pages, made by PdfPageEngine::createPages. Its widget owns it: deleting the
// widget (or its parent) ends both.
class PdfPages
{
public:
    enum class State { Empty, Loading, Ready, Encrypted, Missing, Damaged };

    virtual ~PdfPages() = default;
    virtual QWidget *widget() = 0;
    // Reads the document from `device` (asynchronously), which must stay open until close() or
    // the next load.
    virtual void load(QIODevice *device) = 0;
    virtual void close() = 0;
    virtual State state() const = 0;
    virtual int pageCount() const = 0;
    virtual int currentPage() const = 0; // from 0
    // Shows `page`, kept within the document's pages.
    virtual void goToPage(int page) = 0;
    virtual qreal zoomFactor() const = 0;
    // A fixed zoom, until fitWidth().
    virtual void setZoomFactor(qreal factor) = 0;
    virtual void fitWidth() = 0;
    // Runs `changed` whenever the state or the current page changes.
    virtual void onChange(std::function<void()> changed) = 0;
};

class PdfPageEngine
{
public:
    virtual ~PdfPageEngine() = default;
    virtual PdfPages *createPages(QWidget *parent) = 0;
};

#define PdfPageEngine_iid "top.plevo.orvane.PdfPageEngine/1"
Q_DECLARE_INTERFACE(PdfPageEngine, PdfPageEngine_iid)
