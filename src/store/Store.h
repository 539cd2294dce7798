#pragma once
// The application's one state object: the session, the relay's live events, the selection
// (one Selection value: device, agent, thread or new chat), the thread catalogue, the open conversation and
// the composer with its sealed drafts. It lives on the GUI thread; every operation runs there and every
// coroutine it starts re-checks its guards (the store itself, generation tokens, the
// selection) after each suspension, so a late reply is dropped, never applied to state that
// moved on. Views observe the change signals (one per field group) and call the operations.
//
// Areas with invariants of their own are parts the store owns (listed at the end), each with
// a header that states what it owns and guarantees; the store hands them what they need and
// answers what they ask. The rest is implemented across several files, one per area: Store.cpp
// (construction, published fields), StoreSession.cpp, StoreEvents.cpp, StoreCatalog.cpp,
// StoreSelection.cpp, StoreDrafts.cpp, StoreAccess.cpp, StorePin.cpp, StoreConversation.cpp
// (what the conversation sync tells, projects and models), StoreSend.cpp (send, create, stop,
// answer, settings), StoreComposer.cpp (composer images), StoreFiles.cpp (file references), and
// for thread management, history and sharing StoreJobs.cpp, StoreHistory.cpp and StoreSharing.cpp.
// This is the chosen shape of the facade: one class over these fifteen area files, the only
// class defined across several .cpp files. scripts/check-layers.sh names them one by one, so a
// new area goes into a part class (a flow of its own), not into a sixteenth Store*.cpp.

#include "access/SavedDraft.h"
#include "model/ActivityRow.h"
#include "model/Attachment.h"
#include "model/Conversation.h"
#include "model/Device.h"
#include "model/Snapshot.h"
#include "store/ConversationSync.h"
#include "store/DeviceAccess.h"
#include "store/DraftAutosave.h"
#include "store/HistorySearch.h"
#include "store/NoticeKind.h"
#include "store/ProjectsAndModels.h"
#include "store/Selection.h"
#include "store/ThreadCatalogue.h"
#include "store/ThreadJobs.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class DraftRepository;
class QImage;
class QTimer;
class Relay;
struct ChatQuestion;

class Store : public QObject, private ConversationSync::Host
{
    Q_OBJECT

public:
    // A message the desktop has taken in but not yet handled: the send's notice and its delivery row.
    static inline const QString submittedText = QStringLiteral("已提交，等待桌面处理");
    // A message or a thread job held until the desktop approves it.
    static inline const QString awaitingApprovalText = QStringLiteral("等待桌面批准");
    // The chat being created: its title, and the command and button that start one.
    static inline const QString newChatTitle = QStringLiteral("新建聊天");

    // Takes ownership of both; installs the relay's event, disconnect and unauthorized callbacks.
    Store(Relay *relay, std::unique_ptr<DraftRepository> draftRepository, QObject *parent = nullptr);
    ~Store() override;

    Relay *relay() const { return m_relay; }
    DraftRepository &draftRepository() const { return *m_draftRepository; }

    // ---- Published state ------------------------------------------------------------------
    bool authenticated() const { return m_authenticated; }
    QString account() const { return m_account; }
    QUuid securityRevision() const { return m_securityRevision; }
    bool connected() const { return m_connected; }
    // The channel dropped and an attempt to bring it back is under way.
    bool reconnecting() const { return m_reconnecting; }
    const QList<Device> &devices() const { return m_devices; }
    // What is open: the computer, the agent, the thread or the new chat (and its source).
    const Selection &selection() const { return m_selection; }
    std::optional<QString> deviceID() const { return m_selection.device; }
    std::optional<QString> threadID() const { return m_selection.thread; }
    const QList<Conversation> &threads() const { return m_threads; }
    const std::optional<Snapshot> &snapshot() const { return m_conversation->snapshot(); }
    bool conversationPageLoading() const { return m_conversation->pages().loading(); }
    // A payload pushed for a thread (a state, a delta, a page) is still waiting or being merged.
    bool conversationMerging() const { return m_conversation->merging(); }
    QSet<QString> restoringAccess() const { return m_access->restoring(); }
    Agent provider() const { return m_selection.agent; }
    QString draft() const { return m_draft; }
    const QList<Attachment> &attachments() const { return m_attachments; }
    std::optional<QUrl> shareFileURL() const { return m_shareFileURL; }
    QString notice() const { return m_notice; }
    // What the notice means; a conversation's notice (belongsToConversation) is cleared when
    // another conversation opens.
    NoticeKind noticeKind() const { return m_noticeKind; }
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    bool hasMore() const { return m_hasMore; }
    bool creating() const { return m_selection.creating; }
    const QList<QJsonObject> &projects() const { return m_metadata->projects(); }
    const QList<QJsonObject> &models() const { return m_metadata->models(); }
    QString projectID() const { return m_projectID; }
    QString modelID() const { return m_modelID; }
    QString effort() const { return m_effort; }
    bool metadataReady() const { return m_metadata->ready(); }
    const QList<Conversation> &history() const { return m_historySearch->rows(); }
    bool historyMore() const { return m_historySearch->more(); }
    bool historyLoading() const { return m_historySearch->loading(); }
    QSet<QString> questionPending() const { return m_questionPending; }
    bool activity() const { return m_activity; }
    const QHash<QString, QList<Conversation>> &catalogs() const { return m_catalogue.rows(); }
    const QHash<QString, QList<Agent>> &providers() const { return m_catalogue.agents(); }
    const QHash<QString, bool> &catalogMore() const { return m_catalogue.more(); }
    const QHash<QString, Snapshot> &cached() const { return m_conversation->cache().entries(); }
    const QHash<QString, QJsonObject> &jobs() const { return m_jobs->records(); }
    std::optional<QString> sourceThreadID() const { return m_selection.sourceThread; }

