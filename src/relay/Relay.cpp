#include "relay/Relay.h"

#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Diagnostics.h"
#include "relay/KeychainCause.h"
#include "relay/NoCookieJar.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <qt6keychain/keychain.h>

#include <unistd.h>

namespace relaydetail {

// The outcome of one request, shared by everyone waiting for it. Waiters resume from the
// event loop (QCoro connects queued), never inside the code that settles the outcome.
class Outcome : public QObject
{
    Q_OBJECT

public:
    bool settled = false;
    QJsonObject value;
    std::exception_ptr error;

    void succeed(QJsonObject result)
    {
        if (settled)
            return;
        settled = true;
        value = std::move(result);
        Q_EMIT done();
    }
    void fail(std::exception_ptr failure)
    {
        if (settled)
            return;
        settled = true;
        error = std::move(failure);
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

// Lives on the channel thread and owns the sockets there: the WebSocket's reading, framing,
// UTF-8 decoding and the JSON parse of every message happen on that one thread, in arrival
// order. It touches no relay state; it reports to the relay with queued calls only.
class Wire : public QObject
{
public:
    explicit Wire(Relay *relay) : m_relay(relay) {}

    void open(quint64 link, const QNetworkRequest &handshake, qint64 maxMessage)
    {
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setMaxAllowedIncomingMessageSize(quint64(maxMessage));
        socket->setMaxAllowedIncomingFrameSize(quint64(maxMessage));
        m_sockets.insert(link, socket);
        QObject::connect(socket, &QWebSocket::connected, this,
                         [this, link] { post([link](Relay &relay) { relay.linkConnected(link); }); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, link](const QString &text) { parse(link, text.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, link](const QByteArray &bytes) { parse(link, bytes); });
        const auto lost = [this, link] { post([link](Relay &relay) { relay.linkFailed(link); }); };
        QObject::connect(socket, &QWebSocket::disconnected, this, lost);
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
        QObject::connect(socket, &QWebSocket::pong, this, [this, link](quint64, const QByteArray &payload) {
            post([link, payload](Relay &relay) { relay.pongArrived(link, payload); });
        });
        socket->open(handshake);
    }

    void send(quint64 link, const QString &id, const QByteArray &text)
    {
        QWebSocket *socket = m_sockets.value(link);
        if (!socket)
            return; // already closed; the relay failed the request then
        if (socket->sendTextMessage(QString::fromUtf8(text)) < text.size()) {
            const QString reason =
                socket->errorString().isEmpty() ? QStringLiteral("发送失败") : socket->errorString();
            post([id, reason](Relay &relay) { relay.sendFailed(id, reason); });
        }
    }

    void ping(quint64 link, const QByteArray &payload)
    {
        if (QWebSocket *socket = m_sockets.value(link))
            socket->ping(payload);
    }

    void close(quint64 link)
    {
        if (QWebSocket *socket = m_sockets.take(link)) {
            socket->disconnect(this);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    }

    void closeAll()
    {
        const auto sockets = std::exchange(m_sockets, {});
        for (QWebSocket *socket : sockets) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }

private:
    void parse(quint64 link, const QByteArray &data)
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &error);
        bool failed = false;
        std::optional<QJsonObject> packet;
        if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray()))
            failed = true;
        else if (document.isObject())
            packet = document.object();
        post([link, failed, packet = std::move(packet)](Relay &relay) mutable {
            relay.handlePacket(link, failed, std::move(packet));
        });
    }

    template <typename F> void post(F &&call)
    {
        Relay *relay = m_relay;
        QMetaObject::invokeMethod(
            relay, [relay, call = std::forward<F>(call)]() mutable { call(*relay); }, Qt::QueuedConnection);
    }

    Relay *m_relay; // outlives this thread's work: the relay stops the thread before it dies
    QHash<quint64, QWebSocket *> m_sockets;
};

} // namespace relaydetail

using relaydetail::Outcome;
using relaydetail::Wire;
using namespace std::chrono_literals;

