#pragma once
// The large QR code of a download row, opened over the window: the client's name, the code at
// 260 points, the address as selectable text wrapped anywhere, "复制地址" (the sheet stays
// open) and "完成" (also Escape). Copying clears the clipboard before writing the address.

#include <QDialog>

class DownloadQRPicture;
class QPushButton;
class QTextEdit;

class DownloadQRLargeView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int largeSize = 260;
    static constexpr int sheetWidth = 380;

    DownloadQRLargeView(QString url, const QString &title, QWidget *parent = nullptr);

    DownloadQRPicture *picture() const { return m_picture; }
    QTextEdit *addressText() const { return m_address; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *doneButton() const { return m_done; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitAddress();

    QString m_url;
    DownloadQRPicture *m_picture;
    QTextEdit *m_address;
    QPushButton *m_copy;
    QPushButton *m_done;
};
