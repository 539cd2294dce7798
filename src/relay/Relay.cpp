/*
 * Puts one front on the command channel, the HTTP API, the public files and the stored credential,
 * and passes each request to the part that does the work. A command, API call or download first
 * meets the preview check, and a command then meets the device gate. The allowed devices and the
 * access epoch are shared state: closing the channel resets both, locking a device removes that
 * device and renews the epoch, and ServiceApi reads the epoch to notice a lock during a request.
 * Results and errors come back through the awaited task.
 */
#include "relay/Relay.h"

#include "model/RelayError.h"
#include "relay/CommandChannel.h"
#include "relay/HttpTransport.h"
#include "relay/PublicFiles.h"
#include "relay/ServiceApi.h"
#include "relay/SessionCredential.h"

namespace {

// These skip the device gate in command(), because a device that is not yet allowed must still be
// able to receive its unlock request. "pinResume" is missing from the list below, so a lock ends
// one that is still waiting.
const QStringList pinActions{QStringLiteral("pinChallenge"), QStringLiteral("pinUnlock"),
                             QStringLiteral("pinLock"), QStringLiteral("pinResume")};
// What a device lock leaves running: the requests that unlock or lock a device.
const QStringList survivorsOfALock{QStringLiteral("pinChallenge"), QStringLiteral("pinUnlock"),
                                   QStringLiteral("pinLock")};

const QString msgPinRequired = QStringLiteral("请先输入这台电脑的 4 位 PIN 解锁");
const QString msgPreview = QStringLiteral("本地界面预览未连接服务器，此操作不可用");
const QString msgAccessLocked = QStringLiteral("访问已锁定，操作结果请在电脑核对");

} // namespace

Relay::Relay(QUrl origin, bool testing, std::optional<bool> persistCredentials, QObject *parent)
    : QObject(parent), m_origin(std::move(origin))
{
    const bool secure = m_origin.scheme() == QLatin1String("https") && !m_origin.host().isEmpty();
    const bool local = testing && m_origin.host() == QLatin1String("127.0.0.1");
    if (!secure && !local)
        qFatal("Relay: the service origin must be https");

    // An explicit choice wins; without one, credentials persist exactly when `testing` is false.
    m_credential = std::make_unique<SessionCredential>(persistCredentials.value_or(!testing));
    // A child as well, so the relay's object tree holds every HTTP reply still in flight.
    m_transport = std::make_unique<HttpTransport>(this);
    // The epoch is handed over as a function, not a value, so ServiceApi can read it again after a
    // reply and see a change.
    m_api = std::make_unique<ServiceApi>(m_origin, m_transport.get(), m_credential.get(),
                                         [this] { return m_securityEpoch; });
    // The hook is looked up at each call because the owner installs it after construction. The
    // local copy keeps the function alive while it runs, even if it replaces the hook.
    m_api->onUnauthorized = [this] {
        if (const auto handler = onUnauthorized)
            handler();
    };
    m_files = std::make_unique<PublicFiles>(m_origin, m_transport.get());

    m_channel = std::make_unique<CommandChannel>(m_origin);
    m_channel->onClosing = [this] { resetAccess(); };
    m_channel->onEvent = [this](const QJsonObject &packet) {
        if (const auto handler = onEvent)
            handler(packet);
    };
    m_channel->onDisconnect = [this] {
        if (const auto handler = onDisconnect)
            handler();
    };
    QObject::connect(m_channel.get(), &CommandChannel::pingSent, this, &Relay::pingSent);
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward-declares.
Relay::~Relay() = default;

std::chrono::milliseconds Relay::timeout(const QString &action)
{
    return CommandChannel::timeout(action);
}

bool Relay::publicPathAllowed(const QString &path)
{
    return PublicFiles::publicPathAllowed(path);
}

bool Relay::packagePathAllowed(const QString &path)
{
    return PublicFiles::packagePathAllowed(path);
}

QString Relay::privateTemporaryRoot()
{
    return PublicFiles::privateTemporaryRoot();
}

// ---- command channel ----------------------------------------------------------------------

void Relay::connect()
{
    m_channel->open(m_credential->header());
}

void Relay::disconnect()
{
    m_channel->close();
}

// Every close of the channel, whoever closes it, ends the device access granted on it.
void Relay::resetAccess()
{
    m_allowedDevices.clear();
    // A fresh value, never a reused one, so a request that remembers the old epoch cannot match it
    // again.
    m_securityEpoch = QUuid::createUuid();
}

bool Relay::isConnected() const
{
    return m_channel->isConnected();
}

bool Relay::pingInFlight() const
{
    return m_channel->pingInFlight();
}

void Relay::checkConnection()
{
    m_channel->checkConnection();
}

void Relay::invalidateAccess(const QString &deviceId)
{
    m_allowedDevices.remove(deviceId);
    // Access is removed and the epoch renewed before the waiting commands fail, so whoever hears
    // of the failure already finds the device locked. The epoch is not kept per device: locking
    // one device also invalidates knowledge requests in flight for another.
    m_securityEpoch = QUuid::createUuid();
    m_channel->failCommands(survivorsOfALock, msgAccessLocked);
}

// The arguments are taken by value because the coroutine can outlive the caller's own. A refusal
// thrown here reaches the caller when it awaits the task.
QCoro::Task<QJsonObject> Relay::command(QString action, QJsonObject fields, Progress onProgress)
{
    if (m_preview)
        throw RelayError(msgPreview);
    if (!pinActions.contains(action)) {
        const QJsonValue device = fields.value(QStringLiteral("deviceId"));
        // With only "a" allowed, a command for "b" fails here before anything is sent. A command
        // without a string `deviceId` names no device and goes on.
        if (device.isString() && !m_allowedDevices.contains(device.toString()))
            throw RelayError(msgPinRequired);
    }
    co_return co_await m_channel->command(std::move(action), std::move(fields), std::move(onProgress));
}

// ---- HTTP ---------------------------------------------------------------------------------

QCoro::Task<QJsonObject> Relay::api(QString name, std::optional<QJsonObject> body)
{
    if (m_preview)
        throw RelayError(msgPreview);
    co_return co_await m_api->call(std::move(name), std::move(body));
}

QCoro::Task<QByteArray> Relay::publicData(QString path)
{
    if (m_preview)
        throw RelayError(msgPreview);
    co_return co_await m_files->data(std::move(path));
}

QCoro::Task<QString> Relay::downloadPackage(QString path, PackageProgress onProgress, qint64 maxBytes)
{
    if (m_preview)
        throw RelayError(msgPreview);
    co_return co_await m_files->downloadPackage(std::move(path), std::move(onProgress), maxBytes);
}

// ---- session credential -------------------------------------------------------------------

QCoro::Task<void> Relay::restoreCredential()
{
    co_await m_credential->restore();
}

QCoro::Task<void> Relay::forgetCredential()
{
    co_await m_credential->forget();
}

std::optional<QString> Relay::cookie() const
{
    return m_credential->value();
}
