#pragma once
// The gate in front of the knowledge library: the account names one of its computers as the
// knowledge guard, and the library shows only while that computer is unlocked with its PIN.
// The gate asks the service ("security") which computer guards the knowledge, shows the PIN
// unlock view for it while it is locked, and the wrapped content once it is unlocked. The
// content is built by the given function, and built anew whenever the store's security
// revision changes; the gate calls nothing else of it. The check runs when the gate is first
// shown and again on every revision change; a newer check makes an older reply void.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

class PinUnlockView;
class QLabel;
class QStackedLayout;
class Store;

class ProtectedKnowledgeView : public QWidget
{
    Q_OBJECT

public:
    using ContentBuilder = std::function<QWidget *()>;

    ProtectedKnowledgeView(Store *store, ContentBuilder content, QWidget *parent = nullptr);

    QString guardDevice() const { return m_guardDevice; }
    QString error() const { return m_error; }
    // What shows now: the wrapped content, the PIN view for the guard computer, or neither
    // (the lock symbol with the waiting or error text).
    QWidget *content() const { return m_content; }
    PinUnlockView *unlockView() const { return m_unlock; }
    QString message() const;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void check();
    QCoro::Task<> runCheck(QUuid generation);
    void refresh();
    void applyColours();

    Store *m_store;
    ContentBuilder m_build;
    QString m_guardDevice;
    QString m_error;
    bool m_checked = false;  // the first check ran (the gate was shown)
    QUuid m_checkGeneration; // the check whose reply may still be applied
    QUuid m_contentRevision; // the security revision the content was built for

    QStackedLayout *m_pages;
    QWidget *m_status;
    QLabel *m_symbol;
    QLabel *m_message;
    QPointer<PinUnlockView> m_unlock;
    QPointer<QWidget> m_content;
};
