#pragma once
// The small sheet that renames a thread or moves it into one of its computer's sections. It
// loads the sections itself, hands the change to the store's management operation and closes
// at once; failures of the change arrive later in the store's notice.

#include "workspace/ThreadEdit.h"

#include <QDialog>
#include <QUuid>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Store;
class QWidget;

class ThreadEditView : public QDialog
{
    Q_OBJECT

public:
    ThreadEditView(Store *store, const ThreadEdit &target, QWidget *parent = nullptr);

    const ThreadEdit &target() const { return m_target; }
    bool loading() const { return m_loading; }
    QString error() const;
    // The fields "保存" hands to the store.
    QJsonObject fields() const;
    void save();

private:
    QCoro::Task<> loadSections();
    void setLoading(bool loading);
    void updateSave();

    Store *m_store;
    ThreadEdit m_target;
    bool m_loading = false;
    QLineEdit *m_name = nullptr;
    QComboBox *m_section = nullptr;
    QLabel *m_error;
    QWidget *m_spinner;
    QPushButton *m_save;
};