namespace {

constexpr qint64 maxMessageBytes = 16 * 1024 * 1024; // conversation states and file contents
constexpr qint64 maxPublicFileBytes = 20 * 1024 * 1024;
constexpr auto heartbeatInterval = 20s;
constexpr auto pongDeadline = 10s;
constexpr auto requestLimit = 60s;

const QString keychainService = QStringLiteral("top.plevo.orvane.macos");
const QString keychainAccount = QStringLiteral("session");

const QStringList apiNames{QStringLiteral("themes/access"),
                           QStringLiteral("themes/delete"),
                           QStringLiteral("themes/upload"),
                           QStringLiteral("security"),
                           QStringLiteral("me"),
                           QStringLiteral("login"),
                           QStringLiteral("register"),
                           QStringLiteral("logout"),
                           QStringLiteral("pair"),
                           QStringLiteral("shares"),
                           QStringLiteral("revoke"),
                           QStringLiteral("knowledge"),
                           QStringLiteral("knowledge/save"),
                           QStringLiteral("knowledge/device"),
                           QStringLiteral("knowledge/versions")};
const QStringList pinActions{QStringLiteral("pinChallenge"), QStringLiteral("pinUnlock"),
                             QStringLiteral("pinLock"), QStringLiteral("pinResume")};
const QStringList coalescedActions{QStringLiteral("list"), QStringLiteral("subscribe"),
                                   QStringLiteral("models"), QStringLiteral("projects")};

const QString msgPinRequired = QStringLiteral("请先输入这台电脑的 4 位 PIN 解锁");
const QString msgNotConnected = QStringLiteral("尚未连接服务器");
const QString msgTimeout = QStringLiteral("响应超时；请核对原会话，操作不会自动重发");
const QString msgDisconnected = QStringLiteral("连接断开，操作结果请核对原会话；不会自动重发");
const QString msgPreview = QStringLiteral("本地界面预览未连接服务器，此操作不可用");
const QString msgAccessLocked = QStringLiteral("访问已锁定，操作结果请在电脑核对");
const QString msgBadPublicPath = QStringLiteral("主题地址无效");
const QString msgPublicFailed = QStringLiteral("主题暂时无法加载，请重试或选择本地精选");
const QString msgBadPackagePath = QStringLiteral("安装包地址无效");
const QString msgPackageFailed = QStringLiteral("安装包下载失败");
const QString msgPackageTooLarge = QStringLiteral("安装包大小超出预期");

// Keychain outcomes as fixed numbers, in the style of the platform codes users may report.
int keychainStatus(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return 0;
    case QKeychain::EntryNotFound:
        return -25300;
    case QKeychain::CouldNotDeleteEntry:
        return -25244;
    case QKeychain::AccessDeniedByUser:
        return -128;
    case QKeychain::AccessDenied:
        return -25293;
    case QKeychain::NoBackendAvailable:
        return -25291;
    case QKeychain::NotImplemented:
        return -4;
    case QKeychain::OtherError:
        break;
    }
    return -26276;
}

// What stands in the parentheses of a keychain failure: the cause when it is one a user can act
// on, else the status number.
QString keychainFailure(QKeychain::Error error, const QString &text)
{
    const QString cause = keychain::cause(int(error), text);
    return cause.isEmpty() ? QString::number(keychainStatus(error)) : cause;
}

// A cookie value fit for a header line: printable ASCII without separators.
bool usableCookie(const QString &value)
{
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || c == QLatin1Char(';') || c == QLatin1Char(',') ||
            c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// The path with every percent-escape decoded has no "." or ".." segment and no backslash, so
// whatever normalisation the server applies, the request stays inside `prefix`.
bool staysUnder(const QString &path, const QString &prefix)
{
    if (!path.startsWith(prefix))
        return false;
    QString decoded = path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    for (int round = 0; round < 4; ++round) { // double encoding ("%252e") decodes further
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded)
            break;
        decoded = next;
    }
    if (decoded.contains(QLatin1Char('\\')) || decoded.contains(QChar(0)))
        return false;
    const QStringList segments = decoded.split(QLatin1Char('/'));
    for (const QString &segment : segments)
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return QDir::cleanPath(decoded).startsWith(prefix.chopped(1));
}

