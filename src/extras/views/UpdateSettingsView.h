#pragma once
// The "软件更新" sheet: the application's identity and version, "下载其他客户端" (the downloads
// page over this sheet, reading through the update controller's own relay), the two automatic
// choices, the note on hourly checks, the time of the last check and "检查更新…". That button
// closes the sheet first; the check starts once the sheet is gone. "完成" and Escape close it
// without a check.

#include <QDialog>
#include <QPointer>

class AppUpdates;
class DownloadsView;
class QCheckBox;
class QLabel;
class QPushButton;

class UpdateSettingsView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 490;

    explicit UpdateSettingsView(AppUpdates *updates, QWidget *parent = nullptr);

    QCheckBox *automaticChecks() const { return m_checks; }
    QCheckBox *automaticDownloads() const { return m_downloads; }
    QPushButton *checkButton() const { return m_check; }
    QPushButton *downloadsButton() const { return m_openDownloads; }
    QLabel *lastCheckLabel() const { return m_lastCheck; }
    QLabel *versionLabel() const { return m_version; }
    DownloadsView *downloadsPage() const;

    // "上次检查：" and the moment in the user's locale (short date and time).
    // Why the user cannot check now ("" while the check is offered).
    static QString checkUnavailableReason(const AppUpdates *updates);
    static QString lastCheckText(const QDateTime &moment);

private:
    void refresh();
    void openDownloads();

    QPointer<AppUpdates> m_updates;
    bool m_checkAfterDismiss = false;
    QLabel *m_version;
    QCheckBox *m_checks;
    QCheckBox *m_downloads;
    QLabel *m_lastCheck;
    QLabel *m_checkReason; // why "检查更新…" is off, while it is
    QPushButton *m_check;
    QPushButton *m_openDownloads;
    QPointer<DownloadsView> m_downloadsPage;
};
