/*
 * Builds the store's parts, wires their signals and the relay's callbacks to it, and holds the
 * setters and derived values the other operations rely on. A setter compares, stores and then
 * emits its group's signal; composer fields are also passed to the draft autosave, and fields that
 * can alter the status or title end in updateDerived(). Title, status and the send gate are
 * computed on demand from the selection, device list, access and open snapshot, so none of them
 * has a stored copy that must be kept right.
 */
#include "store/Store.h"

#include "access/DraftRepository.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "store/ActivityRanking.h"
#include "store/StatusLine.h"
#include "store/StoreKeys.h"

#include <QTimer>
#include <algorithm>

// The order of construction matters: the conversation sync is handed references to the access
// part, devices, selection and catalogue, so m_access must exist before it. The closing status()
// and title() calls read both parts and must come after them.
Store::Store(Relay *relay, std::unique_ptr<DraftRepository> draftRepository, QObject *parent)
    : QObject(parent), m_relay(relay), m_draftRepository(std::move(draftRepository))
{
    m_relay->setParent(this);
    // The autosave refers to the repository, which is declared earlier in the class and therefore
    // destroyed later. Its second callback clears the notice only while that still reports an
    // unsaved draft, so a newer message of another kind is not wiped.
    m_drafts = std::make_unique<DraftAutosave>(
        *m_draftRepository, [this](const QString &notice, NoticeKind kind) { setNotice(notice, kind); },
        [this] {
            if (m_noticeKind == NoticeKind::DraftNotSaved)
                setNotice(QString(), NoticeKind::Other);
        });
    m_access = std::make_unique<DeviceAccess>();
    connect(m_access.get(), &DeviceAccess::restoringChanged, this, [this] {
        Q_EMIT restoringAccessChanged();
        updateDerived();
    });
    connect(m_access.get(), &DeviceAccess::expired, this,
            [this](const QString &device) { lockAccess(device, false); });
    m_conversation = std::make_unique<ConversationSync>(
        static_cast<ConversationSync::Host &>(*this),
        ConversationInputs{m_selection, *m_access, m_devices, m_catalogue, m_connected, m_activity}, m_relay);
    connect(m_conversation.get(), &ConversationSync::snapshotChanged, this, [this] {
        Q_EMIT snapshotChanged();
        updateDerived();
    });
    connect(&m_conversation->pages(), &OlderPages::loadingChanged, this,
            &Store::conversationPageLoadingChanged);
    connect(&m_conversation->cache(), &SnapshotCache::changed, this, &Store::cachedChanged);
    m_jobs = std::make_unique<ThreadJobs>();
    connect(m_jobs.get(), &ThreadJobs::changed, this, &Store::jobsChanged);
    m_historySearch = std::make_unique<HistorySearch>();
    connect(m_historySearch.get(), &HistorySearch::changed, this, &Store::historyChanged);
    m_metadata = std::make_unique<ProjectsAndModels>();
    connect(m_metadata.get(), &ProjectsAndModels::changed, this, &Store::metadataChanged);
    // The relay is a child object and is destroyed after the store's own members, so its callbacks
    // hold a guarded pointer rather than a bare `this`.
    const QPointer<Store> self(this);
    m_relay->onEvent = [self](const QJsonObject &event) {
        if (self)
            self->receive(event);
    };
    m_relay->onDisconnect = [self] {
        if (self)
            self->reconnect();
    };
    m_relay->onUnauthorized = [self] {
        if (self)
            self->expireSession();
    };
    // A notice about one conversation does not follow the user to another one.
    connect(this, &Store::selectionChanged, this, &Store::dropNoticeOfClosedConversation);
    // Records the starting texts, so that updateDerived() announces only later differences.
    m_lastStatus = status();
    m_lastTitle = title();
}

Store::~Store()
{
    // Quitting is one more chance for a draft whose write failed; the repository's writer runs
    // what is handed in before it goes.
    if (m_authenticated)
        m_drafts->retryUnwritten(m_account);
    // The relay outlives this body (it is a child); nothing it reports may reach us any more.
    m_relay->onEvent = {};
    m_relay->onDisconnect = {};
    m_relay->onUnauthorized = {};
}

// ---- Published fields ----------------------------------------------------------------------

void Store::setNotice(const QString &notice)
{
    setNotice(notice, noticeKindOf(notice));
}

