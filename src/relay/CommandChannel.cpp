/*
 * Carries commands and events over one WebSocket that is read and parsed on a thread of its own. A
 * command gets an id, waits in m_pending with a timer, and goes to the Wire, or to m_outbox while
 * the handshake runs. A result, error, timeout or close takes it out of m_pending and settles its
 * outcome. Packets, pongs and link changes come back as queued calls with a link number, and those
 * that don't match the current m_link are dropped. Unanswered pings turn a silent connection into
 * a disconnect.
 */
#include "relay/CommandChannel.h"

#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Diagnostics.h"
#include "relay/RelayTexts.h"
#include "relay/RequestOutcome.h"
#include "relay/ServiceOrigin.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

namespace relaydetail {

// Lives on the channel thread and owns the sockets there: the WebSocket's reading, framing,
// UTF-8 decoding and the JSON parse of every message happen on that one thread, in arrival
// order. It touches no channel state; it reports to the channel with queued calls only.
class Wire : public QObject
{
public:
    explicit Wire(CommandChannel *channel) : m_channel(channel) {}

    void open(quint64 link, const QNetworkRequest &handshake, qint64 maxMessage)
    {
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setMaxAllowedIncomingMessageSize(quint64(maxMessage));
        // A message may arrive as one single frame, so the frame limit must be as high as the
        // message limit.
        socket->setMaxAllowedIncomingFrameSize(quint64(maxMessage));
        m_sockets.insert(link, socket);
        QObject::connect(socket, &QWebSocket::connected, this, [this, link] {
            post([link](CommandChannel &channel) { channel.linkConnected(link); });
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, link](const QString &text) { parse(link, text.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, link](const QByteArray &bytes) { parse(link, bytes); });
        // One loss can raise both signals. The first report to arrive clears m_link in the
        // channel, so the second no longer matches and is ignored.
        const auto lost = [this, link] {
            post([link](CommandChannel &channel) { channel.linkFailed(link); });
        };
        QObject::connect(socket, &QWebSocket::disconnected, this, lost);
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
        QObject::connect(socket, &QWebSocket::pong, this, [this, link](quint64, const QByteArray &payload) {
            post([link, payload](CommandChannel &channel) { channel.pongArrived(link, payload); });
        });
        socket->open(handshake);
    }

    void send(quint64 link, const QString &id, const QByteArray &text)
    {
        QWebSocket *socket = m_sockets.value(link);
        if (!socket)
            return; // already closed; the channel failed the request then
        // Fewer bytes sent than the UTF-8 text has means it didn't go out whole. The request then
        // fails at once with the socket's reason, or a general text if there is none, instead of
        // waiting for its timer.
        if (socket->sendTextMessage(QString::fromUtf8(text)) < text.size()) {
            const QString reason =
                socket->errorString().isEmpty() ? QStringLiteral("发送失败") : socket->errorString();
            post([id, reason](CommandChannel &channel) { channel.sendFailed(id, reason); });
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
            // Without this, the close asked for by the channel would be reported back to it as a
            // lost link.
            socket->disconnect(this);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    }

    // Runs while the channel's destructor waits, just before this thread's event loop is told to
    // quit. So it aborts without a closing handshake and deletes the sockets directly rather than
    // with deleteLater().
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
    // Sorts a message into three cases: an object fills `packet`, an array leaves it empty without
    // failing, and anything else sets `failed`. So "[1]" is ignored by the channel, while a
    // truncated "{" ends the link.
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
        post([link, failed, packet = std::move(packet)](CommandChannel &channel) mutable {
            channel.handlePacket(link, failed, std::move(packet));
        });
    }

    // Runs `call` on the channel's thread from its event loop. The closures are mutable so that a
    // large packet can be moved along instead of copied.
    template <typename F> void post(F &&call)
    {
        CommandChannel *channel = m_channel;
        QMetaObject::invokeMethod(
            channel, [channel, call = std::forward<F>(call)]() mutable { call(*channel); },
            Qt::QueuedConnection);
    }

    CommandChannel *m_channel; // outlives this thread's work: the channel stops the thread before it dies
    QHash<quint64, QWebSocket *> m_sockets;
};

} // namespace relaydetail

using relaydetail::Wire;
using namespace std::chrono_literals;

namespace {

constexpr qint64 maxMessageBytes = 16 * 1024 * 1024; // conversation states and file contents
constexpr auto heartbeatInterval = 20s;
// On a connected link, before scaling, a silent loss shows after about 30 seconds at most: up to
// 20 until the next heartbeat and 10 more without a pong.
constexpr auto pongDeadline = 10s;
constexpr auto handshakeLimit = 60s;

// Actions whose equal requests, running at the same time, share one request; see mergeKey().
const QStringList mergedActions{QStringLiteral("list"), QStringLiteral("subscribe"), QStringLiteral("models"),
                                QStringLiteral("projects")};

// The timeout only fails the waiting request; nothing sends it a second time, as the text says.
const QString msgTimeout = QStringLiteral("响应超时；请核对原会话，操作不会自动重发");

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

} // namespace

CommandChannel::CommandChannel(QUrl origin, QObject *parent) : QObject(parent), m_origin(std::move(origin))
{
    m_heartbeat = new QTimer(this);
    QObject::connect(m_heartbeat, &QTimer::timeout, this, [this] {
        if (m_link)
            checkConnection();
    });
    m_pingDeadline = new QTimer(this);
    m_pingDeadline->setSingleShot(true);
    QObject::connect(m_pingDeadline, &QTimer::timeout, this, [this] {
        if (m_link && m_pingId)
            dropped();
    });
    m_handshakeLimit = new QTimer(this);
    m_handshakeLimit->setSingleShot(true);
    QObject::connect(m_handshakeLimit, &QTimer::timeout, this, [this] {
        if (m_link && !m_linkConnected)
            linkFailed(*m_link);
    });

    m_channelThread = new QThread(this);
    m_channelThread->setObjectName(QStringLiteral("RelayChannel"));
    // Has no parent because Qt can't move an object with a parent to another thread. Its deletion
    // is therefore arranged through the finished signal and the destructor.
    m_wire = new Wire(this);
    m_wire->moveToThread(m_channelThread);
    QObject::connect(m_channelThread, &QThread::finished, m_wire, &QObject::deleteLater);
    m_channelThread->start();
}

CommandChannel::~CommandChannel()
{
    // Close the sockets on their own thread and stop it before anything else, so nothing is
    // posted to a half-destroyed channel.
    const QPointer<Wire> wire = m_wire;
    // Needs the channel thread's event loop still running, so it comes before quit(). It blocks
    // until closeAll() is done and would deadlock if the channel were destroyed on that thread.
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
        entry.outcome->fail(std::make_exception_ptr(RelayError(relaytexts::disconnected())));
}

// The longest wait for an answer by action, before scaling; an action not named here gets 35
// seconds.
std::chrono::milliseconds CommandChannel::timeout(const QString &action)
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

// Builds the key under which equal requests are shared: the action, a colon and the canonical JSON
// of the fields. A request with a progress handler gets no key, because command() sends the shared
// request without one.
std::optional<QString> CommandChannel::mergeKey(const QString &action, const QJsonObject &fields,
                                                bool withProgress)
{
    if (withProgress || !mergedActions.contains(action))
        return std::nullopt;
    return action + QLatin1Char(':') + QString::fromUtf8(json::canonical(fields));
}

// Classifies a packet by its "type". A "result" is a failure only if its "error" is a string: with
// "error": null it counts as a result. Types other than "result" and "progress" become events and
// lose their id, so they can't be matched to a request.
CommandChannel::Incoming CommandChannel::Incoming::read(const QJsonObject &packet)
{
    Incoming incoming;
    incoming.id = json::string(packet, QStringLiteral("id"));
    const QString type = json::string(packet, QStringLiteral("type"));
    if (type == QLatin1String("result")) {
        const QJsonValue error = packet.value(QStringLiteral("error"));
        if (error.isString()) {
            incoming.kind = Kind::Failure;
            incoming.error = error.toString();
        } else {
            incoming.kind = Kind::Result;
            incoming.result = json::object(packet, QStringLiteral("result"));
        }
    } else if (type == QLatin1String("progress")) {
        incoming.kind = Kind::Progress;
    } else {
        incoming.kind = Kind::Event;
        incoming.id.clear();
    }
    return incoming;
}

// Starts a new link after ending the current one, whose waiting commands fail. Commands can be
// issued as soon as this returns; their texts wait in m_outbox for the handshake.
void CommandChannel::open(const QByteArray &cookieHeader)
{
    close();

    QUrl url = serviceorigin::at(m_origin, QStringLiteral("browser"));
    url.setScheme(m_origin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QNetworkRequest handshake(url);
    handshake.setRawHeader("Origin", m_origin.toString(QUrl::FullyEncoded).toUtf8());
    if (!cookieHeader.isEmpty())
        handshake.setRawHeader("Cookie", cookieHeader);

    // With the counter at 4, close() has made it 5 and this link becomes 6, so late reports from
    // an earlier socket can't match it.
    const quint64 link = ++m_generation;
    m_link = link;
    m_linkConnected = false;
    QMetaObject::invokeMethod(
        m_wire, [wire = m_wire, link, handshake] { wire->open(link, handshake, maxMessageBytes); },
        Qt::QueuedConnection);
    m_handshakeLimit->start(durations::scaled(handshakeLimit));
    m_heartbeat->start(durations::scaled(heartbeatInterval));
}

// Ends the link and fails the waiting commands without calling onDisconnect; dropped() adds that
// for a connection lost unasked.
void CommandChannel::close()
{
    // Runs first, while the link and its pending commands are still in place.
    if (const auto closing = onClosing)
        closing();
    // Cleared before any request fails, so a command issued in reaction is refused as not
    // connected instead of joining the ending link.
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
    // A read on the next link must not join a shared request that ended with this one.
    m_reads.clear();
    // The ids are copied because fail() removes entries from m_pending during the loop.
    const QStringList ids = m_pending.keys();
    for (const QString &id : ids)
        fail(id, std::make_exception_ptr(RelayError(relaytexts::disconnected())));
}

void CommandChannel::dropped()
{
    // Closing comes first, so the handler finds the channel fully reset and can call open()
    // itself.
    close();
    if (const auto handler = onDisconnect)
        shielded(handler);
}

void CommandChannel::linkConnected(quint64 link)
{
    if (m_link != link)
        return;
    // Must be set before the flush, or transmit() would put the texts straight back into the
    // outbox.
    m_linkConnected = true;
    m_handshakeLimit->stop();
    flushOutbox();
    if (m_pingWaitsForHandshake)
        sendPing();
}

// Needs no link number: ids are unique, and after a close the id is no longer pending, so a late
// report does nothing.
void CommandChannel::sendFailed(const QString &id, const QString &reason)
{
    fail(id, std::make_exception_ptr(PlatformError(reason)));
}

// Sends an action and waits for its result. Two equal "list" calls at the same time cause one
// request: the first caller performs it, the second finds its entry in m_reads and awaits the same
// outcome.
QCoro::Task<QJsonObject> CommandChannel::command(QString action, QJsonObject fields, Progress onProgress)
{
    const std::optional<QString> key = mergeKey(action, fields, bool(onProgress));
    if (!key)
        co_return co_await performCommand(std::move(action), std::move(fields), std::move(onProgress));

    if (const auto it = m_reads.constFind(*key); it != m_reads.constEnd())
        co_return co_await RequestOutcome::result(it->outcome);

    // Marks this request's own entry. After a close() the same key may belong to a newer request,
    // which the cleanup below must leave in place.
    const QUuid entry = QUuid::createUuid();
    const auto shared = std::make_shared<RequestOutcome>();
    m_reads.insert(*key, {entry, shared});
    // The channel may be destroyed while the request is awaited, so members are touched afterwards
    // only through this pointer.
    QPointer<CommandChannel> self(this);
    try {
        QJsonObject result = co_await performCommand(std::move(action), std::move(fields), {});
        shared->succeed(result);
    } catch (...) {
        // Stored rather than rethrown here, so the callers who joined get the failure too and the
        // entry is still removed.
        shared->fail(std::current_exception());
    }
    if (self) {
        const auto it = self->m_reads.constFind(*key);
        if (it != self->m_reads.constEnd() && it->entry == entry)
            self->m_reads.erase(it);
    }
    // The first caller takes its result or exception from the same outcome as those who joined.
    co_return co_await RequestOutcome::result(shared);
}

QCoro::Task<QJsonObject> CommandChannel::performCommand(QString action, QJsonObject fields,
                                                        Progress onProgress)
{
    if (!m_link)
        throw RelayError(msgNotConnected);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Replaces any "id" or "action" the caller may have put into the fields.
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("action"), action);
    const QByteArray text = QJsonDocument(fields).toJson(QJsonDocument::Compact);

    auto outcome = std::make_shared<RequestOutcome>();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Remembered so that a timeout checks only the connection its request began on.
    const quint64 link = *m_link;
    QObject::connect(timer, &QTimer::timeout, this, [this, id, link] {
        if (!m_pending.contains(id))
            return;
        fail(id, std::make_exception_ptr(RelayError(msgTimeout)));
        // A silent relay may be a dead connection; the ping turns that into a disconnect.
        if (m_link == link)
            checkConnection();
    });
    // Registered before the text is handed on, because flushOutbox() skips texts whose id isn't
    // pending.
    m_pending.insert(id, Pending{action, outcome, timer, std::move(onProgress)});
    // The wait includes time spent in the outbox: an "open" has 80 seconds, before scaling, for
    // the rest of the handshake and its answer together.
    timer->start(durations::scaled(timeout(action)));
    transmit(id, text);

    co_return co_await RequestOutcome::result(outcome);
}

void CommandChannel::transmit(const QString &id, const QByteArray &text)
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

void CommandChannel::flushOutbox()
{
    // Emptied first, since transmit() may append to m_outbox. A request that timed out during the
    // handshake is no longer pending, so its text is never sent.
    const auto waiting = std::exchange(m_outbox, {});
    for (const auto &[id, text] : waiting)
        if (m_pending.contains(id))
            transmit(id, text);
}

// Removes a request and stops its timer before the caller settles the outcome. Whichever of
// result, error, timeout or close comes first wins; a later one gets a null pointer and does
// nothing.
std::shared_ptr<RequestOutcome> CommandChannel::takeOutcome(const QString &id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return {};
    Pending entry = std::move(*it);
    m_pending.erase(it);
    entry.timer->stop();
    // Deleted later because this can run inside the timer's own timeout signal.
    entry.timer->deleteLater();
    return std::move(entry.outcome);
}

void CommandChannel::finish(const QString &id, const QJsonObject &result)
{
    if (const auto outcome = takeOutcome(id))
        outcome->succeed(result);
}

void CommandChannel::fail(const QString &id, std::exception_ptr error)
{
    if (const auto outcome = takeOutcome(id))
        outcome->fail(std::move(error));
}

// Fails the pending commands whose action isn't in `kept` and leaves the link open. With "open"
// kept, a waiting "open" goes on while a waiting "list" fails.
void CommandChannel::failCommands(const QStringList &kept, const QString &message)
{
    const QStringList ids = m_pending.keys();
    for (const QString &id : ids) {
        if (!kept.contains(m_pending.value(id).action))
            fail(id, std::make_exception_ptr(RelayError(message)));
    }
}

void CommandChannel::handlePacket(quint64 link, bool failed, std::optional<QJsonObject> packet)
{
    if (m_link != link)
        return;
    // A malformed message costs the whole link: the pending commands fail and onDisconnect runs.
    if (failed) {
        linkFailed(link);
        return;
    }
    if (!packet)
        return; // a JSON array carries nothing for us

    const Incoming incoming = Incoming::read(*packet);
    switch (incoming.kind) {
    case Incoming::Kind::Failure:
        fail(incoming.id, std::make_exception_ptr(RelayError(incoming.error)));
        break;
    case Incoming::Kind::Result:
        finish(incoming.id, incoming.result);
        break;
    case Incoming::Kind::Progress:
        // Progress leaves the request pending and doesn't restart its timer; progress for an
        // unknown id is ignored.
        if (const auto it = m_pending.constFind(incoming.id); it != m_pending.constEnd() && it->progress) {
            const Progress progress = it->progress; // the closure may end the request
            shielded([&] { progress(*packet); });
        }
        break;
    case Incoming::Kind::Event:
        // The handler is copied, so it stays alive even if it replaces onEvent during the call.
        if (const auto handler = onEvent)
            shielded([&] { handler(*packet); });
        break;
    }
    // Tearing down a packet of many megabytes takes longer than a frame; when nobody kept
    // it, let the decoder thread pay for that.
    QMetaObject::invokeMethod(
        m_wire, [released = std::move(*packet)]() mutable { released = QJsonObject(); },
        Qt::QueuedConnection);
}

void CommandChannel::linkFailed(quint64 link)
{
    if (m_link != link)
        return;
    if (m_pingId) {
        // The ping in flight will never be answered: record it like a failed pong.
        Diagnostics::shared().record(m_origin, QStringLiteral("connect"), QStringLiteral("failure"),
                                     QStringLiteral("NETWORK"), 0);
    }
    dropped();
}

// Starts a ping unless one is unanswered. Several requests timing out together thus cause one ping
// and don't push its deadline back.
void CommandChannel::checkConnection()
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

void CommandChannel::sendPing()
{
    m_pingWaitsForHandshake = false;
    if (m_link && m_pingId) {
        // The payload is the 16 raw bytes of the id, well within the 125 bytes a WebSocket control
        // frame allows, and the pong echoes it.
        QMetaObject::invokeMethod(
            m_wire,
            [wire = m_wire, link = *m_link, payload = m_pingId->toRfc4122()] { wire->ping(link, payload); },
            Qt::QueuedConnection);
        Q_EMIT pingSent();
    }
}

void CommandChannel::pongArrived(quint64 link, const QByteArray &payload)
{
    // Only the echo of the current id counts; an unsolicited pong or one for an earlier ping
    // leaves the deadline running.
    if (m_link != link || !m_pingId || payload != m_pingId->toRfc4122())
        return;
    m_pingDeadline->stop();
    // Lets the next heartbeat or timeout start a new ping.
    m_pingId.reset();
    Diagnostics::shared().record(m_origin, QStringLiteral("connect"), QStringLiteral("success"),
                                 QStringLiteral("NONE"), 0);
}