QUrl withPath(const QUrl &origin, const QString &relative)
{
    QUrl url = origin;
    QString path = origin.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + relative);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// A private 0700 folder for files the process hands to its user.
QString privateTemporaryRoot()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString root = base.isEmpty() ? QDir::tempPath() + QStringLiteral("/orvane-%1").arg(getuid())
                                        : base + QStringLiteral("/orvane");
    QDir().mkpath(root);
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfo info(root);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != getuid() ||
        (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)))
        throw PlatformError(QStringLiteral("无法创建私有临时目录"));
    return root;
}

// Runs one of the owner's handlers. One that throws must not take the channel, or the program,
// down with it: the exception would otherwise leave through the event loop. Handlers report
// their own failures; this only keeps the channel going.
template <typename Call> void shielded(const Call &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        qWarning("Relay: a handler failed: %s", error.what());
    } catch (...) {
        qWarning("Relay: a handler failed");
    }
}

QCoro::Task<void> settledOf(std::shared_ptr<Outcome> outcome)
{
    if (!outcome->settled)
        co_await qCoro(outcome.get(), &Outcome::done);
}

QJsonObject valueOf(const std::shared_ptr<Outcome> &outcome)
{
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return outcome->value;
}

} // namespace

Relay::Relay(QUrl origin, bool testing, std::optional<bool> persistCredentials, QObject *parent)
    : QObject(parent), m_origin(std::move(origin)), m_persistent(persistCredentials.value_or(!testing))
{
    const bool secure = m_origin.scheme() == QLatin1String("https") && !m_origin.host().isEmpty();
    const bool local = testing && m_origin.host() == QLatin1String("127.0.0.1");
    if (!secure && !local)
        qFatal("Relay: the service origin must be https");

    m_heartbeat = new QTimer(this);
    QObject::connect(m_heartbeat, &QTimer::timeout, this, [this] {
        if (m_link)
            checkConnection();
    });
    m_pingDeadline = new QTimer(this);
    m_pingDeadline->setSingleShot(true);
    QObject::connect(m_pingDeadline, &QTimer::timeout, this, [this] {
        if (m_link && m_pingId) {
            disconnect();
            if (const auto handler = onDisconnect)
                shielded(handler);
        }
    });
    m_handshakeLimit = new QTimer(this);
    m_handshakeLimit->setSingleShot(true);
    QObject::connect(m_handshakeLimit, &QTimer::timeout, this, [this] {
        if (m_link && !m_linkConnected)
            linkFailed(*m_link);
    });

    m_channelThread = new QThread(this);
    m_channelThread->setObjectName(QStringLiteral("RelayChannel"));
    m_wire = new Wire(this);
    m_wire->moveToThread(m_channelThread);
    QObject::connect(m_channelThread, &QThread::finished, m_wire, &QObject::deleteLater);
    m_channelThread->start();
}

Relay::~Relay()
{
    // Close the sockets on their own thread and stop it before anything else, so nothing is
    // posted to a half-destroyed relay.
    const QPointer<Wire> wire = m_wire;
    QMetaObject::invokeMethod(
        m_wire, [wire = m_wire] { wire->closeAll(); }, Qt::BlockingQueuedConnection);
    m_channelThread->quit();
    m_channelThread->wait();
    // The thread deletes the wire as it finishes, but only while the application still delivers
    // events: a relay destroyed with the application object (a child of it) deletes the wire
    // itself, now that its thread has stopped.
    delete wire.data();
    // Waiting callers learn that the channel is gone; they resume later from the event loop.
    const auto pending = std::exchange(m_pending, {});
    for (const Pending &entry : pending)
        entry.outcome->fail(std::make_exception_ptr(RelayError(msgDisconnected)));
    // So do callers awaiting an HTTP reply, which the network manager destroys unfinished.
    const auto waits = std::exchange(m_replyWaits, {});
    for (const std::weak_ptr<Outcome> &wait : waits)
        if (const std::shared_ptr<Outcome> outcome = wait.lock())
            outcome->fail(std::make_exception_ptr(RelayError(msgDisconnected)));
}

