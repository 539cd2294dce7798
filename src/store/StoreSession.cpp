// Session entry and life: restore, login, the offline demo, the entry step with its poll,
// logout, expiry after a 401 and the reconnect loop after a dropped channel.

#include "store/Store.h"

#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/DraftAutosave.h"

#include <QJsonArray>
#include <QTimer>
#include <functional>

using namespace std::chrono_literals;

namespace {
// Open Claude threads are asked for their state again this often; the computer does not
// push every change of a Claude session on its own.
constexpr auto pollInterval = 45s;
// Pause before each attempt to bring a dropped channel back.
constexpr auto retryInterval = 3s;

QTimer *singleShotTimer(QObject *owner, std::function<void()> fire)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(fire));
    return timer;
}
} // namespace

// ---- Restore and login -----------------------------------------------------------------------

void Store::restore()
{
    if (m_busy || m_authenticated)
        return;
    doRestore();
}

QCoro::Task<> Store::doRestore()
{
    const QPointer<Store> self(this);
    setBusy(true);
    try {
        co_await m_relay->restoreCredential();
    } catch (...) {
        if (self) {
            setNotice(describe(std::current_exception()));
            setBusy(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    try {
        const QJsonObject reply = co_await m_relay->api(QStringLiteral("me"));
        if (!self)
            co_return;
        enter(reply);
        setBusy(false);
    } catch (...) {
        if (self) {
            setNotice(describe(std::current_exception()));
            setBusy(false);
        }
    }
}

void Store::login(const QString &name, const QString &password, bool registering,
                  const QString &invitationCode)
{
    doLogin(name, password, registering, invitationCode);
}

QCoro::Task<> Store::doLogin(QString name, QString password, bool registering, QString invitationCode)
{
    const QPointer<Store> self(this);
    setBusy(true);
    QJsonObject body;
    body.insert(QStringLiteral("name"), name);
    body.insert(QStringLiteral("password"), password);
    if (registering)
        body.insert(QStringLiteral("invitationCode"), invitationCode.trimmed());
    const QString endpoint = registering ? QStringLiteral("register") : QStringLiteral("login");
    bool ok = false;
    try {
        const QJsonObject reply = co_await m_relay->api(endpoint, body);
        if (!self)
            co_return;
        enter(reply);
        ok = true;
    } catch (...) {
        if (!self)
            co_return;
        setNotice(describe(std::current_exception()));
    }
    setBusy(false);
    Q_EMIT loginFinished(ok);
}

// ---- Offline preview ---------------------------------------------------------------------------

void Store::demo()
{
    // Nothing of the preview reaches the service: actions say so instead of failing on the
    // network.
    m_relay->setPreview(true);
    setAuthenticated(true);
    setAccount(QStringLiteral("界面预览"));
    setConnected(true);
    setDevices({Device(QJsonObject{{QStringLiteral("id"), QStringLiteral("demo")},
                                   {QStringLiteral("name"), QStringLiteral("我的电脑")},
                                   {QStringLiteral("role"), QStringLiteral("view")},
                                   {QStringLiteral("online"), true}})});
    setDeviceID(QStringLiteral("demo"));
    setThreadList(
        {Conversation(QJsonObject{{QStringLiteral("id"), QStringLiteral("welcome")},
                                  {QStringLiteral("title"), QStringLiteral("欢迎使用岚驿 AI")},
                                  {QStringLiteral("projectName"), QStringLiteral("原生 Linux 客户端")}})},
        m_hasMore);
    setThreadID(QStringLiteral("welcome"));
    const QString agentText =
        QStringLiteral("**岚驿 AI · Linux**\n\n"
                       "从左侧选择电脑和应用，再打开会话。消息、图片与问答均由原生控件呈现。\n\n"
                       "这是一份本地界面预览，没有连接真实会话。");
    const QJsonObject user{{QStringLiteral("type"), QStringLiteral("userMessage")},
                           {QStringLiteral("text"), QStringLiteral("我希望在 Mac 上直接使用原生客户端。")}};
    const QJsonObject agent{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                            {QStringLiteral("text"), agentText}};
    const QJsonObject turn{{QStringLiteral("id"), QStringLiteral("1")},
                           {QStringLiteral("items"), QJsonArray{user, agent}}};
    m_conversation->setSnapshot(Snapshot(QJsonObject{{QStringLiteral("status"), QStringLiteral("idle")},
                                                     {QStringLiteral("turns"), QJsonArray{turn}}}));
    setNotice(QStringLiteral("本地界面预览 · 未连接服务器"));
}

// ---- Entry step and poll ----------------------------------------------------------------------

void Store::enter(const QJsonObject &reply)
{
    m_session = QUuid::createUuid();
    setAccount(json::string(reply, QStringLiteral("name")));
    setAuthenticated(true);
    setNotice(QString());

    try {
        m_drafts->reload(m_account);
        m_drafts->rememberLatestForReopen();
    } catch (...) {
        setNotice(DraftAutosave::msgLoadFailed + describe(std::current_exception()));
    }

    m_retryGeneration = QUuid();
    if (m_retry)
        m_retry->stop();
    m_relay->connect();
    startPoll();
}

void Store::startPoll()
{
    if (!m_poll)
        m_poll = singleShotTimer(this, [this] { pollPass(); });
    m_pollGeneration = QUuid::createUuid();
    m_poll->start(durations::scaled(pollInterval));
}

QCoro::Task<> Store::pollPass()
{
    const QPointer<Store> self(this);
    const QUuid generation = m_pollGeneration;
    try {
        if (m_connected && m_selection.agent == Agent::Claude && m_selection.thread)
            co_await m_conversation->subscribe();
    } catch (...) {
        // subscribe reports its own failures; the poll goes on regardless
    }
    if (self && m_pollGeneration == generation && !m_pollGeneration.isNull())
        m_poll->start(durations::scaled(pollInterval));
}

// ---- Logout ----------------------------------------------------------------------------------

void Store::logout()
{
    doLogout();
}

QCoro::Task<> Store::doLogout()
{
    const QPointer<Store> self(this);
    closeSessionLocally();

    bool serverFailed = false;
    try {
        co_await m_relay->api(QStringLiteral("logout"), QJsonObject());
    } catch (...) {
        serverFailed = true;
    }
    if (!self)
        co_return;
    if (serverFailed)
        setNotice(QStringLiteral("服务器退出失败，本机登录已清除"));

    m_retryGeneration = QUuid();
    m_pollGeneration = QUuid();
    if (m_retry)
        m_retry->stop();
    if (m_poll)
        m_poll->stop();
    m_relay->disconnect();
    m_relay->setPreview(false);
    // The cookie is forgotten at once; the keychain item goes when the keyring answers. A
    // keyring that prompts or stalls must not hold the signed-in window (a failed removal is
    // ignored, as every credential deletion is).
    m_relay->forgetCredential();
    dropSessionState();
    setAccount(QString());
    setCreating(false);
    setBusy(false);
    Q_EMIT loggedOut();
}

void Store::closeSessionLocally()
{
    m_session = QUuid::createUuid();
    m_conversation->preloads().clear();
    saveDraft();
    const QList<Device> listed = m_devices;
    for (const Device &record : listed)
        lockAccess(record.id, false);
    // A device that left the list while unlocked was never locked; its draft key and grant must
    // not outlive the session either.
    m_draftRepository->clearKeys();
    m_access->dropGrants();
    Q_EMIT contentAccessEnded();
    saveDraft();
    m_drafts->unload();
    setShareFileURL(std::nullopt);
}

void Store::dropSessionState()
{
    setAuthenticated(false);
    setConnected(false);
    setReconnecting(false);
    setDeviceID(std::nullopt);
    setThreadID(std::nullopt);
    m_conversation->setSnapshot(std::nullopt);
    setThreadList({}, m_hasMore);
    setDevices({});
    m_catalogue.clear();
    Q_EMIT catalogsChanged();
    m_conversation->cache().clear();
    m_jobs->clear();
    m_historySearch->clearRows();
    // With no draft loaded any more, emptying the composer removes nothing from disk.
    m_drafts->forgetAll();
    setDraft(QString());
    setAttachments({});
    renewSelection();
    setQuestionPending({});
    m_historySearch->invalidate();
}

// ---- Expiry and reconnect ---------------------------------------------------------------------

void Store::expireSession()
{
    closeSessionLocally();
    m_relay->disconnect();
    dropSessionState();
    setNotice(QStringLiteral("登录已过期，请重新登录"));
}

void Store::reconnect()
{
    m_conversation->preloads().clear();
    prepareForReconnect();
    setConnected(false);
    setReconnecting(m_authenticated);
    m_metadata->unready();
    if (!m_authenticated)
        return;
    if (!m_retry)
        m_retry = singleShotTimer(this, [this] { reconnectAttempt(); });
    m_retryGeneration = QUuid::createUuid();
    m_retry->start(durations::scaled(retryInterval));
}

QCoro::Task<> Store::reconnectAttempt()
{
    const QPointer<Store> self(this);
    const QUuid generation = m_retryGeneration;
    if (!m_authenticated || generation.isNull())
        co_return;
    bool ok = false;
    try {
        co_await m_relay->api(QStringLiteral("me"));
        ok = true;
    } catch (...) {
    }
    // A device list, logout or a newer drop meanwhile has taken this attempt's place.
    if (!self || m_retryGeneration != generation || !m_authenticated)
        co_return;
    m_retryGeneration = QUuid();
    if (ok)
        m_relay->connect();
    else
        reconnect();
}
