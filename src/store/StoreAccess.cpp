// Local device access: installing a grant, dropping a device's local access (memory, relay
// gate, draft key, temporary files), delivering the user's pending locks, and the suspension
// around a reconnect. Unlocking with the PIN and resuming build on these; what they decide on
// (grants, what the device list says, waiting locks, attempt tokens, kept selection, expiries,
// folders) is DeviceAccess, which also answers whether a device is unlocked.

#include "store/Store.h"

#include "access/DraftRepository.h"
#include "relay/Relay.h"
#include "store/StoreKeys.h"

#include <QDir>
#include <QFileInfo>

namespace {
// A folder strictly below the process's private temporary root: one of the per-fetch folders,
// never the root itself nor anything elsewhere.
bool insidePrivateTemporaryRoot(const QString &folder)
{
    QString root;
    try {
        root = QDir(Relay::privateTemporaryRoot()).canonicalPath();
    } catch (...) {
        return false;
    }
    const QString canonical = QDir(folder).canonicalPath();
    return !root.isEmpty() && !canonical.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}
} // namespace

bool Store::isUnlocked(const std::optional<QString> &device) const
{
    return device && m_access->unlocked(*device);
}

void Store::installGrant(const QString &device, const QByteArray &key)
{
    m_draftRepository->setKey(device, key);
    m_relay->allowDevice(device);
    m_access->grant(device);
}

bool Store::pendingPinLock(const QString &device) const
{
    return m_access->lockPending(device);
}

void Store::rememberPinLock(const QString &device, bool pending)
{
    if (!m_access->setLockPending(device, pending))
        return;
    Q_EMIT unlockStateChanged();
    updateDerived();
}

void Store::flushPendingPinLock(const QString &device)
{
    if (!m_access->beginLockDelivery(device))
        return;
    deliverPendingPinLock(device, m_account);
}

QCoro::Task<> Store::deliverPendingPinLock(QString device, QString account)
{
    const QPointer<Store> self(this);
    if (!m_authenticated || m_account != account || !pendingPinLock(device)) {
        m_access->endLockDelivery(device);
        co_return;
    }
    try {
        QJsonObject fields;
        fields.insert(QStringLiteral("deviceId"), device);
        co_await m_relay->command(QStringLiteral("pinLock"), fields);
        if (!self)
            co_return;
        if (m_account == account)
            rememberPinLock(device, false);
    } catch (...) {
        // the mark stays; the next device list that still reports access sends it again
    }
    if (self)
        m_access->endLockDelivery(device);
}

void Store::lockAccess(const QString &device, bool preservingReconnect)
{
    m_conversation->preloads().dropDevice(device);
    m_access->endAccess(device, preservingReconnect);

    const bool selected = m_selection.device == device;
    const bool holdsState =
        m_access->granted(device) || m_draftRepository->hasKey(device) || m_catalogue.holds(device) ||
        m_conversation->cache().holdsDevice(device) || m_access->holdsFolders(device) ||
        (selected && (m_selection.thread || !m_draft.isEmpty() || !m_attachments.isEmpty()));
    if (!holdsState)
        return;

    const QSet<QString> folders = m_access->takeFolders(device);
    for (const QString &folder : folders) {
        if (m_shareFileURL && m_shareFileURL->isLocalFile() &&
            QFileInfo(m_shareFileURL->toLocalFile()).absolutePath() == folder)
            setShareFileURL(std::nullopt);
        QDir(folder).removeRecursively();
    }

    m_relay->invalidateAccess(device);
    // Before the key goes: a draft of the device still to be written is sealed with it.
    m_drafts->forgetDevice(device);
    m_draftRepository->removeKey(device);
    m_catalogue.invalidate(device);
    m_conversation->cache().forgetDevice(device);
    if (m_catalogue.forget(device))
        Q_EMIT catalogsChanged();
    m_jobs->forgetDevice(device);
    m_historySearch->invalidate();
    m_metadata->invalidate();
    Q_EMIT contentAccessEnded();

    if (selected) {
        const auto filling = m_drafts->fillingComposer();
        m_drafts->unload();
        setDraft(QString());
        setAttachments({});
        setThreadList({}, m_hasMore);
        m_conversation->setSnapshot(std::nullopt);
        setThreadID(std::nullopt);
        m_metadata->clear();
        setProjectID(QString());
        setModelID(QString());
        setEffort(QString());
        m_historySearch->clearRows();
        setQuestionPending({});
        setCreating(false);
        renewSelection();
        // Only a folder this program made for a fetched file is ever deleted here; a link
        // the views set elsewhere is merely forgotten.
        if (m_shareFileURL && m_shareFileURL->isLocalFile()) {
            const QString folder = QFileInfo(m_shareFileURL->toLocalFile()).absolutePath();
            if (m_access->releaseFolder(folder) || insidePrivateTemporaryRoot(folder))
                QDir(folder).removeRecursively();
        }
        setShareFileURL(std::nullopt);
        setSourceThreadID(std::nullopt);
    }
    renewSecurityRevision();
}

void Store::suspendAccess(const QString &device)
{
    const bool selected = m_selection.device == device;
    if (!m_access->granted(device) && !m_draftRepository->hasKey(device) && !m_catalogue.holds(device) &&
        !(selected && (m_selection.thread || m_selection.creating)))
        return;
    std::optional<ReconnectSelection> candidate = m_access->reconnectSelection();
    if (selected && !candidate && (m_selection.thread || m_selection.creating))
        candidate = standingSelection();
    lockAccess(device, true);
    // The lock renewed the generation; the kept selection belongs to the new one.
    if (candidate && candidate->selection.device == device)
        candidate->selection.generation = m_selection.generation;
    m_access->keepReconnectSelection(candidate);
}

void Store::prepareForReconnect()
{
    saveDraft();
    std::optional<ReconnectSelection> candidate = m_access->reconnectSelection();
    if (candidate && (candidate->account != m_account || !m_selection.sameAs(candidate->selection)))
        candidate.reset();
    if (!candidate && (m_selection.thread || m_selection.creating))
        candidate = standingSelection();
    const QList<Device> listed = m_devices;
    for (const Device &record : listed)
        lockAccess(record.id, true);
    // The channel is gone, and with it the relay's gate for every device, listed or not.
    m_access->dropGrants();
    if (candidate)
        candidate->selection.generation = m_selection.generation;
    m_access->keepReconnectSelection(candidate);
}

std::optional<ReconnectSelection> Store::standingSelection() const
{
    if (!m_authenticated || !m_selection.device)
        return std::nullopt;
    return ReconnectSelection{m_account, m_selection};
}
