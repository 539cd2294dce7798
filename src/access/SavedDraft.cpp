/*
 * Converts drafts and their sealed containers to and from compact JSON. Decoding runs from bytes
 * through parseObject to an object, whose fields are then read one at a time by the typed helpers;
 * the first bad field throws and ends the decoding, so a caller gets a complete record or none.
 * Encoding does no such checks. Times cross the boundary as seconds from a 2001 reference date,
 * through a pair of functions that must stay inverse to each other.
 */
#include "access/SavedDraft.h"

#include "model/RelayError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {

// Seconds from the Unix epoch to 2001-01-01T00:00:00Z.
constexpr double referenceOffset = 978307200.0;
// Beyond this a time cannot be held in milliseconds without overflow; no real draft comes near.
constexpr double latestSeconds = 1e13;

// Being noreturn lets the helpers call this as a guard and go on to use the value without an else
// branch.
[[noreturn]] void invalid(const QString &key)
{
    throw PlatformError(QStringLiteral("草稿数据无效：“%1”缺失或类型不符").arg(key));
}

QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON with another root, such as [1], is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw PlatformError(QStringLiteral("草稿数据不是有效的 JSON 对象"));
    return document.object();
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key yields an undefined value, so this one test catches both absence and a wrong
    // type. An empty string passes.
    if (!value.isString())
        invalid(key);
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // An explicit null reads the same as a missing key, and is dropped when the draft is encoded
    // again.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        invalid(key);
    return value.toString();
}

bool requiredBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Nothing is coerced: 0, 1 and "true" are all refused.
    if (!value.isBool())
        invalid(key);
    return value.toBool();
}

double requiredNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // The bound keeps the later conversion in range: 1e13 seconds is about 1e16 milliseconds,
    // while a qint64 holds about 9.2e18.
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || std::abs(value.toDouble()) > latestSeconds)
        invalid(key);
    return value.toDouble();
}

} // namespace

bool SavedDraft::hasSameContent(const SavedDraft &other) const
{
    // Images must match in order as well as in content, and an absent thread differs from an empty
    // one. A field added to the struct must be added here too, or changes to it go unnoticed.
    return key == other.key && device == other.device && provider == other.provider &&
           thread == other.thread && creating == other.creating && text == other.text &&
           images == other.images && project == other.project && sourceThread == other.sourceThread &&
           model == other.model && effort == other.effort;
}

double SavedDraft::referenceSeconds(const QDateTime &time)
{
    // 978307201500 ms since the Unix epoch becomes 978307201.5 s, then 1.5.
    return double(time.toMSecsSinceEpoch()) / 1000.0 - referenceOffset;
}

QDateTime SavedDraft::fromReferenceSeconds(double seconds)
{
    // Rounding rather than truncating matters because a decimal fraction is rarely exact in a
    // double; a value a hair below a whole millisecond would otherwise lose one. 0.5 gives
    // 978307200500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + referenceOffset) * 1000.0)),
                                          Qt::UTC);
}

QJsonObject SavedDraft::toJson() const
{
    QJsonArray imageArray;
    for (const Image &image : images)
        imageArray.append(QJsonObject{{"name", image.name}, {"mime", image.mime}, {"blob", image.blob}});
    QJsonObject object{
        {"key", key},           {"device", device},
        {"provider", provider}, {"creating", creating},
        {"text", text},         {"images", imageArray},
        {"project", project},   {"model", model},
        {"effort", effort},     {"updated", referenceSeconds(updated)},
    };
    // Absent optionals are left out entirely, never written as null.
    if (thread)
        object.insert("thread", *thread);
    if (sourceThread)
        object.insert("sourceThread", *sourceThread);
    return object;
}

QByteArray SavedDraft::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

SavedDraft SavedDraft::fromJson(const QJsonObject &object)
{
    SavedDraft draft;
    draft.key = requiredString(object, "key");
    draft.device = requiredString(object, "device");
    draft.provider = requiredString(object, "provider");
    draft.thread = optionalString(object, "thread");
    draft.creating = requiredBool(object, "creating");
    draft.text = requiredString(object, "text");
    const QJsonValue images = object.value("images");
    if (!images.isArray())
        invalid("images");
    // An element that is not an object is reported as "images", but a bad field inside one is
    // reported under its own name, such as "blob".
    for (const QJsonValue &element : images.toArray()) {
        if (!element.isObject())
            invalid("images");
        const QJsonObject image = element.toObject();
        draft.images.append(Image{requiredString(image, "name"), requiredString(image, "mime"),
                                  requiredString(image, "blob")});
    }
    draft.project = requiredString(object, "project");
    draft.sourceThread = optionalString(object, "sourceThread");
    draft.model = requiredString(object, "model");
    draft.effort = requiredString(object, "effort");
    // The range check in requiredNumber has to come first, since the conversion itself does not
    // test its argument.
    draft.updated = fromReferenceSeconds(requiredNumber(object, "updated"));
    return draft;
}

SavedDraft SavedDraft::decode(const QByteArray &json)
{
    return fromJson(parseObject(json));
}

QByteArray SealedDraft::encode() const
{
    return QJsonDocument(QJsonObject{{"device", device}, {"data", QString::fromLatin1(data.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

SealedDraft SealedDraft::decode(const QByteArray &json)
{
    const QJsonObject object = parseObject(json);
    SealedDraft sealed;
    sealed.device = requiredString(object, "device");
    const QString data = requiredString(object, "data");
    // toLatin1 cannot represent characters above U+00FF, so non-ASCII text is refused before that
    // conversion alters it.
    for (const QChar c : data) {
        if (c.unicode() > 0x7f)
            invalid("data");
    }
    // Without the abort option Qt skips characters outside the alphabet and returns whatever is
    // left. The standard alphabet applies, so "-" and "_" are errors too.
    auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        invalid("data");
    // Only the Base64 layer is undone here; the bytes stay sealed, and their length is not
    // checked.
    sealed.data = *decoded;
    return sealed;
}
