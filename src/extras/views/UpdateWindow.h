#pragma once
// The updater's own window: it follows the updater's stage while a flow is presented (checking,
// already newest, update found with its notes and "安装" / "稍后", download progress,
// verification, ready to install, installing, failure with its reason) and hides when the flow
// ends. Closing it is "稍后": a found update is offered again by the next check, a verified one
// waits for the application's quit. The window never decides anything itself.

#include <QDialog>
#include <QPointer>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Spinner;
class Updater;

class UpdateWindow : public QDialog
{
    Q_OBJECT

public:
    static constexpr int windowWidth = 460;

    explicit UpdateWindow(Updater *updater, QWidget *parent = nullptr);

    QString title() const;
    QString body() const;
    QPlainTextEdit *notes() const { return m_notes; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *okButton() const { return m_ok; }

    // Shows the flow the updater presents now (a window built after the request shows it too).
    void present();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void refresh();
    void release();

    QPointer<Updater> m_updater;
    QLabel *m_title;
    QLabel *m_body;
    QPlainTextEdit *m_notes;
    QProgressBar *m_progress;
    Spinner *m_spinner;
    QPushButton *m_later;
    QPushButton *m_install;
    QPushButton *m_ok;
};
