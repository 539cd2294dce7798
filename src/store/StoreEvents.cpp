// Events the relay pushes without a request: the device list, a device's thread list, the
// open conversation's state, and the two access notices.

#include "store/Store.h"

#include "model/Json.h"
#include "relay/Relay.h"
#include "store/StoreKeys.h"

#include <QTimer>

// Routes a pushed event by its type and brings devices, access, thread lists and the selection in
// line with it; an unknown type is ignored. A device list does the most: it marks the store
// connected, replaces the devices and settles access before it refreshes or reopens anything,
// since those steps depend on isUnlocked. When the selection is dropped or reopened, the
// composer's fields change under the fillingComposer guard, so that the change is not saved as an
// edit.
void Store::receive(const QJsonObject &event)
{
    const QString type = json::string(event, QStringLiteral("type"));
    if (type == QLatin1String("devices"))
        receiveDevices(event);
    else if (type == QLatin1String("threads"))
        receiveThreads(event);
    else if (type == QLatin1String("state") || type == QLatin1String("stateDelta"))
        m_conversation->receive(event);
    else if (type == QLatin1String("accessLocked"))
        lockAccess(json::string(event, QStringLiteral("deviceId")), false);
    else if (type == QLatin1String("accessChanged"))
        receiveAccessChanged(json::string(event, QStringLiteral("deviceId")));
}

void Store::receiveDevices(const QJsonObject &event)
{
    // Both old states are read before setConnected and setDevices overwrite them. The end of the
    // method compares them with the new ones to tell a reconnect or a device that came online.
    const bool wasConnected = m_connected;
    const auto selected = device();
    const bool wasOnline = selected && selected->online;

    setConnected(true);
    setReconnecting(false);
    m_retryGeneration = QUuid();
    if (m_retry)
        m_retry->stop();
    // Only the failure of an operation the drop ended is answered; every other notice (a draft
    // not saved above all) stays.
    if (!wasConnected && m_noticeKind == NoticeKind::ChannelDropped)
        setNotice(QStringLiteral("连接已恢复；上次操作结果请核对原会话"), NoticeKind::ConnectionRestored);
    // Comes before the access loop because composer() asks isUnlocked for the selected device, and
    // a lock there could change the answer.
    saveDraft();

    QList<Device> rows;
    for (const QJsonObject &row : json::rows(event, QStringLiteral("devices")))
        rows.append(Device(row));
    setDevices(rows);
    // A copy of its own, so the loops keep a stable list even if a call inside them changes
    // m_devices.
    const QList<Device> listed = m_devices;
    QSet<QString> ids;
    for (const Device &record : listed)
        ids.insert(record.id);

    for (const Device &record : listed) {
        // A pending lock outranks the list: the device is locked here even if its record shows
        // access. If it does, the pending lock is flushed; if not, there is nothing left to lock
        // and the reminder is cleared.
        if (pendingPinLock(record.id)) {
            lockAccess(record.id, false);
            if (record.pinUnlocked || record.pinResumeAvailable)
                flushPendingPinLock(record.id);
            else
                rememberPinLock(record.id, false);
        } else if (record.pinUnlocked) {
            continue; // the device still grants access
        } else if (record.pinResumeAvailable) {
            suspendAccess(record.id);
        } else {
            lockAccess(record.id, false);
        }
    }
    // A second pass, once the first has settled locks and suspensions. A device suspended above is
    // resumed here if it is online and has no pending lock.
    for (const Device &record : listed) {
        if (record.online && !pendingPinLock(record.id) &&
            (record.pinUnlocked || record.pinResumeAvailable) && !isUnlocked(record.id))
            resumeAccess(record.id);
    }

    if (m_selection.device && !ids.contains(*m_selection.device))
        dropSelectedDevice();

    if (m_catalogue.forgetExcept(ids))
        Q_EMIT catalogsChanged();
    m_conversation->cache().forgetDevicesExcept(ids);

    // On a steady connection only devices whose agents are not yet listed are fetched; after a
    // reconnect the others are fetched again too.
    for (const Device &record : listed) {
        if ((m_activity || m_selection.device == record.id) && record.online && isUnlocked(record.id) &&
            (!wasConnected || !m_catalogue.listsAgents(record.id)))
            refreshDevice(record.id, false);
    }

    if (const auto &pending = m_drafts->pendingReopen();
        pending && ids.contains(pending->device) && isUnlocked(pending->device)) {
        // Taking the draft out means the next device list does not reopen it again. The method
        // then returns, as reopenSavedSelection does its own refresh.
        const SavedDraft saved = *m_drafts->takePendingReopen();
        reopenSavedSelection(saved);
        return;
    }

    if (!m_selection.device && !listed.isEmpty()) {
        chooseDevice(listed.first().id);
        return;
    }

    // The selected device going from offline to online counts like a reconnect; if it was online
    // all along, nothing is fetched.
    const auto now = device();
    if (!wasConnected || (!wasOnline && now && now->online))
        refreshSelection();
}

