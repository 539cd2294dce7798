/*
 * Decides from in-memory sets whether a device may be acted for, and tracks the attempts, timers
 * and folders tied to its access. An unlock or resumption takes a fresh token at its start, and
 * its owner checks that token before acting. Ending access erases the token, so a late finisher
 * matches nothing. State is changed before a signal is emitted, so a slot that reads back sees the
 * new state.
 */
#include "store/DeviceAccess.h"

#include "access/AccessExpiry.h"
#include "model/Durations.h"

#include <QDir>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

// ---- Unlocked -----------------------------------------------------------------------------

bool DeviceAccess::unlocked(const QString &device) const
{
    return !device.isEmpty() && m_granted.contains(device) && m_listedOpen.contains(device) &&
           !m_pendingLocks.contains(device);
}

void DeviceAccess::listDevices(const QList<Device> &devices)
{
    // The open set is rebuilt from nothing, so a device missing from the new list stops counting
    // as open. With rows A closed, then A open, the second is skipped and A stays closed.
    QSet<QString> seen;
    m_listedOpen.clear();
    for (const Device &record : devices) {
        if (seen.contains(record.id))
            continue;
        seen.insert(record.id);
        if (record.pinUnlocked)
            m_listedOpen.insert(record.id);
    }
}

// ---- Unlock and resumption attempts -------------------------------------------------------

QUuid DeviceAccess::beginUnlock(const QString &device)
{
    const QUuid token = QUuid::createUuid();
    // Overwrites the token of an earlier unlock, whose endUnlock() then removes nothing. A
    // resumption already running keeps its own token.
    m_unlocks.insert(device, token);
    return token;
}

bool DeviceAccess::ownsUnlock(const QString &device, const QUuid &token) const
{
    // A device without an entry yields a null QUuid, which no token from createUuid() equals.
    return m_unlocks.value(device) == token;
}

void DeviceAccess::endUnlock(const QString &device, const QUuid &token)
{
    if (ownsUnlock(device, token))
        m_unlocks.remove(device);
}

std::optional<QUuid> DeviceAccess::beginResume(const QString &device)
{
    if (restoring(device) || unlocking(device))
        return std::nullopt;
    const QUuid token = QUuid::createUuid();
    m_resumes.insert(device, token);
    Q_EMIT restoringChanged();
    return token;
}

bool DeviceAccess::ownsResume(const QString &device, const QUuid &token) const
{
    return m_resumes.value(device) == token;
}

void DeviceAccess::endResume(const QString &device, const QUuid &token)
{
    if (!ownsResume(device, token))
        return;
    m_resumes.remove(device);
    Q_EMIT restoringChanged();
}

QSet<QString> DeviceAccess::restoring() const
{
    QSet<QString> devices;
    for (auto it = m_resumes.cbegin(); it != m_resumes.cend(); ++it)
        devices.insert(it.key());
    return devices;
}

// ---- Delivery of pending locks ------------------------------------------------------------

bool DeviceAccess::beginLockDelivery(const QString &device)
{
    // A delivery has no token: the mark stays through endAccess() and endSession() until
    // endLockDelivery() removes it.
    if (m_lockDeliveries.contains(device))
        return false;
    m_lockDeliveries.insert(device);
    return true;
}

// ---- The selection kept across a reconnect ------------------------------------------------

std::optional<ReconnectSelection>
DeviceAccess::takeReconnectSelection(const QString &device, const std::optional<ReconnectSelection> &current,
                                     bool ready)
{
    if (!m_reconnectSelection || m_reconnectSelection->selection.device != device)
        return std::nullopt;
    // Refers into the member, so it must not be read after the reset or exchange below.
    const ReconnectSelection &kept = *m_reconnectSelection;
    if (!current || kept.account != current->account || !current->selection.sameAs(kept.selection) ||
        kept.selection.device != current->selection.device ||
        kept.selection.agent != current->selection.agent) {
        m_reconnectSelection.reset(); // the user has moved on
        return std::nullopt;
    }
    // Tested after the comparison, so an outdated selection is dropped even while the device is
    // not ready.
    if (!ready)
        return std::nullopt;
    return std::exchange(m_reconnectSelection, std::nullopt);
}

// ---- Expiry -------------------------------------------------------------------------------

qint64 DeviceAccess::expiryDeadline(double expiresAt, qint64 now)
{
    // NaN and infinity become a delay of 0. The cap is applied while still a double, because
    // converting an out-of-range double to qint64 is undefined. An end 30 days away, 2592000000
    // ms, is cut to 604800000 before scaling.
    double delay = expiresAt - double(now);
    if (!std::isfinite(delay) || delay < 0)
        delay = 0;
    const auto capped = std::chrono::milliseconds(qint64(std::min(delay, double(longestAccessMs))));
    return now + durations::scaled(capped).count();
}

void DeviceAccess::scheduleExpiry(const QString &device, double expiresAt)
{
    // Must come before the insert below, which would overwrite the only pointer to the old timer
    // and leave it running.
    cancelExpiry(device);
    auto *expiry = new AccessExpiry(expiryDeadline(expiresAt, durations::wallClockMs()), this);
    QObject::connect(expiry, &AccessExpiry::expired, this, [this, device] { Q_EMIT expired(device); });
    m_expiries.insert(device, expiry);
    expiry->start();
}

void DeviceAccess::cancelExpiry(const QString &device)
{
    // Later, not now: the timer may be the one whose report is being handled.
    if (AccessExpiry *expiry = m_expiries.take(device)) {
        expiry->stop();
        expiry->deleteLater();
    }
}

void DeviceAccess::checkExpiry()
{
    // Iterates over a copy, since a slot of expired() may call cancelExpiry() and change
    // m_expiries. QPointer turns null if a timer is deleted meanwhile.
    QList<QPointer<AccessExpiry>> timers;
    for (AccessExpiry *expiry : std::as_const(m_expiries))
        timers.append(expiry);
    // A lock reported here stops its timer; the others are still checked.
    for (const QPointer<AccessExpiry> &expiry : timers)
        if (expiry)
            expiry->check();
}

// ---- Temporary folders --------------------------------------------------------------------

void DeviceAccess::protectFolder(const QString &device, const QString &folder)
{
    m_folders[device].insert(QDir::cleanPath(folder));
}

bool DeviceAccess::releaseFolder(const QString &folder)
{
    bool registered = false;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        // remove() stands left of the ||, so it still runs for later devices once one has matched.
        registered = it->remove(folder) || registered;
        // Empty sets are erased because holdsFolders() tests only for the key.
        it = it->isEmpty() ? m_folders.erase(it) : std::next(it);
    }
    return registered;
}

// ---- Ends ---------------------------------------------------------------------------------

void DeviceAccess::endAccess(const QString &device, bool suspending)
{
    m_granted.remove(device);
    m_unlocks.remove(device);
    // Remembered here but signalled last, after the kept selection and the timer are settled too.
    // When suspending, both survive and the expiry keeps running.
    const bool wasRestoring = m_resumes.remove(device) > 0;
    if (!suspending) {
        if (m_reconnectSelection && m_reconnectSelection->selection.device == device)
            m_reconnectSelection.reset();
        cancelExpiry(device);
    }
    if (wasRestoring)
        Q_EMIT restoringChanged();
}

void DeviceAccess::endSession()
{
    m_reconnectSelection.reset();
    m_unlocks.clear();
    const bool wasRestoring = !m_resumes.isEmpty();
    m_resumes.clear();
    if (wasRestoring)
        Q_EMIT restoringChanged();
}