void Store::setNotice(const QString &notice, NoticeKind kind)
{
    // Kind and conversation are stored even when the text is unchanged: the same words may now
    // concern another conversation, and dropNoticeOfClosedConversation() decides by these fields.
    // Only a changed text is announced.
    m_noticeKind = kind;
    m_noticeConversation = belongsToConversation(kind) ? openConversationKey() : QString();
    // The channel came back before the reconnect put the selection back: the notice speaks of the
    // conversation that is being restored, not of the moment's empty selection.
    if (kind == NoticeKind::ConnectionRestored)
        if (const auto &kept = m_access->reconnectSelection())
            m_noticeConversation = StoreKeys::conversationKey(kept->selection.device, kept->selection.thread);
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void Store::setConversationNotice(const QString &key, const QString &notice, NoticeKind kind)
{
    // A command's reply may arrive after the user has moved on; comparing keys keeps its message
    // off the conversation now open.
    if (key == openConversationKey())
        setNotice(notice, kind);
}

QString Store::openConversationKey() const
{
    return StoreKeys::conversationKey(m_selection.device, m_selection.thread);
}

void Store::dropNoticeOfClosedConversation()
{
    // An empty key marks a notice tied to no conversation, which survives any change of selection.
    if (m_noticeConversation.isEmpty() || m_noticeConversation == openConversationKey())
        return;
    // While a reconnect still holds the selection it will put back, its notice waits for it; a
    // choice of the user's forgets the kept selection first, so the notice goes then.
    if (const auto &kept = m_access->reconnectSelection();
        kept && m_noticeKind == NoticeKind::ConnectionRestored &&
        StoreKeys::conversationKey(kept->selection.device, kept->selection.thread) == m_noticeConversation)
        return;
    setNotice(QString(), NoticeKind::Other);
}

void Store::setShareFileURL(const std::optional<QUrl> &url)
{
    if (m_shareFileURL == url)
        return;
    m_shareFileURL = url;
    Q_EMIT shareFileURLChanged();
}

void Store::setActivity(bool activity)
{
    if (m_activity == activity)
        return;
    m_activity = activity;
    Q_EMIT activityChanged();
    // The preloads are dropped when the view is switched either way, but only leaving the activity
    // view refreshes the selected device's own list.
    m_conversation->preloads().clear();
    if (!activity)
        refresh(false);
}

void Store::setDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    Q_EMIT draftChanged();
    composerFieldChanged();
}

void Store::setAttachments(const QList<Attachment> &attachments)
{
    const auto ids = [](const QList<Attachment> &list) {
        QList<QUuid> result;
        for (const Attachment &attachment : list)
            result.append(attachment.id);
        return result;
    };
    // Attachments are compared by id and position, so turning [a, b] into [b, a] counts as a
    // change. With equal ids the new values are still stored, but neither observers nor the
    // autosave hear of it.
    const bool same = ids(m_attachments) == ids(attachments);
    m_attachments = attachments;
    if (same)
        return;
    Q_EMIT attachmentsChanged();
    composerFieldChanged();
}

void Store::setProjectID(const QString &id)
{
    if (m_projectID == id)
        return;
    m_projectID = id;
    Q_EMIT composerChoicesChanged();
    composerFieldChanged();
}

void Store::setModelID(const QString &id)
{
    if (m_modelID == id)
        return;
    m_modelID = id;
    Q_EMIT composerChoicesChanged();
    composerFieldChanged();
}

void Store::setEffort(const QString &effort)
{
    if (m_effort == effort)
        return;
    m_effort = effort;
    Q_EMIT composerChoicesChanged();
    composerFieldChanged();
}

void Store::composerFieldChanged()
{
    // The autosave gets the whole composer, not the single field that changed, so callers must
    // store their field before calling this.
    m_drafts->composerChanged(composer());
}

void Store::setAuthenticated(bool value)
{
    const bool changed = m_authenticated != value;
    m_authenticated = value;
    // Runs even when the store was already signed out; only the signals depend on a real change.
    if (!value)
        m_access->endSession(); // signed out: nothing of the old session's access may be resumed or reopened
    if (changed) {
        Q_EMIT sessionChanged();
        updateDerived();
    }
}

