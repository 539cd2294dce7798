#pragma once
// The one client of the hosted service: the WebSocket command channel (requests matched to
// replies by id, progress, pushed events, time-outs, the device-access gate, merged reads and
// the heartbeat), the HTTP API with the session cookie, public files and installer packages.
// All state lives on the GUI thread; the socket itself reads, decodes and parses incoming
// packets on one serial channel thread, and the results come back in arrival order. Nothing is
// ever resent automatically.

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;
class QTimer;

namespace relaydetail {
class Outcome;
class Wire;
}

class Relay : public QObject
{
    Q_OBJECT

public:
    using Progress = std::function<void(const QJsonObject &)>;

    // The origin must be https, or, in testing mode only, any scheme on host 127.0.0.1.
    Relay(QUrl origin, bool testing = false, std::optional<bool> persistCredentials = std::nullopt,
          QObject *parent = nullptr);
    ~Relay() override;

    // Command channel.
    void connect();      // always disconnects first
    void disconnect();   // fails every waiting command; never calls onDisconnect
    QCoro::Task<QJsonObject> command(QString action, QJsonObject fields, Progress onProgress = {});
    void checkConnection();   // one ping unless one is in flight
    void invalidateAccess(const QString &deviceId);
    bool pingInFlight() const { return m_pingId.has_value(); }
    bool isConnected() const;   // the handshake of the current socket completed

    // Devices unlocked with their PIN; commands naming any other device are refused here.
    QSet<QString> allowedDevices;

    // HTTP API, public files and packages.
    QCoro::Task<QJsonObject> api(QString name, std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<QByteArray> publicData(QString path);
    // Downloads an installer into a private 0600 file the caller owns. `onProgress` hears the
    // bytes received so far and the announced total (-1 when unknown); a transfer that brings
    // more than `maxBytes` (when not negative) is stopped and fails with "安装包大小超出预期",
    // leaving no file.
    using PackageProgress = std::function<void(qint64 received, qint64 total)>;
    QCoro::Task<QString> downloadPackage(QString path, PackageProgress onProgress = {}, qint64 maxBytes = -1);

    // The offline preview: every command, API call and public file is refused at once with a
    // message that says the preview is not connected, instead of a network failure.
    void setPreview(bool preview) { m_preview = preview; }
    bool preview() const { return m_preview; }

    // Session credential.
    QCoro::Task<void> restoreCredential();
    // Forgets the session locally whatever the service says: the cookie at once, then the
    // keychain item when credentials persist. Never throws.
    QCoro::Task<void> forgetCredential();
    std::optional<QString> cookie() const { return m_cookie; }
    QUuid securityEpoch() const { return m_securityEpoch; }
    QUrl origin() const { return m_origin; }

    std::function<void(const QJsonObject &)> onEvent;
    std::function<void()> onDisconnect;
    std::function<void()> onUnauthorized;

    // The unscaled time a command may wait for its result.
    static std::chrono::milliseconds timeout(const QString &action);
    // Whether a public-file or package path may be requested at all.
    static bool publicPathAllowed(const QString &path);
    static bool packagePathAllowed(const QString &path);
    // The process's private 0700 folder for files it hands to its user (downloaded packages,
    // files fetched from a computer); created when missing. Throws PlatformError when no such
    // private folder can be had.
    static QString privateTemporaryRoot();

Q_SIGNALS:
    void pingSent();   // a heartbeat or time-out ping went out on the current socket

private:
    struct Pending
    {
        QString action;
        std::shared_ptr<relaydetail::Outcome> outcome;
        QTimer *timer = nullptr;
        Progress progress;
    };
    struct Read
    {
        QUuid entry;
        std::shared_ptr<relaydetail::Outcome> outcome;
    };

    QCoro::Task<QJsonObject> performCommand(QString action, QJsonObject fields, Progress onProgress);
    void finish(const QString &id, const QJsonObject &result);
    void fail(const QString &id, std::exception_ptr error);
    void transmit(const QString &id, const QByteArray &text);
    void flushOutbox();
    void sendPing();

    // Reports of the channel thread, each for the link (socket) it concerns.
    friend class relaydetail::Wire;
    void linkConnected(quint64 link);
    void linkFailed(quint64 link);
    void handlePacket(quint64 link, bool failed, std::optional<QJsonObject> packet);
    void pongArrived(quint64 link, const QByteArray &payload);
    void sendFailed(const QString &id, const QString &reason);

    QNetworkAccessManager *network();
    QNetworkRequest request(const QUrl &url) const;
    // Ends when `reply` finished. When the relay is destroyed first (its network manager takes
    // the reply down unfinished), it throws RelayError with the disconnect text instead, from
    // the event loop after the relay is gone: the caller must not touch the relay afterwards
    // before re-checking its guard.
    QCoro::Task<void> finished(QNetworkReply *reply);
    // The origin's URL for a checked public-file or package path; throws `invalid` for a path
    // its check refused or that does not resolve to the origin itself.
    QUrl resolve(const QString &path, bool allowed, const QString &invalid) const;
    QCoro::Task<void> store(std::optional<QString> value);
    QCoro::Task<void> deleteCredential();

    QUrl m_origin;
    bool m_persistent = false;
    bool m_preview = false;
    std::optional<QString> m_cookie;
    std::optional<quint64> m_link;   // the current socket, owned by the channel thread
    bool m_linkConnected = false;    // its handshake completed
    quint64 m_generation = 0;
    QTimer *m_heartbeat = nullptr;
    std::vector<std::weak_ptr<relaydetail::Outcome>> m_replyWaits; // failed when the relay goes
    QTimer *m_pingDeadline = nullptr;
    QTimer *m_handshakeLimit = nullptr;
    std::optional<QUuid> m_pingId;
    bool m_pingWaitsForHandshake = false;
    QThread *m_channelThread = nullptr;
    relaydetail::Wire *m_wire = nullptr;   // lives on the channel thread
    QHash<QString, Read> m_reads;
    QUuid m_securityEpoch = QUuid::createUuid();
    QHash<QString, Pending> m_pending;
    QList<QPair<QString, QByteArray>> m_outbox;   // sent once the handshake completes
    QNetworkAccessManager *m_network = nullptr;
};
