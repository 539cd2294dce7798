#pragma once
// A download address as a QR code at a given side length: the code fitted into a size × size
// square without interpolation (each module stays a sharp block), padded on every side by
// 0.13 × size of white and clipped to a rounded rectangle, 1.26 × size in all. When the
// address cannot be encoded the same place holds "二维码生成失败，请复制地址".

#include <QImage>
#include <QWidget>

class QLabel;

class DownloadQRPicture : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal paddingRatio = 0.13;
    static constexpr qreal cornerRadius = 8;

    DownloadQRPicture(const QString &address, int size, QWidget *parent = nullptr);

    bool showsCode() const { return !m_code.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    QImage m_code;
    QLabel *m_fallback = nullptr;
};