void Store::setAccount(const QString &value)
{
    if (m_account == value)
        return;
    m_account = value;
    // The old account's access state is ended before the new name is set, so nothing carries over
    // from one account to the other.
    m_access->endSession();
    m_access->setAccount(value);
    Q_EMIT sessionChanged();
}

void Store::setConnected(bool value)
{
    if (m_connected == value)
        return;
    m_connected = value;
    Q_EMIT sessionChanged();
    updateDerived();
}

void Store::setReconnecting(bool value)
{
    if (m_reconnecting == value)
        return;
    m_reconnecting = value;
    // No updateDerived() here: the status text depends on `connected` alone, not on whether an
    // attempt is running.
    Q_EMIT sessionChanged();
}

void Store::setDevices(const QList<Device> &devices)
{
    // A device id stands once and is never empty, whichever list it came from: a repeated or
    // empty id would make the selection, the catalogue and the access bookkeeping ambiguous.
    // The first row of an id wins.
    QList<Device> listed;
    QSet<QString> ids;
    for (const Device &record : devices) {
        if (record.id.isEmpty() || ids.contains(record.id))
            continue;
        ids.insert(record.id);
        listed.append(record);
    }
    m_devices = listed;
    // The access part learns of the list before anyone is told, because observers and status() ask
    // it about these devices.
    m_access->listDevices(m_devices);
    Q_EMIT devicesChanged();
    updateDerived();
}

void Store::setDeviceID(const std::optional<QString> &id)
{
    if (m_selection.device == id)
        return;
    // The setters of the selection's fields do not renew its generation, so a change that must
    // outdate replies in flight needs renewSelection() as well.
    m_selection.device = id;
    Q_EMIT selectionChanged();
    updateDerived();
}

void Store::setThreadID(const std::optional<QString> &id)
{
    if (m_selection.thread == id)
        return;
    m_selection.thread = id;
    Q_EMIT selectionChanged();
    updateDerived();
}

void Store::setProvider(Agent provider)
{
    if (m_selection.agent == provider)
        return;
    m_selection.agent = provider;
    // Neither the title nor the status reads the agent, so there are no derived texts to update.
    Q_EMIT selectionChanged();
}

void Store::setCreating(bool creating)
{
    if (m_selection.creating == creating)
        return;
    m_selection.creating = creating;
    Q_EMIT selectionChanged();
    updateDerived();
}

void Store::setSourceThreadID(const std::optional<QString> &id)
{
    if (m_selection.sourceThread == id)
        return;
    m_selection.sourceThread = id;
    Q_EMIT selectionChanged();
}

void Store::setThreadList(const QList<Conversation> &threads, bool hasMore)
{
    if (m_threads == threads && m_hasMore == hasMore)
        return;
    m_threads = threads;
    m_hasMore = hasMore;
    Q_EMIT threadsChanged();
    // A row's title takes precedence over the snapshot's, so a new list can rename the open
    // thread.
    updateDerived();
}

void Store::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void Store::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void Store::setQuestionPending(const QSet<QString> &keys)
{
    if (m_questionPending == keys)
        return;
    m_questionPending = keys;
    Q_EMIT questionPendingChanged();
}

void Store::renewSecurityRevision()
{
    m_securityRevision = QUuid::createUuid();
    Q_EMIT securityRevisionChanged();
    // Dropped access can turn the status into the PIN request, although no selection or device
    // field changed.
    updateDerived();
}

void Store::updateDerived()
{
    const QString nowStatus = status();
    if (nowStatus != m_lastStatus) {
        // The new text is stored before the signal goes out, so a slot that leads back here does
        // not announce the same text twice.
        m_lastStatus = nowStatus;
        Q_EMIT statusChanged();
    }
    const QString nowTitle = title();
    if (nowTitle != m_lastTitle) {
        m_lastTitle = nowTitle;
        Q_EMIT titleChanged();
    }
}

// ---- Derived values --------------------------------------------------------------------------

std::optional<QString> Store::openTitle() const
{
    // A new chat wins over the thread fields. Otherwise the listed row is asked first, and a
    // thread missing from the list falls through to its snapshot.
    if (m_selection.creating)
        return newChatTitle;
    if (m_selection.thread) {
        for (const Conversation &row : m_threads)
            if (row.id == *m_selection.thread)
                return row.title;
    }
    if (const auto &open = snapshot())
        return json::string(open->raw, QStringLiteral("title"));
    return std::nullopt;
}

