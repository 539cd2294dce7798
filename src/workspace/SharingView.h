#pragma once
// The sheet in which the owner of a computer shares it with other accounts, sees and withdraws
// those grants, and unbinds it. It manages the computer selected when it was built, for its
// whole life. Each request disables the buttons that would start another one until it ends;
// its outcome replaces the grant list or shows in the status line. Granting and unbinding
// ask first. A reply that arrives after the sheet is gone touches nothing.

#include <QDialog>
#include <QPointer>
#include <QJsonObject>
#include <QList>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class SheetHeader;
class Spinner;
class Store;

class SharingView : public QDialog
{
    Q_OBJECT

public:
    SharingView(Store *store, const QString &device, QWidget *parent = nullptr);

    QString device() const { return m_device; }
    bool busy() const { return m_busy; }
    const QList<QJsonObject> &rows() const { return m_rows; }
    QString error() const { return m_errorText; }

    QString deviceName() const;
    QLineEdit *nameField() const { return m_name; }
    QComboBox *rolePicker() const { return m_role; }
    QPushButton *grantButton() const { return m_grant; }
    QPushButton *unbindButton() const { return m_unbind; }
    SheetHeader *header() const { return m_header; }
    QString rowName(int row) const;
    QString rowRole(int row) const; // the label shown: "仅查看" or "可控制"
    QPushButton *withdrawButton(int row) const;
    // The confirmation open now (grant or unbind), or nullptr.
    QMessageBox *confirmation() const { return m_confirmation; }

    // The grant confirmation's message for the current name and role.
    QString grantMessage() const;
    void askGrant();
    void askUnbind();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void update(QString name, QString action);
    QCoro::Task<> runUpdate(QString name, QString action);
    QCoro::Task<> runUnbind();
    void setBusy(bool busy);
    void setError(const QString &text);
    void rebuildRows();
    QString currentRole() const;

    Store *m_store;
    QString m_device;
    QList<QJsonObject> m_rows;
    QString m_errorText;
    bool m_busy = false;
    bool m_started = false;

    SheetHeader *m_header;
    QLabel *m_deviceName;
    QLineEdit *m_name;
    QComboBox *m_role;
    QPushButton *m_grant;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<QWidget *> m_rowWidgets;
    QLabel *m_error;
    Spinner *m_spinner;
    QPushButton *m_unbind;
    // Empties itself when the dialog goes, also while this view is being destroyed.
    QPointer<QMessageBox> m_confirmation;
};