    // Fields the views write. Each runs its observer (draft autosave, activity refresh).
    // A notice set here is a text from elsewhere: its kind is read from it (noticeKindOf).
    void setNotice(const QString &notice);
    void setShareFileURL(const std::optional<QUrl> &url);
    void setActivity(bool activity);
    void setDraft(const QString &text);
    void setAttachments(const QList<Attachment> &attachments);
    void setProjectID(const QString &id);
    void setModelID(const QString &id);
    void setEffort(const QString &effort);

    // ---- Derived values ---------------------------------------------------------------------
    QString title() const; // workspace header
    // The title of what is open (a listed thread, the open snapshot, a new chat); nothing when
    // nothing is, where title() names the placeholder instead.
    std::optional<QString> openTitle() const;
    QString status() const;               // one-line state text, never empty
    std::optional<Device> device() const; // the record of the selected device
    bool writable() const;                // connected, unlocked, online and not view-only
    bool canSend() const;                 // the send gate of the composer
    QString draftKey() const;
    QList<ActivityRow> activityRows() const;
    QJsonObject conversationSync() const; // "_sync" of the open snapshot, {} when none

    // ---- Session ------------------------------------------------------------------------------
    void restore();
    // Signs in (or registers with an invitation code); ends in loginFinished.
    void login(const QString &name, const QString &password, bool registering = false,
               const QString &invitationCode = QString());
    void demo();
    void logout(); // ends in loggedOut; always signed out locally afterwards
    void expireSession();

    // ---- Catalogue and refresh ----------------------------------------------------------------
    void refresh(bool more = false);
    void refreshDevice(const QString &device, bool more = false);
    void refreshActivity(bool more = false);

    // ---- Selection ----------------------------------------------------------------------------
    void chooseDevice(const std::optional<QString> &id);
    void chooseProvider(Agent provider);
    void chooseThread(const std::optional<QString> &id);
    void select(const Conversation &row, const QString &device);
    void newChat();
    void selectModel(const QString &id);

    // ---- Drafts -------------------------------------------------------------------------------
    bool saveDraft();
    void loadDraft();
    void clearAcceptedDraft(const QString &key, const QString &text, const QList<Attachment> &images);
    // Before the application quits: saves the composer, writes or removes again every draft
    // whose write or removal failed and waits for the writer. False when a draft is still not on
    // disk, or one removed still is (the failure is then in notice).
    bool writeDraftsBeforeQuit();

