// Links in agent messages: a web page is handed to the preview as it is; a file of the
// computer is fetched with "readFile" into a folder of its own under the private root, and
// the folder is remembered so that locking the device deletes it.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
// Bigger files are not carried by the channel, and the preview has no use for them.
constexpr qsizetype maximumFileBytes = 8 * 1024 * 1024;

// Standard Base64 exactly: padded to a multiple of four, no line breaks or other characters.
std::optional<QByteArray> strictBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = text.endsWith(QLatin1String("==")) ? 2
                              : text.endsWith(QLatin1Char('='))  ? 1
                                                                 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!alphabet)
            return std::nullopt;
    }
    if (text.size() / 4 * 3 - padding > maximumFileBytes)
        return QByteArray(maximumFileBytes + 1, '\0'); // refused by size without decoding it
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The last path component, trailing slashes ignored; "" when there is none. (Out of the
// coroutine: GCC 12 destroys class temporaries of ?: in a coroutine twice.)
QString lastComponent(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    return parts.last();
}

bool isFileReference(const QString &target, const QUrl &url)
{
    static const QRegularExpression drivePath(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return !url.isValid() || url.scheme().isEmpty() || url.scheme() == QLatin1String("file") ||
           target.startsWith(QLatin1Char('/')) || drivePath.match(target).hasMatch();
}

// A per-fetch folder only this user may enter.
void makePrivateFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw PlatformError(QString::fromLocal8Bit(std::strerror(errno)));
}

// Written atomically as a 0600 file.
void writePrivateFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw PlatformError(error);
    }
    if (!file.commit())
        throw PlatformError(file.errorString());
}

QJsonObject readFileFields(const QString &device, const QString &thread, const QString &href)
{
    return QJsonObject{{QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), thread},
                       {QStringLiteral("href"), href}};
}
} // namespace

void Store::openReference(const QString &target, const QString &device, const QString &thread)
{
    doOpenReference(target, device, thread);
}

QCoro::Task<> Store::doOpenReference(QString target, QString device, QString thread)
{
    const QString account = m_account;
    if (!isUnlocked(device) || !deviceListed(device))
        co_return;
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        setShareFileURL(url);
        co_return;
    }
    if (!isFileReference(target, url)) {
        setNotice(QStringLiteral("不支持此链接类型"));
        co_return;
    }
    setNotice(QStringLiteral("正在从电脑读取文件…"));
    const QPointer<Store> self(this);
    QJsonObject reply;
    try {
        reply = co_await m_relay->command(QStringLiteral("readFile"), readFileFields(device, thread, target));
    } catch (...) {
        if (self)
            setNotice(describe(std::current_exception()));
        co_return;
    }
    if (!self || !isUnlocked(device) || !m_authenticated || m_account != account || !deviceListed(device))
        co_return;
    const std::optional<QByteArray> data = strictBase64(json::string(reply, QStringLiteral("data")));
    if (!data || data->size() > maximumFileBytes) {
        setNotice(QStringLiteral("文件内容无效或超过 8 MB"));
        co_return;
    }
    const QString name = lastComponent(json::string(reply, QStringLiteral("name")));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        setNotice(QStringLiteral("文件名无效"));
        co_return;
    }
    QString folder;
    try {
        folder = Relay::privateTemporaryRoot() + QLatin1Char('/') +
                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        makePrivateFolder(folder);
    } catch (...) {
        setNotice(describe(std::current_exception()));
        co_return;
    }
    const QString file = folder + QLatin1Char('/') + name;
    try {
        writePrivateFile(file, *data);
    } catch (...) {
        setNotice(describe(std::current_exception()));
        co_return;
    }
    m_access->protectFolder(device, folder);
    setShareFileURL(QUrl::fromLocalFile(file));
    setNotice(QString());
}
