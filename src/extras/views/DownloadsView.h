#pragma once
// The "下载其他客户端" sheet: the service's published client installers, each with its QR
// code, saved through a save dialog or, for an invitation link, opened in the browser. It
// reads only public files through the relay it is given and sends no session credential.
// The list loads when the sheet opens and on "刷新"; loads are not serialised, the reply that
// arrives last wins, and a failed load keeps the rows already shown. At most one installer
// download runs from one sheet; closing the sheet does not cancel it.

#include "extras/ClientDownload.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>

class ClampedLabel;
class DownloadRow;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Relay;
class Spinner;

class DownloadsView : public QDialog
{
    Q_OBJECT

public:
    // The sheet's title, also the text of the button that opens it.
    static inline const QString title = QStringLiteral("下载其他客户端");

    static constexpr int sheetWidth = 680;
    static constexpr int listHeight = 420;

    // Asks the user where to save `suggestedName` and calls `chosen` with the path, or never
    // when he cancels. The default is a window-modal save dialog; tests replace it.
    using DestinationChooser = std::function<void(QWidget *parent, const QString &suggestedName,
                                                  std::function<void(QString)> chosen)>;

    explicit DownloadsView(Relay *relay, QWidget *parent = nullptr);

    void setDestinationChooser(DestinationChooser chooser) { m_chooser = std::move(chooser); }

    // Reads the list again ("刷新").
    void reload();

    QList<DownloadRow *> rows() const { return m_rowWidgets; }
    QString status() const;
    bool busy() const { return m_busy; }
    QPushButton *refreshButton() const { return m_refresh; }
    // After a download: where it was saved, and the button that shows it in the file manager.
    QLabel *locationLabel() const { return m_location; }
    QPushButton *revealButton() const { return m_reveal; }

private:
    QCoro::Task<> load();
    void download(const ClientDownload &item);
    void startDownload(const ClientDownload &item, const QString &destination);
    void showRows(const QList<ClientDownload> &items);
    void setBusy(bool busy);
    void setStatus(const QString &text);

    QPointer<Relay> m_relay;
    DestinationChooser m_chooser;
    QList<ClientDownload> m_items;
    QList<DownloadRow *> m_rowWidgets;
    bool m_busy = false;
    bool m_focusFirstRow = false; // the first list shown takes the keyboard
    QWidget *m_list;
    QWidget *m_scroll = nullptr;
    QVBoxLayout *m_listLayout;
    Spinner *m_spinner;
    ClampedLabel *m_status;
    QPushButton *m_refresh;
    QLabel *m_location;
    QPushButton *m_reveal;
    QString m_saved; // the file the last download wrote
};
