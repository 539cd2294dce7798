#pragma once
// The WebSocket command channel to the relay: one socket at a time, each request one JSON text
// message matched to its "result" by id, "progress" packets handed to their request's closure,
// everything else passed on as a pushed event; per-action time-outs, identical reads merged into
// one request, requests queued until the handshake completes, and the heartbeat. Every waiting
// command ends exactly once (result, error, time-out, or the disconnect error when the socket or
// the channel goes); nothing is ever resent. Sockets are read, decoded and parsed on one channel
// thread; what they bring is handled on the GUI thread in arrival order.

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkRequest;
class QThread;
class QTimer;
class RequestOutcome;

namespace relaydetail {
class Wire;
}

class CommandChannel : public QObject
{
    Q_OBJECT

public:
    // What a command fails with while no socket is open.
    static inline const QString msgNotConnected = QStringLiteral("尚未连接服务器");

    using Progress = std::function<void(const QJsonObject &)>;

    explicit CommandChannel(QUrl origin, QObject *parent = nullptr);
    // Fails every waiting command with the disconnect error; they resume from the event loop.
    ~CommandChannel() override;

    // Opens a new socket at the origin's "browser" path, closing the current one first.
    // `cookieHeader`, when not empty, goes into the handshake as the Cookie header.
    void open(const QByteArray &cookieHeader);
    // Closes the socket and fails every waiting command; never calls onDisconnect.
    void close();
    QCoro::Task<QJsonObject> command(QString action, QJsonObject fields, Progress onProgress = {});
    // Fails every waiting command whose action is not in `kept` with `message`.
    void failCommands(const QStringList &kept, const QString &message);

    void checkConnection(); // one ping unless one is in flight
    bool pingInFlight() const { return m_pingId.has_value(); }
    bool isOpen() const { return m_link.has_value(); }
    bool isConnected() const { return m_link && m_linkConnected; }

    // The owner's hooks (the relay's), set once; a hook is a setting, not state the channel keeps.
    // NOLINTBEGIN(misc-non-private-member-variables-in-classes)
    // Runs first in every close, whoever closes (the caller, a lost socket, a missed pong).
    std::function<void()> onClosing;
    // Pushed events, and the socket lost on its own (not by close()). A handler that throws
    // is logged and the channel goes on.
    std::function<void(const QJsonObject &)> onEvent;
    std::function<void()> onDisconnect;
    // NOLINTEND(misc-non-private-member-variables-in-classes)

    // The unscaled time a command may wait for its result.
    static std::chrono::milliseconds timeout(const QString &action);
    // The key under which identical reads share one request, or nothing when the request
    // must go out on its own (other actions, or one that wants progress).
    static std::optional<QString> mergeKey(const QString &action, const QJsonObject &fields,
                                           bool withProgress);

    // What one incoming packet means for the channel.
    struct Incoming
    {
        enum class Kind { Result, Failure, Progress, Event };
        Kind kind = Kind::Event;
        QString id;         // the request it answers (Result, Failure, Progress)
        QJsonObject result; // Result: the "result" object, empty when missing or not an object
        QString error;      // Failure: the service's message
        static Incoming read(const QJsonObject &packet);
    };

Q_SIGNALS:
    void pingSent(); // a heartbeat or time-out ping went out on the current socket

private:
    struct Pending
    {
        QString action;
        std::shared_ptr<RequestOutcome> outcome;
        QTimer *timer = nullptr;
        Progress progress;
    };
    struct Read
    {
        QUuid entry;
        std::shared_ptr<RequestOutcome> outcome;
    };

    QCoro::Task<QJsonObject> performCommand(QString action, QJsonObject fields, Progress onProgress);
    // Removes the pending command `id` with its time-out; null when it is not pending any more.
    std::shared_ptr<RequestOutcome> takeOutcome(const QString &id);
    void finish(const QString &id, const QJsonObject &result);
    void fail(const QString &id, std::exception_ptr error);
    void transmit(const QString &id, const QByteArray &text);
    void flushOutbox();
    void sendPing();
    void dropped();

    // Reports of the channel thread, each for the link (socket) it concerns.
    friend class relaydetail::Wire;
    void linkConnected(quint64 link);
    void linkFailed(quint64 link);
    void handlePacket(quint64 link, bool failed, std::optional<QJsonObject> packet);
    void pongArrived(quint64 link, const QByteArray &payload);
    void sendFailed(const QString &id, const QString &reason);

    QUrl m_origin;
    std::optional<quint64> m_link; // the current socket, owned by the channel thread
    bool m_linkConnected = false;  // its handshake completed
    quint64 m_generation = 0;
    QTimer *m_heartbeat = nullptr;
    QTimer *m_pingDeadline = nullptr;
    QTimer *m_handshakeLimit = nullptr;
    std::optional<QUuid> m_pingId;
    bool m_pingWaitsForHandshake = false;
    QThread *m_channelThread = nullptr;
    relaydetail::Wire *m_wire = nullptr; // lives on the channel thread
    QHash<QString, Read> m_reads;
    QHash<QString, Pending> m_pending;
    QList<QPair<QString, QByteArray>> m_outbox; // sent once the handshake completes
};
