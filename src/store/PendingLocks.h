#pragma once
// The user's locks that still wait to reach their computer, per account. They are kept in the
// user's settings so that a lock outlives a restart: the list is read once when an account
// signs in and answered from memory afterwards; each change is written through at once. While
// nobody is signed in there are none and none can be recorded. GUI thread only.

#include <QString>
#include <QStringList>

class PendingLocks
{
public:
    // The locks of `account` from now on ("" signs out: none, nothing is read).
    void load(const QString &account);
    bool contains(const QString &device) const { return m_devices.contains(device); }
    // Records or withdraws the lock of `device` and writes the list; false, changing nothing,
    // while nobody is signed in.
    bool set(const QString &device, bool pending);

    // The settings key of an account's list.
    static QString settingsKey(const QString &account);

private:
    QString m_account;
    QStringList m_devices; // in the order they were recorded, as the settings keep them
};
