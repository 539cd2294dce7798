#pragma once
// The remaining Codex quota of the selected computer, as the account menu shows it. One model
// lives as long as the workspace window; the window refreshes it at once and every 60 seconds
// while a scope exists. A reply is applied only while its refresh is the latest and the scope
// it was asked for is still current, so a late reply for another computer never shows.

#include "extras/UsageWindow.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

class Store;

class UsageMenuModel : public QObject
{
    Q_OBJECT

public:
    explicit UsageMenuModel(QObject *parent = nullptr);

    const QList<UsageWindow> &windows() const { return m_windows; }
    QString scopeText() const { return m_scope; }

    // "account|device|security revision" while the quota may be asked for: signed in, connected,
    // a selected computer that is listed, online and unlocked, and the Codex agent; else "".
    static QString scope(const Store &store);

    // Asks the selected computer for its quota and publishes the result. Never throws.
    QCoro::Task<> refresh(Store *store);

    // The windows to show at `now`: none when the list belongs to another scope, else those
    // whose reset time is still ahead.
    QList<UsageWindow> visible(const Store &store, const QDateTime &now) const;

Q_SIGNALS:
    void windowsChanged();

private:
    void setWindows(const QList<UsageWindow> &windows);

    QList<UsageWindow> m_windows;
    QString m_scope;
    QUuid m_generation = QUuid::createUuid();
};
