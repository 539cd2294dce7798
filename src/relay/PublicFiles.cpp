#include "relay/PublicFiles.h"

#include "model/RelayError.h"
#include "relay/HttpTransport.h"
#include "relay/NetworkFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <memory>

#include <unistd.h>

namespace {

constexpr qint64 maxPublicFileBytes = 20 * 1024 * 1024;

const QString msgBadPublicPath = QStringLiteral("主题地址无效");
const QString msgPackageTooLarge = QStringLiteral("安装包大小超出预期");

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

// Whether the body of a finished reply arrived whole: no network error at any point (a connection
// closed early ends the reply with one) and, when the server announced a length, exactly that
// many bytes. `received` counts what was taken from the reply so far plus what it still holds.
bool arrivedWhole(QNetworkReply *reply, qint64 received)
{
    if (reply->error() != QNetworkReply::NoError)
        return false;
    bool announced = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    return !announced || length == received;
}

// The network manager deletes a reply it still holds when the relay goes first; otherwise the
// reply goes once its caller is done with it.
auto releaseWhenDone(QNetworkReply *reply)
{
    return qScopeGuard([held = QPointer<QNetworkReply>(reply)] {
        if (held)
            held->deleteLater();
    });
}

} // namespace

PublicFiles::PublicFiles(QUrl origin, HttpTransport *transport, QObject *parent)
    : QObject(parent), m_origin(std::move(origin)), m_transport(transport)
{
}

QString PublicFiles::privateTemporaryRoot()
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

bool PublicFiles::publicPathAllowed(const QString &path)
{
    return path == QLatin1String("/clients.json") || staysUnder(path, QStringLiteral("/themes/"));
}

bool PublicFiles::packagePathAllowed(const QString &path)
{
    return !path.contains(QLatin1String("..")) && staysUnder(path, QStringLiteral("/updates/orvaneai/"));
}

std::optional<QUrl> PublicFiles::resolve(const QUrl &origin, const QString &path)
{
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    const QUrl url = origin.resolved(relative);
    if (!url.isValid() || url.scheme() != origin.scheme() || url.host() != origin.host() ||
        url.port() != origin.port())
        return std::nullopt;
    return url;
}

QCoro::Task<QByteArray> PublicFiles::data(QString path)
{
    const std::optional<QUrl> url = publicPathAllowed(path) ? resolve(m_origin, path) : std::nullopt;
    if (!url)
        throw RelayError(msgBadPublicPath);

    QNetworkReply *reply = m_transport->get(HttpTransport::request(*url));
    const auto owner = releaseWhenDone(reply);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > maxPublicFileBytes && !*tooLarge) {
                             *tooLarge = true; // no need to fetch the rest of a file that will be refused
                             reply->abort();
                         }
                     });
    co_await m_transport->finished(reply);
    if (*tooLarge)
        throw RelayError(msgPublicFailed);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlatformError(networkfailure::describe(reply->error(), reply->errorString()));
    const QByteArray data = reply->readAll();
    if (status.toInt() != 200 || data.size() > maxPublicFileBytes || !arrivedWhole(reply, data.size()))
        throw RelayError(msgPublicFailed);
    co_return data;
}

QCoro::Task<QString> PublicFiles::downloadPackage(QString path, PackageProgress onProgress, qint64 maxBytes)
{
    const std::optional<QUrl> url = packagePathAllowed(path) ? resolve(m_origin, path) : std::nullopt;
    if (!url)
        throw RelayError(msgBadPackagePath);

    auto file = std::make_shared<QTemporaryFile>(privateTemporaryRoot() + QStringLiteral("/package-XXXXXX"));
    file->setAutoRemove(true);
    if (!file->open())
        throw PlatformError(file->errorString());
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkReply *reply = m_transport->get(HttpTransport::request(*url));
    const auto owner = releaseWhenDone(reply);
    auto writeFailed = std::make_shared<QString>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, file, writeFailed, tooLarge, maxBytes] {
        if (!writeFailed->isEmpty() || *tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        if (maxBytes >= 0 && file->size() + chunk.size() > maxBytes) {
            *tooLarge = true; // the rest of a file that will be refused is not worth fetching
            reply->abort();
        } else if (file->write(chunk) != chunk.size()) {
            *writeFailed = file->errorString();
            reply->abort();
        }
    });
    if (onProgress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onProgress);
    co_await m_transport->finished(reply);
    if (!writeFailed->isEmpty())
        throw PlatformError(*writeFailed);
    if (*tooLarge)
        throw RelayError(msgPackageTooLarge);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw PlatformError(networkfailure::describe(reply->error(), reply->errorString()));
    if (status.toInt() != 200)
        throw RelayError(msgPackageFailed);
    const QByteArray rest = reply->readAll();
    if (maxBytes >= 0 && file->size() + rest.size() > maxBytes)
        throw RelayError(msgPackageTooLarge);
    // A transfer cut short is no package, whatever arrived of it.
    if (!arrivedWhole(reply, file->size() + rest.size()))
        throw RelayError(msgPackageFailed);
    if (file->write(rest) != rest.size() || !file->flush())
        throw PlatformError(file->errorString());
    file->setAutoRemove(false);
    const QString local = file->fileName();
    file->close();
    co_return local;
}
