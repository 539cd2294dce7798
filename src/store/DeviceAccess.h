#pragma once
// Device access: whether a device is unlocked here, and the bookkeeping around each device's
// grant. It owns the grants installed here, what the device list last said of each device's
// access, the user's locks still waiting to reach their computer (kept per account in the
// settings), the token of the PIN unlock and of the resumption after a reconnect that may
// still act for a device, the devices being resumed, the pending locks being delivered, the
// selection kept across a reconnect, the expiry timer of each grant and the temporary folders
// made for files fetched from a device.
// Guarantees:
// - unlocked() is answered from memory: a grant installed here, a device list that reports the
//   device's access open, and no lock of it waiting for delivery. The settings are read once
//   per account (setAccount); nothing is read per question.
// - At most one unlock and one resumption own a device; a newer unlock takes the device from an
//   older one, a resumption never starts while an unlock or another resumption runs, and a
//   lock or the end of the session takes the device from both, so that an attempt which
//   finishes later finds it no longer owns the device and changes nothing.
// - A device is restoring (restoring()) exactly while a resumption owns it; `restoringChanged`
//   follows every change of that set.
// - One expiry timer per device, read on the wall clock; a new grant replaces the old timer,
//   a lock stops it. `expired` reports a device whose grant has ended; locking it is the
//   store's part.
// - Every folder registered for a device is handed back by takeFolders() when the device
//   locks, to be deleted, and forgotten here; a folder is never handed back twice.
// The store hands in what it decides on (the selection as it stands, whether a device can be
// shown); nothing here reads the store. GUI thread only.

#include "model/Device.h"
#include "store/PendingLocks.h"
#include "store/Selection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

class AccessExpiry;

// The selection kept across a reconnect so that it can be reopened afterwards.
struct ReconnectSelection
{
    QString account;     // the account it was made under
    Selection selection; // always names a device
};

class DeviceAccess : public QObject
{
    Q_OBJECT

public:
    // ---- Unlocked -----------------------------------------------------------------------------
    // Whether this side may act for `device` now (see the guarantees above).
    bool unlocked(const QString &device) const;
    // `device`'s grant is installed: its draft key and the relay's gate are set.
    void grant(const QString &device) { m_granted.insert(device); }
    bool granted(const QString &device) const { return m_granted.contains(device); }
    // Every grant goes (the channel dropped or the session closed: the relay's gate is gone).
    void dropGrants() { m_granted.clear(); }
    // The device list as it stands: which listed devices report their access open. An id
    // counts once, its first row deciding.
    void listDevices(const QList<Device> &devices);

    // ---- The user's locks waiting for delivery ------------------------------------------------
    // The signed-in account changed ("" when signed out): its waiting locks are read now.
    void setAccount(const QString &account) { m_pendingLocks.load(account); }
    bool lockPending(const QString &device) const { return m_pendingLocks.contains(device); }
    // Records or withdraws a waiting lock for the account; false while nobody is signed in.
    bool setLockPending(const QString &device, bool pending) { return m_pendingLocks.set(device, pending); }

    // ---- Unlock and resumption attempts ---------------------------------------------------
    // A PIN unlock of `device` starts and owns the device from now on; returns its token.
    QUuid beginUnlock(const QString &device);
    bool ownsUnlock(const QString &device, const QUuid &token) const;
    bool unlocking(const QString &device) const { return m_unlocks.contains(device); }
    // The unlock `token` ended; nothing happens when it no longer owns the device.
    void endUnlock(const QString &device, const QUuid &token);

    // A resumption of `device` starts and marks the device restoring; nothing (and no token)
    // while one already runs or an unlock does.
    std::optional<QUuid> beginResume(const QString &device);
    bool ownsResume(const QString &device, const QUuid &token) const;
    // The resumption `token` ended: the device stops restoring, unless a newer one owns it.
    void endResume(const QString &device, const QUuid &token);
    bool restoring(const QString &device) const { return m_resumes.contains(device); }
    QSet<QString> restoring() const;