std::chrono::milliseconds Relay::timeout(const QString &action)
{
    static const QStringList management{QStringLiteral("archive"), QStringLiteral("unarchive"),
                                        QStringLiteral("rename"),  QStringLiteral("pin"),
                                        QStringLiteral("read"),    QStringLiteral("section")};
    if (management.contains(action))
        return 910s;
    if (action == QLatin1String("create"))
        return 660s;
    if (action == QLatin1String("open"))
        return 80s;
    return 35s;
}

bool Relay::isConnected() const
{
    return m_link && m_linkConnected;
}

// ---- command channel ----------------------------------------------------------------------

void Relay::connect()
{
    disconnect();

    QUrl url = withPath(m_origin, QStringLiteral("browser"));
    url.setScheme(m_origin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QNetworkRequest handshake(url);
    handshake.setRawHeader("Origin", m_origin.toString(QUrl::FullyEncoded).toUtf8());
    if (m_cookie && usableCookie(*m_cookie))
        handshake.setRawHeader("Cookie", "session=" + m_cookie->toUtf8());

    const quint64 link = ++m_generation;
    m_link = link;
    m_linkConnected = false;
    QMetaObject::invokeMethod(
        m_wire, [wire = m_wire, link, handshake] { wire->open(link, handshake, maxMessageBytes); },
        Qt::QueuedConnection);
    m_handshakeLimit->start(durations::scaled(requestLimit));
    m_heartbeat->start(durations::scaled(heartbeatInterval));
}

void Relay::disconnect()
{
    allowedDevices.clear();
    m_securityEpoch = QUuid::createUuid();
    const std::optional<quint64> old = std::exchange(m_link, std::nullopt);
    m_linkConnected = false;
    ++m_generation; // whatever the old socket still reports is dropped
    m_heartbeat->stop();
    m_pingDeadline->stop();
    m_handshakeLimit->stop();
    m_pingId.reset();
    m_pingWaitsForHandshake = false;
    m_outbox.clear();
    if (old)
        QMetaObject::invokeMethod(
            m_wire, [wire = m_wire, link = *old] { wire->close(link); }, Qt::QueuedConnection);
    m_reads.clear();
    const QStringList ids = m_pending.keys();
    for (const QString &id : ids)
        fail(id, std::make_exception_ptr(RelayError(msgDisconnected)));
}

void Relay::linkConnected(quint64 link)
{
    if (m_link != link)
        return;
    m_linkConnected = true;
    m_handshakeLimit->stop();
    flushOutbox();
    if (m_pingWaitsForHandshake)
        sendPing();
}

void Relay::sendFailed(const QString &id, const QString &reason)
{
    fail(id, std::make_exception_ptr(PlatformError(reason)));
}

QCoro::Task<QJsonObject> Relay::command(QString action, QJsonObject fields, Progress onProgress)
{
    if (m_preview)
        throw RelayError(msgPreview);
    if (!pinActions.contains(action)) {
        const QJsonValue device = fields.value(QStringLiteral("deviceId"));
        if (device.isString() && !allowedDevices.contains(device.toString()))
            throw RelayError(msgPinRequired);
    }
    if (onProgress || !coalescedActions.contains(action))
        co_return co_await performCommand(std::move(action), std::move(fields), std::move(onProgress));

    const QString key = action + QLatin1Char(':') + QString::fromUtf8(json::canonical(fields));
    if (const auto it = m_reads.constFind(key); it != m_reads.constEnd()) {
        const auto shared = it->outcome;
        co_await settledOf(shared);
        co_return valueOf(shared);
    }

    const QUuid entry = QUuid::createUuid();
    const auto shared = std::make_shared<Outcome>();
    m_reads.insert(key, {entry, shared});
    QPointer<Relay> self(this);
    try {
        QJsonObject result = co_await performCommand(std::move(action), std::move(fields), {});
        shared->succeed(result);
    } catch (...) {
        shared->fail(std::current_exception());
    }
    if (self) {
        const auto it = self->m_reads.constFind(key);
        if (it != self->m_reads.constEnd() && it->entry == entry)
            self->m_reads.erase(it);
    }
    co_return valueOf(shared);
}

QCoro::Task<QJsonObject> Relay::performCommand(QString action, QJsonObject fields, Progress onProgress)
{
    if (!m_link)
        throw RelayError(msgNotConnected);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("action"), action);
    const QByteArray text = QJsonDocument(fields).toJson(QJsonDocument::Compact);

    auto outcome = std::make_shared<Outcome>();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const quint64 link = *m_link;
    QObject::connect(timer, &QTimer::timeout, this, [this, id, link] {
        if (!m_pending.contains(id))
            return;
        fail(id, std::make_exception_ptr(RelayError(msgTimeout)));
        // A silent relay may be a dead connection; the ping turns that into a disconnect.
        if (m_link == link)
            checkConnection();
    });
    m_pending.insert(id, Pending{action, outcome, timer, std::move(onProgress)});
    timer->start(durations::scaled(timeout(action)));
    transmit(id, text);

    co_await settledOf(outcome);
    co_return valueOf(outcome);
}