    // ---- Device access ------------------------------------------------------------------------
    // Whether the device may be acted for here; DeviceAccess answers from memory.
    bool isUnlocked(const std::optional<QString> &device) const;
    // Installs `device`'s grant with its 32-byte draft key: the key, the relay's gate and the
    // access record, as an unlock or a resumption ends. For callers that already hold the key
    // (tests, benchmarks); throws RelayError for a key of another size.
    void installGrant(const QString &device, const QByteArray &key);
    void lockAccess(const QString &device, bool preservingReconnect);
    bool pendingPinLock(const QString &device) const;
    void rememberPinLock(const QString &device, bool pending);
    void flushPendingPinLock(const QString &device);
    // Unlocks the device with its PIN: "pinChallenge", the sealed envelope in "pinUnlock", then
    // the grant is installed. Returns when the device is unlocked; throws RelayError or the
    // relay's, the service's, the envelope's or the draft repository's error.
    QCoro::Task<> unlock(QString device, QString pin);
    // The user's lock: the device counts as locked at once (also across restarts) and is told
    // so with "pinLock"; an undelivered lock is sent again later. Never throws: a failure goes
    // to the notice.
    QCoro::Task<> lock(QString device);
    // Reads the wall clock for every access deadline now and locks the devices whose grant has
    // ended (for the machine's wake-up and the application's activation).
    void checkAccessExpiry();

    // ---- Conversation -------------------------------------------------------------------------
    void subscribe();
    std::optional<Snapshot> cachedSnapshot(const QString &key);
    void rememberSnapshot(const QString &key, const Snapshot &snapshot);
    // Asks for the page before the open thread's sync cursor (the transcript reached its top).
    void loadOlderConversation();
    // The rows of `device` whose conversations may be kept preloaded.
    QList<Conversation> preloadCandidates(const QString &device, const QList<Conversation> &rows) const;

    // ---- Sending and the composer's actions --------------------------------------------------
    void send();
    void stop();
    void answer(const ChatQuestion &question, const QString &text);
    // Empty optionals leave that setting as it is.
    void updateSettings(const std::optional<QString> &model, const std::optional<QString> &thinking,
                        bool fullAccess);
    void appendImages(const QList<Attachment> &images);
    void importImages(const QStringList &paths);  // dropped or pasted files
    void pasteImage(const QImage &image);         // an image from the clipboard, sent as PNG
    void addImageFiles(const QStringList &paths); // the open dialog's choice, with its own checks
    // Opens a link of a message: a web page at once, a file of the computer once fetched.
    void openReference(const QString &target, const QString &device, const QString &thread);

    // ---- Thread management, history and sharing (StoreJobs.cpp, StoreHistory.cpp, StoreSharing.cpp)
    // Whether `action` ("open", "pin", "read", "archive", "unarchive", "rename", "section") may
    // start now on `row` of `device`: connected, device listed, online and not view-only, no
    // job running on the thread, and for Claude threads only the actions they support.
    bool managementAllowed(const Conversation &row, const QString &device, const QString &action) const;
    // Runs one management action as a job of the thread (see jobs()) and applies its reply to
    // the catalogue. Throws when the action is not allowed or the command fails; the failure is
    // also shown in notice.
    QCoro::Task<QJsonObject> manage(QString action, Conversation row, QString device,
                                    QJsonObject fields = {});
    // manage() started detached; any failure ends in notice.
    void runManagement(const QString &action, const Conversation &row, const QString &device,
                       const QJsonObject &fields = {});
    // The composer's permission text for the selection.
    QString permissionLabel() const;

    // Searches all threads (current or archived) of the selected device and agent; `more`
    // loads the next page of the current search.
    void loadHistory(const QString &query, bool archived, bool more);
    // Opens a history row: restores an archived one, opens a Codex one on the computer, then
    // selects it. True when the thread was selected. Never throws.
    QCoro::Task<bool> openHistory(Conversation row, bool archived);
    // The history panel closed: a reply still in flight is dropped (a new generation) and the
    // loading state ends at once. The rows loaded so far stay.
    void endHistorySearch();