QString Store::title() const
{
    return openTitle().value_or(QStringLiteral("选择一个会话"));
}

QString Store::status() const
{
    StatusLine::Inputs in;
    in.connected = m_connected;
    in.deviceSelected = m_selection.device.has_value();
    if (m_selection.device) {
        in.restoringAccess = m_access->restoring(*m_selection.device);
        in.unlocked = isUnlocked(m_selection.device);
    }
    // A selected device without a record leaves deviceListed false, which keeps the offline and
    // view-only rules from applying to it.
    if (const auto record = device()) {
        in.deviceListed = true;
        in.online = record->online;
        in.role = record->role;
    }
    if (const auto &open = snapshot())
        in.snapshot = open->raw;
    in.threadSelected = m_selection.thread.has_value();
    return StatusLine::text(in);
}

std::optional<Device> Store::device() const
{
    // Nothing is returned both when no device is selected and when the selected one has left the
    // list; callers that must tell these apart check the selection.
    if (!m_selection.device)
        return std::nullopt;
    for (const Device &record : m_devices)
        if (record.id == *m_selection.device)
            return record;
    return std::nullopt;
}

bool Store::writable() const
{
    if (!m_connected || !isUnlocked(m_selection.device))
        return false;
    const auto record = device();
    // A record is required: a device that is unlocked but no longer listed is not writable.
    return record && record->online && record->role != QLatin1String("view");
}

bool Store::canSend() const
{
    if (!writable() || m_busy)
        return false;
    // A new chat has no snapshot to ask, so the composer's choices decide: Claude needs a project,
    // any other agent a model. With Claude and an empty model but a chosen project, the gate is
    // open. Whether there is any text to send is not checked here.
    if (m_selection.creating) {
        if (!m_metadata->ready())
            return false;
        return m_selection.agent == Agent::Claude ? !m_projectID.isEmpty() : !m_modelID.isEmpty();
    }
    return m_selection.thread && snapshot() && snapshot()->canSend();
}

QString Store::draftKey() const
{
    return m_selection.draftKey();
}

// Pairs each device's catalogue rows with the cached conversation state, ranks them and sorts
// across all devices. Update time and key sit beside each row only for the sort and are dropped
// from the result.
QList<ActivityRow> Store::activityRows() const
{
    struct Ranked
    {
        ActivityRow row;
        double updated;
        QString key;
    };
    QList<Ranked> ranked;
    for (const Device &record : m_devices) {
        // A device whose catalogue has not been filled contributes no rows.
        const auto catalog = m_catalogue.rows().constFind(record.id);
        if (catalog == m_catalogue.rows().constEnd())
            continue;
        for (const Conversation &thread : *catalog) {
            const QString key = StoreKeys::conversationKey(record.id, thread.id);
            // Reads the cache's entries directly, so that building this list does not count as
            // using a conversation and upset the eviction order.
            const auto cachedEntry = cached().constFind(key);
            const QJsonObject *state = cachedEntry == cached().constEnd() ? nullptr : &cachedEntry->raw;
            ActivityRow row;
            row.device = record;
            row.thread = thread;
            row.rank = ActivityRanking::rank(thread.raw, state);
            ranked.append({row, ActivityRanking::updatedAt(thread.raw), key});
        }
    }
    // std::sort keeps no order among equals, so the conversation key is passed along to tell apart
    // rows of the same rank and time.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        return ActivityRanking::precedes(a.row.rank, a.updated, a.key, b.row.rank, b.updated, b.key);
    });
    QList<ActivityRow> rows;
    rows.reserve(ranked.size());
    for (const Ranked &entry : ranked)
        rows.append(entry.row);
    return rows;
}

QJsonObject Store::conversationSync() const
{
    return m_conversation->sync();
}

// ---- Snapshot cache ------------------------------------------------------------------------

std::optional<Snapshot> Store::cachedSnapshot(const QString &key)
{
    // Counts as a use and delays the entry's eviction; code that only wants to look reads cached()
    // instead.
    return m_conversation->cache().take(key);
}

void Store::rememberSnapshot(const QString &key, const Snapshot &snapshot)
{
    // May evict other conversations, or this one if it exceeds the size limit alone, so a later
    // cachedSnapshot() can still come back empty.
    m_conversation->cache().remember(key, snapshot);
}