void Relay::transmit(const QString &id, const QByteArray &text)
{
    if (!isConnected()) {
        // The handshake is still running; the text goes out as soon as it completes.
        m_outbox.append({id, text});
        return;
    }
    QMetaObject::invokeMethod(
        m_wire, [wire = m_wire, link = *m_link, id, text] { wire->send(link, id, text); },
        Qt::QueuedConnection);
}

void Relay::flushOutbox()
{
    const auto waiting = std::exchange(m_outbox, {});
    for (const auto &[id, text] : waiting)
        if (m_pending.contains(id))
            transmit(id, text);
}

void Relay::finish(const QString &id, const QJsonObject &result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending entry = std::move(*it);
    m_pending.erase(it);
    entry.timer->stop();
    entry.timer->deleteLater();
    entry.outcome->succeed(result);
}

void Relay::fail(const QString &id, std::exception_ptr error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending entry = std::move(*it);
    m_pending.erase(it);
    entry.timer->stop();
    entry.timer->deleteLater();
    entry.outcome->fail(std::move(error));
}

void Relay::invalidateAccess(const QString &deviceId)
{
    allowedDevices.remove(deviceId);
    m_securityEpoch = QUuid::createUuid();
    static const QStringList survivors{QStringLiteral("pinChallenge"), QStringLiteral("pinUnlock"),
                                       QStringLiteral("pinLock")};
    const QStringList ids = m_pending.keys();
    for (const QString &id : ids) {
        if (!survivors.contains(m_pending.value(id).action))
            fail(id, std::make_exception_ptr(RelayError(msgAccessLocked)));
    }
}

void Relay::handlePacket(quint64 link, bool failed, std::optional<QJsonObject> packet)
{
    if (m_link != link)
        return;
    if (failed) {
        linkFailed(link);
        return;
    }
    if (!packet)
        return; // a JSON array carries nothing for us

    const QString id = json::string(*packet, QStringLiteral("id"));
    const QString type = json::string(*packet, QStringLiteral("type"));
    if (type == QLatin1String("result")) {
        const QJsonValue error = packet->value(QStringLiteral("error"));
        if (error.isString())
            fail(id, std::make_exception_ptr(RelayError(error.toString())));
        else
            finish(id, json::object(*packet, QStringLiteral("result")));
    } else if (type == QLatin1String("progress")) {
        const auto it = m_pending.constFind(id);
        if (it != m_pending.constEnd() && it->progress) {
            const Progress progress = it->progress; // the closure may end the request
            shielded([&] { progress(*packet); });
        }
    } else if (const auto handler = onEvent) {
        shielded([&] { handler(*packet); });
    }
    // Tearing down a packet of many megabytes takes longer than a frame; when nobody kept
    // it, let the decoder thread pay for that.
    QMetaObject::invokeMethod(
        m_wire, [released = std::move(*packet)]() mutable { released = QJsonObject(); },
        Qt::QueuedConnection);
}

