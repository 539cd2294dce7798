#pragma once
// The full-window sign-in form shown while the store is signed out: account name and password,
// an optional invitation code for registering, "恢复已保存的登录", and the store's notice as the
// message line. It holds only the typed text; signing in, registering and restoring are the
// store's, and the store's busy flag drives the form's enabled state and spinner. A fresh view
// (after a logout) starts with empty fields. While waiting (the start has yet to find out
// whether a saved session opens) the form shows its spinner and a line saying what it waits for,
// read to screen readers as it shows; the fields stay usable (only the buttons wait) but the
// window's activation does not hand them the keyboard. The message line is also the accessible
// description of the control the keyboard is on (else the account field, where it goes), so a
// failure is read where the user is.

#include <QWidget>

class NoticeLine;
class QLabel;
class QLineEdit;
class QPushButton;
class Spinner;
class Store;

class LoginView : public QWidget
{
    Q_OBJECT

public:
    explicit LoginView(Store *store, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *invitationField() const { return m_invitation; }
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *modeButton() const { return m_mode; }
    QLabel *messageLabel() const { return m_message; }
    // The line shown while waiting: "正在恢复已保存的登录…".
    QLabel *waitingLine() const;
    bool registering() const { return m_register; }
    bool spinnerShown() const;
    void setWaiting(bool waiting);
    bool waiting() const { return m_waiting; }

protected:
    bool event(QEvent *event) override;

private:
    void holdKeyboard(bool hold);
    void releaseKeyboardSoon();
    void describeMessage();
    void submit();
    void toggleMode();
    void refresh();
    void applyColours();

    Store *m_store;
    bool m_register = false;
    bool m_awaitingLogin = false; // a login started here; its outcome clears the secrets
    bool m_failed = false;        // the message is that login's failure: shown in red
    bool m_waiting = false;
    QLabel *m_symbol;
    QLineEdit *m_name;
    QLineEdit *m_password;
    QLineEdit *m_invitation;
    QPushButton *m_primary;
    Spinner *m_spinner;
    NoticeLine *m_waitLine;
    QString m_described; // the message last given to the controls as their description
    QPushButton *m_restore;
    QPushButton *m_mode;
    QLabel *m_message;
    QLabel *m_subtitle;
    QLabel *m_footer;
};
