/*
 * Reads the update feed into a value whose fields have passed their format checks, and orders
 * release numbers. parse() throws on the first rule broken, so a caller gets a complete feed or an
 * exception. The hash and signature leave here as raw bytes, ready for the package check.
 */
#include "extras/UpdateFeed.h"

#include "model/Base64.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/PublicFiles.h"
#include "relay/Relay.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QVersionNumber>

const QString UpdateFeed::feedPath = QStringLiteral("/updates/orvaneai/linux/latest.json");

namespace {
const QString msgInvalid = QStringLiteral("更新信息无效");
constexpr int sha256Bytes = 32;
constexpr int signatureBytes = 64;
} // namespace

// Up to four parts of one to six digits pass, so each part, at most 999999, fits an int. An
// accepted version holds only digits and dots, which lets the updater put it in a file name.
bool UpdateFeed::isVersion(const QString &text)
{
    // Anchored at the true end: "$" would also match before a final line break.
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,6}(\\.[0-9]{1,6}){0,3}")));
    return dotted.match(text).hasMatch();
}

bool UpdateFeed::isNewer(const QString &candidate, const QString &current)
{
    if (!isVersion(candidate) || !isVersion(current))
        return false;
    // Parts compare as numbers, not text: "1.10.0" is newer than "1.9.0".
    return QVersionNumber::compare(QVersionNumber::fromString(candidate),
                                   QVersionNumber::fromString(current)) > 0;
}

UpdateFeed UpdateFeed::parse(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        throw RelayError(msgInvalid);
    const QJsonObject object = document.object();

    UpdateFeed feed;
    feed.version = json::string(object, QStringLiteral("version"));
    feed.path = json::string(object, QStringLiteral("path"));
    feed.notes = json::string(object, QStringLiteral("notes"));
    // A size outside 1 to 2147483648 bytes leaves this empty, which the next check refuses.
    const auto size = json::integer(object, QStringLiteral("size"), 1, maximumPackageBytes);
    const QString hash = json::string(object, QStringLiteral("sha256"));
    const QString signature = json::string(object, QStringLiteral("signature"));
    if (!isVersion(feed.version) || !size || feed.path.isEmpty())
        throw RelayError(msgInvalid);
    if (!Relay::packagePathAllowed(feed.path) || feed.path.contains(QLatin1Char('?')) ||
        feed.path.contains(QLatin1Char('#')))
        throw RelayError(PublicFiles::msgBadPackagePath);
    feed.size = *size;

    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    // fromHex() skips characters that are not hex digits instead of failing, so the pattern must
    // be tested first. Exactly 64 digits then decode to 32 bytes.
    if (!hex.match(hash).hasMatch())
        throw RelayError(msgInvalid);
    feed.sha256 = QByteArray::fromHex(hash.toLatin1());

    const std::optional<QByteArray> decoded = base64::strict(signature);
    // Valid Base64 of another length is refused too, as the signature must be 64 bytes.
    if (!decoded || decoded->size() != signatureBytes)
        throw RelayError(msgInvalid);
    feed.signature = *decoded;
    Q_ASSERT(feed.sha256.size() == sha256Bytes);
    return feed;
}