void Relay::linkFailed(quint64 link)
{
    if (m_link != link)
        return;
    if (m_pingId) {
        // The ping in flight will never be answered: record it like a failed pong.
        Diagnostics::shared().record(m_origin, QStringLiteral("connect"), QStringLiteral("failure"),
                                     QStringLiteral("NETWORK"), 0);
    }
    disconnect();
    if (const auto handler = onDisconnect)
        shielded(handler);
}

void Relay::checkConnection()
{
    if (!m_link || m_pingId)
        return;
    m_pingId = QUuid::createUuid();
    m_pingDeadline->start(durations::scaled(pongDeadline));
    if (isConnected())
        sendPing();
    else
        m_pingWaitsForHandshake = true;
}

void Relay::sendPing()
{
    m_pingWaitsForHandshake = false;
    if (m_link && m_pingId) {
        QMetaObject::invokeMethod(
            m_wire,
            [wire = m_wire, link = *m_link, payload = m_pingId->toRfc4122()] { wire->ping(link, payload); },
            Qt::QueuedConnection);
        Q_EMIT pingSent();
    }
}

void Relay::pongArrived(quint64 link, const QByteArray &payload)
{
    if (m_link != link || !m_pingId || payload != m_pingId->toRfc4122())
        return;
    m_pingDeadline->stop();
    m_pingId.reset();
    Diagnostics::shared().record(m_origin, QStringLiteral("connect"), QStringLiteral("success"),
                                 QStringLiteral("NONE"), 0);
}

// ---- HTTP ---------------------------------------------------------------------------------

QNetworkAccessManager *Relay::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setCookieJar(new NoCookieJar(m_network));
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->setCache(nullptr);
    }
    return m_network;
}

QCoro::Task<void> Relay::finished(QNetworkReply *reply)
{
    if (reply->isFinished())
        co_return;
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(reply, &QNetworkReply::finished, outcome.get(),
                     [waiting = outcome.get()] { waiting->succeed({}); });
    std::erase_if(m_replyWaits, [](const std::weak_ptr<Outcome> &wait) { return wait.expired(); });
    m_replyWaits.push_back(outcome);
    const QPointer<QNetworkReply> held(reply);
    co_await settledOf(outcome);
    valueOf(outcome);
    if (!held)
        throw RelayError(msgDisconnected);
}

QNetworkRequest Relay::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(durations::scaledMs(requestLimit));
    return request;
}

QCoro::Task<QJsonObject> Relay::api(QString name, std::optional<QJsonObject> body)
{
    if (m_preview)
        throw RelayError(msgPreview);
    if (!apiNames.contains(name))
        throw RelayError(QStringLiteral("接口不支持"));
    const QUuid epoch = m_securityEpoch;
    QNetworkRequest request = this->request(withPath(m_origin, QStringLiteral("api/") + name));
    request.setRawHeader("Origin", m_origin.toString(QUrl::FullyEncoded).toUtf8());
    if (m_cookie && usableCookie(*m_cookie))
        request.setRawHeader("Cookie", "session=" + m_cookie->toUtf8());

    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = nullptr;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = network()->post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = network()->get(request);
    }
    // The network manager deletes a reply it still holds when the relay goes first.
    const auto owner = qScopeGuard([held = QPointer<QNetworkReply>(reply)] {
        if (held)
            held->deleteLater();
    });
    QPointer<Relay> self(this);
    co_await finished(reply);
    if (!self)
        throw RelayError(msgDisconnected);

    const qint64 elapsed = clock.elapsed();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        Diagnostics::shared().record(m_origin, QStringLiteral("request"), QStringLiteral("failure"),
                                     QStringLiteral("NETWORK"), elapsed);
        throw PlatformError(reply->errorString());
    }
    const int status = statusAttribute.toInt();
    Diagnostics::shared().record(m_origin, QStringLiteral("request"),
                                 status == 200 ? QStringLiteral("success") : QStringLiteral("failure"),
                                 status == 200 ? QStringLiteral("NONE") : QStringLiteral("DENIED"), elapsed);
    if (name.startsWith(QLatin1String("knowledge")) && m_securityEpoch != epoch)
        throw RelayError(QStringLiteral("资料访问已锁定"));

    if (status == 401 && m_cookie) {
        if (m_persistent) {
            co_await deleteCredential();
            if (!self)
                throw RelayError(msgDisconnected);
        }
        m_cookie.reset();
        if (name != QLatin1String("login") && name != QLatin1String("register") && onUnauthorized) {
            const auto handler = onUnauthorized;
            handler();
            if (!self)
                throw RelayError(msgDisconnected);
        }
    }

    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    if (status != 200) {
        const QString error = json::string(object, QStringLiteral("error"));
        throw RelayError(error.isEmpty() ? QStringLiteral("请求失败（%1）").arg(status) : error);
    }
    if (reply->hasRawHeader("Set-Cookie")) {
        const auto cookies = QNetworkCookie::parseCookies(reply->rawHeader("Set-Cookie"));
        for (const QNetworkCookie &cookie : cookies) {
            if (cookie.name() != "session")
                continue;
            co_await store(QString::fromUtf8(cookie.value()));
            if (!self)
                throw RelayError(msgDisconnected);
            break;
        }
    }
    if (name == QLatin1String("logout")) {
        // The session is over once the server said so; the keychain item is removed when the
        // keyring answers, which a prompt or a stalled keyring may delay for long.
        m_cookie.reset();
        if (m_persistent)
            deleteCredential();
    }
    co_return object;
}

