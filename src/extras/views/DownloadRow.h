#pragma once
// One entry of the downloads page: the client's icon, title and detail (both wrapping, clamped
// to a few lines with the whole text in a tooltip), the small QR code of its download address
// and the action button ("下载", or "打开 TestFlight" for an invitation link), on a faint
// rounded card.

#include "extras/ClientDownload.h"

#include <QWidget>

class DownloadQRView;
class QLabel;
class QPushButton;

class DownloadRow : public QWidget
{
    Q_OBJECT

public:
    DownloadRow(ClientDownload item, const QUrl &origin, QWidget *parent = nullptr);

    const ClientDownload &item() const { return m_item; }
    QPushButton *actionButton() const { return m_action; }
    DownloadQRView *code() const { return m_code; }
    QString iconSymbol() const { return m_item.iconSymbol(); }

Q_SIGNALS:
    void actionRequested(const ClientDownload &item);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshIcon();

    ClientDownload m_item;
    QLabel *m_icon;
    DownloadQRView *m_code;
    QPushButton *m_action;
};