    // A binding code for a new computer; "" when the service gave none, nothing on failure
    // (then shown in notice). Never throws.
    QCoro::Task<std::optional<QString>> pair();
    // Lists, grants, changes or withdraws ("list", "view", "control", "remove") another
    // account's access to an owned computer; returns the share rows. Throws.
    QCoro::Task<QList<QJsonObject>> shares(QString id, QString role, QString name);
    // Unbinds an owned computer from the account. Throws.
    QCoro::Task<> revoke(QString id);

Q_SIGNALS:
    void sessionChanged();          // authenticated, account, connected, reconnecting
    void securityRevisionChanged(); // a device's local access was dropped
    void devicesChanged();
    void selectionChanged(); // deviceID, threadID, provider, creating, sourceThreadID
    void threadsChanged();   // threads, hasMore
    void snapshotChanged();
    void conversationPageLoadingChanged();
    void restoringAccessChanged();
    void draftChanged();
    void attachmentsChanged();
    void composerChoicesChanged(); // projectID, modelID, effort
    void shareFileURLChanged();
    void noticeChanged();
    void busyChanged();
    void loadingChanged();
    void metadataChanged(); // projects, models, metadataReady
    void historyChanged();  // history, historyMore, historyLoading
    void questionPendingChanged();
    void activityChanged();
    void catalogsChanged(); // catalogs, providers, catalogMore
    void cachedChanged();
    void jobsChanged();
    void statusChanged(); // the status text changed
    void titleChanged();  // the title text changed
    void loginFinished(bool ok);
    void loggedOut();
    // Access to message content ended (the session closed or expired, a computer locked):
    // whatever caches content must drop it before the store goes on.
    void contentAccessEnded();
    void unlockStateChanged(); // a device's access was installed or a lock became pending

private:
    // ---- Field writers: store, emit the group's signal, run the observers -------------------
    void setAuthenticated(bool value);
    void setAccount(const QString &value);
    void setConnected(bool value);
    void setReconnecting(bool value);
    void setDevices(const QList<Device> &devices);
    void setDeviceID(const std::optional<QString> &id);
    void setThreadID(const std::optional<QString> &id);
    void setProvider(Agent provider);
    // The store's own notices, with the meaning the store gives them.
    void setNotice(const QString &notice, NoticeKind kind);
    // A conversation's notice for the conversation `key` (StoreKeys::conversationKey) a command
    // was sent for: dropped when that conversation is no longer the open one.
    void setConversationNotice(const QString &key, const QString &notice, NoticeKind kind);
    QString openConversationKey() const;
    void dropNoticeOfClosedConversation(); // the selection moved: another conversation's notice goes
    void setCreating(bool creating);
    void setSourceThreadID(const std::optional<QString> &id);
    void setThreadList(const QList<Conversation> &threads, bool hasMore);
    void setBusy(bool busy);
    void setLoading(bool loading);
    void setQuestionPending(const QSet<QString> &keys);
    void renewSecurityRevision();
    void updateDerived();                     // emits statusChanged / titleChanged when their texts moved
    void composerFieldChanged();              // the shared observer of draft, projectID, modelID, effort
    DraftAutosave::Composer composer() const; // what the composer holds, for draft autosave
    void clearComposerWithoutLoad();          // save, unload and empty the composer (device gone or locked)

    // ---- Session (StoreSession.cpp) ---------------------------------------------------------
    QCoro::Task<> doRestore();
    QCoro::Task<> doLogin(QString name, QString password, bool registering, QString invitationCode);
    QCoro::Task<> doLogout();
    void closeSessionLocally(); // logout and expiry: save, lock every device, empty the caches
    void dropSessionState();    // logout and expiry: signed out, nothing of the session kept
    void enter(const QJsonObject &reply);
    void reconnect();
    void startPoll();
    QCoro::Task<> pollPass();
    QCoro::Task<> reconnectAttempt();

    // ---- Live events (StoreEvents.cpp) ------------------------------------------------------
    void receive(const QJsonObject &event);
    void receiveDevices(const QJsonObject &event);
    void receiveThreads(const QJsonObject &event);
    void receiveAccessChanged(const QString &device);
    void setThreads(const QJsonObject &event);
    void reopenSavedSelection(const SavedDraft &saved);
    void dropSelectedDevice(); // the selected device is gone: composer cleared, nothing selected
    QCoro::Task<> refreshSelection(bool subscribing = true); // refresh, metadata, subscribe in turn

    // ---- Catalogue (StoreCatalog.cpp) -------------------------------------------------------
    void updateCatalog(const QString &device, const QJsonObject &payload);
    void showCatalog(const QString &device, const QList<Conversation> &rows); // announce a device's new rows
    QCoro::Task<> doRefresh(bool more);
    QCoro::Task<> doRefreshDevice(QString device, bool more);
    QCoro::Task<> doRefreshActivity(bool more);
    QCoro::Task<> pageActivityDevice(QString device, bool more);
    bool deviceListed(const QString &device) const;
    bool deviceOnline(const QString &device) const;

    // ---- Selection (StoreSelection.cpp) -----------------------------------------------------
    void leaveSelection(); // save the draft, then renewSelection()
    void renewSelection(); // a new selection token: late replies of the old one are dropped
    QCoro::Task<> afterThreadChosen();

