#pragma once
// The pages of a PDF document on Qt's PDF module: a QPdfView over a QPdfDocument of its own, in
// one continuous column fitted to the width, with a little room between the pages.

#include "conversation/preview/views/PdfPageEngine.h"

#include <QPdfView>

class QPdfDocument;

class PdfPagesView : public QPdfView, public PdfPages
{
    Q_OBJECT

public:
    explicit PdfPagesView(QWidget *parent = nullptr);
    ~PdfPagesView() override;

    QWidget *widget() override { return this; }
    void load(QIODevice *device) override;
    void close() override;
    State state() const override;
    int pageCount() const override;
    int currentPage() const override;
    void goToPage(int page) override;
    qreal zoomFactor() const override { return QPdfView::zoomFactor(); }
    void setZoomFactor(qreal factor) override;
    void fitWidth() override;
    void onChange(std::function<void()> changed) override { m_changed = std::move(changed); }

private:
    void notify();

    QPdfDocument *m_document;
    std::function<void()> m_changed;
};