QString Relay::privateTemporaryRoot()
{
    return ::privateTemporaryRoot();
}

bool Relay::publicPathAllowed(const QString &path)
{
    return path == QLatin1String("/clients.json") || staysUnder(path, QStringLiteral("/themes/"));
}

bool Relay::packagePathAllowed(const QString &path)
{
    return !path.contains(QLatin1String("..")) && staysUnder(path, QStringLiteral("/updates/orvaneai/"));
}

QUrl Relay::resolve(const QString &path, bool allowed, const QString &invalid) const
{
    const QUrl relative(path, QUrl::StrictMode);
    if (!allowed || !relative.isValid())
        throw RelayError(invalid);
    const QUrl url = m_origin.resolved(relative);
    if (!url.isValid() || url.scheme() != m_origin.scheme() || url.host() != m_origin.host() ||
        url.port() != m_origin.port())
        throw RelayError(invalid);
    return url;
}

QCoro::Task<QByteArray> Relay::publicData(QString path)
{
    if (m_preview)
        throw RelayError(msgPreview);
    const QUrl url = resolve(path, publicPathAllowed(path), msgBadPublicPath);

    QNetworkReply *reply = network()->get(request(url));
    // The network manager deletes a reply it still holds when the relay goes first.
    const auto owner = qScopeGuard([held = QPointer<QNetworkReply>(reply)] {
        if (held)
            held->deleteLater();
    });
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > maxPublicFileBytes && !*tooLarge) {
                             *tooLarge = true; // no need to fetch the rest of a file that will be refused
                             reply->abort();
                         }
                     });
    co_await finished(reply);
    if (*tooLarge)
        throw RelayError(msgPublicFailed);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlatformError(reply->errorString());
    const QByteArray data = reply->readAll();
    if (status.toInt() != 200 || data.size() > maxPublicFileBytes)
        throw RelayError(msgPublicFailed);
    co_return data;
}