    // ---- Device access (StoreAccess.cpp; the PIN unlock and resume module builds on these) --
    void suspendAccess(const QString &device);
    void prepareForReconnect();
    // The selection as it stands, to keep across a reconnect or to compare with the kept one;
    // nothing when signed out or no device is selected.
    std::optional<ReconnectSelection> standingSelection() const;
    QCoro::Task<> deliverPendingPinLock(QString device, QString account);
    // PIN unlock and resume (StorePin.cpp).
    void resumeAccess(const QString &device);
    QCoro::Task<> installAccess(QString device, QJsonObject result, std::optional<QUuid> resumeAttempt,
                                std::optional<QUuid> unlockAttempt);
    QCoro::Task<> runResume(QString device, QUuid token, QString account);
    bool restoreReconnectSelection(const QString &device);

    // ---- Conversation: what the sync tells the store, projects and models (StoreConversation.cpp)
    bool selectionWritable() const override;
    void conversationNotice(const QString &notice) override;
    void openStateArrived(const Snapshot &state) override;
    QCoro::Task<> loadMetadata();

    // ---- Sending and the composer's actions (StoreSend.cpp, StoreComposer.cpp, StoreFiles.cpp)
    struct SendRecord;
    QJsonObject context() const;
    QCoro::Task<> doSend();
    void sendProgress(const std::shared_ptr<SendRecord> &record, const QJsonObject &packet);
    QCoro::Task<> subscribeCreated(QString device, QString thread);
    QCoro::Task<> doStop();
    QCoro::Task<> doAnswer(QString questionId, QString key, QString text);
    QCoro::Task<> doUpdateSettings(QJsonObject request);
    QCoro::Task<> doOpenReference(QString target, QString device, QString thread);

    // ---- Thread management and history (StoreJobs.cpp, StoreHistory.cpp) ---------------------
    QCoro::Task<> doRunManagement(QString action, Conversation row, QString device, QJsonObject fields);
    QCoro::Task<> doLoadHistory(QString query, bool archived, bool more);

    // ---- Fields -------------------------------------------------------------------------------
    Relay *m_relay;
    std::unique_ptr<DraftRepository> m_draftRepository;

    // Session
    bool m_authenticated = false;
    QString m_account;
    QUuid m_securityRevision = QUuid::createUuid();
    bool m_connected = false;
    bool m_reconnecting = false; // set by a drop, cleared by the device list or by giving up
    QTimer *m_retry = nullptr;   // the pending reconnect attempt
    QTimer *m_poll = nullptr;    // the 45-second re-subscribe of open Claude threads
    QUuid m_pollGeneration;      // the entry step the running poll belongs to
    QUuid m_retryGeneration;     // the reconnect attempt that may still act
    QUuid m_session;             // renewed when a session starts or ends: an older one's replies are dropped

    // Devices and selection
    QList<Device> m_devices;
    Selection m_selection;

    // The selected device's thread list and the catalogue's published state
    QList<Conversation> m_threads;
    bool m_hasMore = false;
    bool m_loading = false;
    bool m_activity = false;

    // Composer
    QString m_draft;
    QList<Attachment> m_attachments;
    std::optional<QUrl> m_shareFileURL;
    QString m_projectID;
    QString m_modelID;
    QString m_effort;
    std::optional<QUuid> m_sendOperation;

    // Notices and exclusion marks
    QString m_notice;
    NoticeKind m_noticeKind = NoticeKind::Other; // set with m_notice, by setNotice only
    QString m_noticeConversation; // the conversation a conversation's notice speaks of, else ""
    bool m_busy = false;
    QSet<QString> m_questionPending;

    // Last texts announced through statusChanged / titleChanged
    QString m_lastStatus;
    QString m_lastTitle;

    // ---- Parts ----------------------------------------------------------------------------------
    ThreadCatalogue m_catalogue;                    // every device's thread rows and its fetch rule
    std::unique_ptr<ThreadJobs> m_jobs;             // one management job per thread, owned by its token
    std::unique_ptr<HistorySearch> m_historySearch; // rows found, pages in order
    std::unique_ptr<DraftAutosave> m_drafts;        // drafts, the loaded key, filling the composer
    std::unique_ptr<DeviceAccess>
        m_access; // unlocked, waiting locks, attempts, kept selection, expiries, folders
    std::unique_ptr<ProjectsAndModels> m_metadata; // the selection's projects and models, their loads
    // Declared last so it goes first: its worker waits for its work, which may post back to it.
    std::unique_ptr<ConversationSync> m_conversation; // open conversation, cache, preloads, pages
};
