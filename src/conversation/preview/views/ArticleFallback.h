#pragma once
// The web preview when no web engine is built in: the address as plain text and a button that
// hands it to the default browser. Only http and https addresses are offered there.

#include "conversation/preview/views/ArticleView.h"

class QLabel;
class QPushButton;

class ArticleFallback : public ArticleView
{
    Q_OBJECT

public:
    explicit ArticleFallback(QWidget *parent = nullptr);

    void load(const QUrl &url) override;
    QUrl url() const override { return m_url; }

private:
    QUrl m_url;
    QLabel *m_address;
    QPushButton *m_open;
};