void Store::reopenSavedSelection(const SavedDraft &saved)
{
    // Must be read before setDeviceID below, after which the two would match.
    const bool otherDevice = m_selection.device != saved.device;
    {
        const auto filling = m_drafts->fillingComposer();
        setDeviceID(saved.device);
        // A draft written for an agent this client does not know reopens under the default one.
        setProvider(agentFromWire(saved.provider).value_or(Agent::Codex));
        setThreadID(saved.thread);
        setCreating(saved.creating);
    }
    // Whatever was open before belonged to another selection: its late replies are dropped,
    // and its transcript and thread list must not stand under the reopened thread's title.
    renewSelection();
    m_conversation->setSnapshot(saved.creating ? std::nullopt
                                               : m_conversation->cache().take(
                                                     StoreKeys::conversationKey(saved.device, saved.thread)));
    m_metadata->invalidate();
    if (otherDevice) {
        m_conversation->preloads().clear();
        setThreadList(m_catalogue.rowsOf(saved.device), false);
        m_metadata->clear();
        m_historySearch->invalidate();
    } else {
        m_metadata->unready();
    }
    // Needs the finished selection, because loadDraft looks the draft up through composer(), which
    // carries m_selection.
    loadDraft();
    refreshSelection();
}

QCoro::Task<> Store::refreshSelection(bool subscribing)
{
    // The store may be destroyed while a step is awaited, so self is tested before members are
    // used again.
    const QPointer<Store> self(this);
    try {
        co_await doRefresh(false);
        if (!self)
            co_return;
        co_await loadMetadata();
        if (!self || !subscribing)
            co_return;
        co_await m_conversation->subscribe();
    } catch (...) {
        // each step reports its own failures
    }
}

void Store::receiveThreads(const QJsonObject &event)
{
    const QString id = json::string(event, QStringLiteral("deviceId"));
    if (!isUnlocked(id) || !deviceListed(id))
        return;
    m_catalogue.invalidate(id);
    // The catalogue takes the new rows first, since the preloads are queued from rowsOf.
    updateCatalog(id, event);
    m_conversation->preloads().enqueue(id, m_catalogue.rowsOf(id));
    if (m_selection.device == id)
        setThreads(event);
}

void Store::setThreads(const QJsonObject &event)
{
    setThreadList(ThreadCatalogue::threadRows(event), json::flag(event, QStringLiteral("hasMore")));
}

void Store::receiveAccessChanged(const QString &id)
{
    // Goes further than an accessLocked event, which only locks: cached conversations and the
    // catalogue entry of the device are forgotten too.
    lockAccess(id, false);
    m_conversation->cache().forgetDevice(id);
    if (m_catalogue.forget(id))
        Q_EMIT catalogsChanged();
    m_historySearch->invalidate();
    if (m_selection.device == id) {
        dropSelectedDevice();
        setNotice(QStringLiteral("共享权限已变更，请重新选择电脑和会话"));
    }
}

void Store::dropSelectedDevice()
{
    // Runs while m_selection still names the old device, so the text is handed to saveDraft with
    // the selection it was written for.
    clearComposerWithoutLoad();
    {
        const auto filling = m_drafts->fillingComposer();
        chooseDevice(std::nullopt);
    }
    m_historySearch->clearRows();
    setQuestionPending({});
}

void Store::clearComposerWithoutLoad()
{
    // Saving has to come before the fields are emptied, or the empty composer would be what is
    // saved.
    saveDraft();
    m_drafts->unload();
    const auto filling = m_drafts->fillingComposer();
    setDraft(QString());
    setAttachments({});
}
