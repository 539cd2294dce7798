#pragma once
// The screen that stands in for a locked computer: it asks for the computer's 4-digit PIN and
// hands it to Store::unlock, or, while the computer's access is being resumed after a
// reconnect (or can be), shows a waiting screen with a button to lock the computer instead.
// A view over the store: it keeps only its form state (the PIN typed, whether an unlock runs,
// the last failure) and redraws whenever the store's session, devices or access change.

#include <QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class Spinner;
class Store;

class PinUnlockView : public QWidget
{
    Q_OBJECT

public:
    // The command that locks the computer again, on the waiting screen and in the rail.
    static inline const QString lockCommand = QStringLiteral("锁定电脑");

    PinUnlockView(Store *store, QString deviceID, QWidget *parent = nullptr);

    QString deviceID() const { return m_deviceID; }
    bool working() const { return m_working; }
    QString error() const { return m_error; }
    // Whether the form (not the waiting screen) is the one showing.
    bool showsForm() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void applyColours();
    void filterPin();
    // What the field is described by while no failure is shown.
    QString restingDescription() const;
    void submit();
    QCoro::Task<> runUnlock(QString pin);

    Store *m_store;
    const QString m_deviceID;
    bool m_working = false;
    QString m_error;

    QStackedLayout *m_pages;
    // Waiting screen.
    QWidget *m_waiting;
    Spinner *m_spinner;
    QLabel *m_waitingText;
    QPushButton *m_lock;
    // Unlock form.
    QWidget *m_form;
    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_explanation;
    QLineEdit *m_pin;
    QPushButton *m_unlock;
    QLabel *m_setup;
    QLabel *m_offline;
    QLabel *m_errorText;
};
