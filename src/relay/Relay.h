#pragma once
// The one client of the hosted service, as one facade over its parts: the command channel
// (CommandChannel), the HTTP API with the session cookie (ServiceApi), public files and packages
// (PublicFiles), and the stored credential (SessionCredential). The facade itself keeps what ties
// them together: the offline preview that refuses everything, the device-access gate, and the
// access epoch that a lock renews. All state lives on the GUI thread; nothing is ever resent
// automatically, and every awaiting call ends when the relay goes first.

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CommandChannel;
class HttpTransport;
class PublicFiles;
class ServiceApi;
class SessionCredential;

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
    void connect();    // always disconnects first
    void disconnect(); // fails every waiting command; never calls onDisconnect
    QCoro::Task<QJsonObject> command(QString action, QJsonObject fields, Progress onProgress = {});
    void checkConnection(); // one ping unless one is in flight
    void invalidateAccess(const QString &deviceId);
    bool pingInFlight() const;
    bool isConnected() const; // the handshake of the current socket completed

    // Devices unlocked with their PIN; commands naming any other device are refused here.
    const QSet<QString> &allowedDevices() const { return m_allowedDevices; }
    void allowDevice(const QString &deviceId) { m_allowedDevices.insert(deviceId); }
    // Refuses the device's commands from now on; unlike invalidateAccess, commands in flight go on.
    void disallowDevice(const QString &deviceId) { m_allowedDevices.remove(deviceId); }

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
    std::optional<QString> cookie() const;
    QUuid securityEpoch() const { return m_securityEpoch; }
    QUrl origin() const { return m_origin; }

    // The owner's hooks (the store's), installed once; the relay only calls them. A hook is a
    // setting, not state the relay keeps.
    // NOLINTBEGIN(misc-non-private-member-variables-in-classes)
    std::function<void(const QJsonObject &)> onEvent;
    std::function<void()> onDisconnect;
    std::function<void()> onUnauthorized;
    // NOLINTEND(misc-non-private-member-variables-in-classes)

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
    void pingSent(); // a heartbeat or time-out ping went out on the current socket

private:
    void resetAccess();

    QUrl m_origin;
    bool m_preview = false;
    QSet<QString> m_allowedDevices;
    QUuid m_securityEpoch = QUuid::createUuid();
    // Destroyed in reverse order: the channel and the HTTP parts end their waiting callers
    // before the credential they use goes.
    std::unique_ptr<SessionCredential> m_credential;
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<PublicFiles> m_files;
    std::unique_ptr<CommandChannel> m_channel;
};