    // ---- Delivery of pending locks --------------------------------------------------------
    // A delivery of `device`'s pending lock starts; false while one is already under way.
    bool beginLockDelivery(const QString &device);
    void endLockDelivery(const QString &device) { m_lockDeliveries.remove(device); }

    // ---- The selection kept across a reconnect --------------------------------------------
    const std::optional<ReconnectSelection> &reconnectSelection() const { return m_reconnectSelection; }
    void keepReconnectSelection(const std::optional<ReconnectSelection> &kept)
    {
        m_reconnectSelection = kept;
    }
    // The user chose something else: nothing is reopened.
    void forgetReconnectSelection() { m_reconnectSelection.reset(); }
    // The selection kept for `device`, when it is to be reopened now. `current` is the
    // selection as it stands (nothing when signed out or no device is selected); it has moved
    // on when its account, device, agent or generation differ from the kept one, and then
    // the kept selection goes. Otherwise it is taken when `ready` (the device can be
    // shown), and stays for a later attempt when not.
    std::optional<ReconnectSelection> takeReconnectSelection(const QString &device,
                                                             const std::optional<ReconnectSelection> &current,
                                                             bool ready);

    // ---- Expiry -------------------------------------------------------------------------------
    // The longest a grant is honoured before the device must be unlocked again.
    static constexpr qint64 longestAccessMs = 7LL * 24 * 60 * 60 * 1000;
    // The wall-clock deadline of a grant that ends at `expiresAt` (ms since 1970), seen at
    // `now`: a grant in the past, without an end or with a nonsensical one ends now; one that
    // lasts longer than the longest access is cut off there. The delay is scaled like every
    // duration of the program.
    static qint64 expiryDeadline(double expiresAt, qint64 now);
    // Arms the expiry of `device`'s new grant, replacing any earlier timer of the device.
    void scheduleExpiry(const QString &device, double expiresAt);
    // Stops the expiry of `device` (it locked).
    void cancelExpiry(const QString &device);
    // Reads the wall clock for every deadline now; each device whose grant has ended is
    // reported, even when a report locks another device meanwhile.
    void checkExpiry();

    // ---- Temporary folders --------------------------------------------------------------------
    // `folder` holds a file fetched from `device` and goes when the device locks.
    void protectFolder(const QString &device, const QString &folder);
    bool holdsFolders(const QString &device) const { return m_folders.contains(device); }
    // The device locked: its folders, to be deleted; they are forgotten here.
    QSet<QString> takeFolders(const QString &device) { return m_folders.take(device); }
    // `folder` is being deleted apart from its device's lock: it is forgotten for every
    // device. True when it was registered.
    bool releaseFolder(const QString &folder);

    // ---- Ends ---------------------------------------------------------------------------------
    // The device's access ends (a lock, an expiry, or with `suspending` a suspension around a
    // reconnect): its grant goes and no unlock or resumption of it may act any more; unless
    // suspending, the selection kept for it and its expiry go as well. Its folders stay for
    // takeFolders().
    void endAccess(const QString &device, bool suspending);
    // The session ended or changed hands: no attempt of it may act and nothing is reopened.
    // Grants, expiry timers, folders and lock deliveries stay: each device's lock ends its own.
    void endSession();

Q_SIGNALS:
    void restoringChanged();
    void expired(const QString &device);

private:
    QSet<QString> m_granted;
    QSet<QString> m_listedOpen; // listed devices whose row reports their access open
    PendingLocks m_pendingLocks;
    QHash<QString, QUuid> m_unlocks;
    QHash<QString, QUuid> m_resumes;
    QSet<QString> m_lockDeliveries;
    std::optional<ReconnectSelection> m_reconnectSelection;
    QHash<QString, AccessExpiry *> m_expiries; // children of this object
    QHash<QString, QSet<QString>> m_folders;   // device -> clean folder paths
};