QCoro::Task<QString> Relay::downloadPackage(QString path, PackageProgress onProgress, qint64 maxBytes)
{
    if (m_preview)
        throw RelayError(msgPreview);
    const QUrl url = resolve(path, packagePathAllowed(path), msgBadPackagePath);

    auto file = std::make_shared<QTemporaryFile>(Relay::privateTemporaryRoot() + QStringLiteral("/package-XXXXXX"));
    file->setAutoRemove(true);
    if (!file->open())
        throw PlatformError(file->errorString());
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkReply *reply = network()->get(request(url));
    // The network manager deletes a reply it still holds when the relay goes first.
    const auto owner = qScopeGuard([held = QPointer<QNetworkReply>(reply)] {
        if (held)
            held->deleteLater();
    });
    auto writeFailed = std::make_shared<QString>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, file, writeFailed, tooLarge, maxBytes] {
        if (!writeFailed->isEmpty() || *tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        if (maxBytes >= 0 && file->size() + chunk.size() > maxBytes) {
            *tooLarge = true;   // the rest of a file that will be refused is not worth fetching
            reply->abort();
        } else if (file->write(chunk) != chunk.size()) {
            *writeFailed = file->errorString();
            reply->abort();
        }
    });
    if (onProgress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onProgress);
    co_await finished(reply);
    if (!writeFailed->isEmpty())
        throw PlatformError(*writeFailed);
    if (*tooLarge)
        throw RelayError(msgPackageTooLarge);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlatformError(reply->errorString());
    if (status.toInt() != 200)
        throw RelayError(msgPackageFailed);
    const QByteArray rest = reply->readAll();
    if (maxBytes >= 0 && file->size() + rest.size() > maxBytes)
        throw RelayError(msgPackageTooLarge);
    if (file->write(rest) != rest.size() || !file->flush())
        throw PlatformError(file->errorString());
    file->setAutoRemove(false);
    const QString local = file->fileName();
    file->close();
    co_return local;
}

// ---- session credential -------------------------------------------------------------------

QCoro::Task<void> Relay::restoreCredential()
{
    if (!m_persistent)
        co_return;
    auto job = std::unique_ptr<QKeychain::ReadPasswordJob, void (*)(QObject *)>(
        new QKeychain::ReadPasswordJob(keychainService), [](QObject *o) { o->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(keychainAccount);
    QPointer<Relay> self(this);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (!self)
        co_return;
    if (job->error() == QKeychain::EntryNotFound)
        throw RelayError(QStringLiteral("请登录岚驿 AI 账号"));
    const auto unusable = [](const QString &status) {
        return RelayError(QStringLiteral("暂时无法恢复登录，请使用已保存的账号重新登录（%1）").arg(status));
    };
    if (job->error() != QKeychain::NoError)
        throw unusable(keychainFailure(job->error(), job->errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString value = utf8.decode(job->binaryData());
    if (utf8.hasError() || !usableCookie(value))
        throw unusable(QStringLiteral("0"));
    m_cookie = value;
}

QCoro::Task<void> Relay::store(std::optional<QString> value)
{
    const bool empty = !value || value->isEmpty();
    if (!m_persistent) {
        m_cookie = empty ? std::nullopt : value;
        co_return;
    }
    if (empty) {
        // The deletion's result is ignored, so nothing waits for it: a keyring that prompts or
        // stalls must not hold the caller (a logout clears the cookie this way).
        m_cookie.reset();
        deleteCredential();
        co_return;
    }
    auto job = std::unique_ptr<QKeychain::WritePasswordJob, void (*)(QObject *)>(
        new QKeychain::WritePasswordJob(keychainService), [](QObject *o) { o->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(keychainAccount);
    job->setBinaryData(value->toUtf8());
    QPointer<Relay> self(this);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (job->error() != QKeychain::NoError)
        throw RelayError(
            QStringLiteral("无法在钥匙串保存登录状态（%1）").arg(keychainFailure(job->error(), job->errorString())));
    if (self)
        m_cookie = value;
}

QCoro::Task<void> Relay::deleteCredential()
{
    auto job = std::unique_ptr<QKeychain::DeletePasswordJob, void (*)(QObject *)>(
        new QKeychain::DeletePasswordJob(keychainService), [](QObject *o) { o->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(keychainAccount);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished); // a failed deletion changes nothing for the caller
}

QCoro::Task<void> Relay::forgetCredential()
{
    m_cookie.reset();
    if (!m_persistent)
        co_return;
    try {
        co_await deleteCredential();
    } catch (...) {
        // a keychain that cannot delete leaves an item the next restore reports as unusable
    }
}

#include "Relay.moc"
