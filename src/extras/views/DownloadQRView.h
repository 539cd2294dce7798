#pragma once
// The small QR code of one download row: the code at 104 points over "扫码下载 · 点击放大".
// Pressing it (click, Space or Return) opens the large view over the window with the address
// to copy; the row's title names the code for screen readers ("<title>下载二维码").

#include <QAbstractButton>
#include <QPointer>

class DownloadQRLargeView;
class DownloadQRPicture;

class DownloadQRView : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int smallSize = 104;

    DownloadQRView(QString url, QString title, QWidget *parent = nullptr);

    QString url() const { return m_url; }
    DownloadQRPicture *picture() const { return m_picture; }
    // The large view while it is open.
    DownloadQRLargeView *largeView() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void enlarge();

    QString m_url;
    QString m_title;
    DownloadQRPicture *m_picture;
    QPointer<DownloadQRLargeView> m_large;
};
