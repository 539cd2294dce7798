/*
 * Answers where a theme's row and picture come from: the cached rows, the local library or the
 * relay's public paths. Rows gathered by `loadLocal`, by the gallery through `remember` and by
 * `resolve` itself share one cache, keyed by id. `refreshShared` replaces the withdrawn ids, which
 * `hidden` joins with those hidden on this computer, and `resolve` asks `hidden` before it looks
 * at the cache. The library may be absent, in which case shared themes still work and only its own
 * pictures fail.
 */
#include "appearance/ThemeSources.h"

#include "appearance/ThemeLibrary.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

namespace {

const QString msgBadRegistry = QStringLiteral("主题清单格式无效");
const QString msgDeleted = QStringLiteral("主题已删除，可在主题设置中恢复");
const QString msgMissing = QStringLiteral("主题不存在");

QJsonDocument parse(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw PlatformError(error.errorString());
    return document;
}

} // namespace

ThemeSources::ThemeSources(Relay *relay, std::unique_ptr<ThemeLibrary> library, QObject *parent)
    : QObject(parent), m_relay(relay)
{
    // A library passed in is used as it is; otherwise the default one is opened.
    if (library) {
        m_library = std::move(library);
        return;
    }
    try {
        m_library = std::make_unique<ThemeLibrary>();
    } catch (const std::exception &error) {
        // A library that fails to open does not stop the themes: `m_library` stays null, and the
        // text is kept until someone asks for an imported picture.
        m_libraryError = QStringLiteral("本机主题库无法读取：") + describe(error);
    }
}

ThemeSources::~ThemeSources() = default;

bool ThemeSources::hidden(const QString &id) const
{
    return m_globalDeleted.contains(id) || (m_library && m_library->deleted().contains(id));
}

void ThemeSources::remember(const QJsonObject &row)
{
    // A row with the same id replaces the cached one, so the latest read wins.
    m_catalog.insert(json::string(row, QStringLiteral("id")), row);
}

QCoro::Task<> ThemeSources::refreshShared()
{
    QPointer<ThemeSources> self(this);
    const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/registry.json"));
    if (!self)
        throw RelayError(msgClosed);
    const QJsonDocument document = parse(bytes);
    const QJsonObject registry = document.object();
    // The bounds are plus and minus 2^53, the range in which a JSON number held as a double still
    // represents every integer exactly.
    const std::optional<qint64> revision =
        json::integer(registry, QStringLiteral("revision"), -(qint64(1) << 53), qint64(1) << 53);
    const QJsonValue deletedValue = registry.value(QStringLiteral("deleted"));
    // All checks come before the first member is changed, so a malformed registry leaves the
    // previous revision and withdrawn ids in force.
    if (!document.isObject() || !revision || !deletedValue.isArray())
        throw RelayError(msgBadRegistry);
    QSet<QString> deleted;
    for (const QJsonValue &value : deletedValue.toArray()) {
        if (!value.isString())
            throw RelayError(msgBadRegistry);
        deleted.insert(value.toString());
    }
    // "default" is the default appearance, never a theme: withdrawing it would re-apply the
    // default appearance at every read and keep turning rotation off.
    deleted.remove(defaultTheme);

    const std::optional<qint64> previous = m_sharedRevision;
    m_sharedRevision = revision;
    m_globalDeleted = deleted;
    // Any difference counts, not just a higher number: 7 after 5 and 3 after 5 are both changes, 5
    // after 5 is not. The first read always counts as one.
    const bool changed = !previous || *previous != *revision;
    // Rows cached earlier for ids that are now withdrawn are dropped.
    if (changed)
        for (const QString &id : std::as_const(m_globalDeleted))
            m_catalog.remove(id);
    // Comes last, so a listener that calls `hidden` already gets answers from the new registry.
    Q_EMIT registryRead(changed);
}

// Goes from cheap to costly: cache, then library, then a request chosen by the form of the id. An
// id of no known form fails without any request.
QCoro::Task<QJsonObject> ThemeSources::resolve(QString id)
{
    // The id becomes part of a request path, so only "ver_" and 8 to 64 lowercase letters or
    // digits are let through, with no slash or query sign.
    static const QRegularExpression communityId(
        QRegularExpression::anchoredPattern(QStringLiteral("ver_[a-z0-9]{8,64}")));
    QPointer<ThemeSources> self(this);
    if (hidden(id))
        throw RelayError(msgDeleted);
    if (const auto cached = m_catalog.constFind(id); cached != m_catalog.constEnd())
        co_return *cached;
    if (m_library) {
        for (const ThemeLibrary::Photo &photo : m_library->photos())
            if (photo.id == id)
                co_return photo.row();
    }
    if (id.startsWith(QLatin1String("theme-")) || id.startsWith(QLatin1String("upload-"))) {
        // There is no request for a single id of these kinds; the whole list is read, which fills
        // the cache as a side effect, and the id is looked up again.
        co_await loadLocal();
        if (!self)
            throw RelayError(msgClosed);
        if (const auto found = m_catalog.constFind(id); found != m_catalog.constEnd())
            co_return *found;
        throw RelayError(msgMissing);
    }
    if (communityId.match(id).hasMatch()) {
        const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/community/") + id +
                                                              QStringLiteral("/preview"));
        if (!self)
            throw RelayError(msgClosed);
        const QJsonDocument document = parse(bytes);
        const QJsonObject row = document.isObject() ? document.object() : QJsonObject();
        m_catalog.insert(id, row);
        co_return row;
    }
    if (const auto found = m_catalog.constFind(id); found != m_catalog.constEnd())
        co_return *found;
    throw RelayError(msgMissing);
}

QCoro::Task<QList<QJsonObject>> ThemeSources::loadLocal()
{
    QPointer<ThemeSources> self(this);
    const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/catalog.json"));
    if (!self)
        throw RelayError(msgClosed);
    const QJsonDocument document = parse(bytes);

    QList<QJsonObject> catalogue;
    // JSON that parses but is no array leaves the list empty, and the imported pictures are still
    // returned.
    if (document.isArray()) {
        for (const QJsonValue &value : document.array()) {
            if (!value.isObject()) {
                catalogue.clear(); // a list with anything but rows counts as no list
                break;
            }
            catalogue.append(value.toObject());
        }
    }
    // Hidden rows are cached too, so a theme that is brought back can be resolved without another
    // request. Imported pictures are added only below and stay out of the cache, as `resolve`
    // finds them in the library.
    for (const QJsonObject &row : std::as_const(catalogue))
        remember(row);

    QList<QJsonObject> rows = catalogue;
    if (m_library)
        for (const ThemeLibrary::Photo &photo : m_library->photos())
            rows.append(photo.row());
    // Filters both kinds at once, since an imported picture can be hidden by its id as well.
    rows.removeIf([this](const QJsonObject &row) { return hidden(json::string(row, QStringLiteral("id"))); });
    co_return rows;
}

QCoro::Task<QByteArray> ThemeSources::imageData(QString path)
{
    // The prefix alone decides the source: "custom-" means the library, anything else is a path
    // for the relay.
    if (!path.startsWith(QLatin1String("custom-")))
        co_return co_await m_relay->publicData(path);
    if (!m_library)
        throw RelayError(m_libraryError);
    // Both references of a picture lead to one id: "custom-x" and "custom-x-thumb" give
    // "custom-x".
    const QString id = ThemeLibrary::photoId(path);
    const auto &photos = m_library->photos();
    // Only an id listed in the index gets past this, so `path` can then be nothing but that
    // picture or its thumbnail when it becomes a file name.
    if (std::none_of(photos.begin(), photos.end(),
                     [&id](const ThemeLibrary::Photo &p) { return p.id == id; }))
        throw RelayError(msgNoPhoto);
    QFile file(m_library->file(path));
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    co_return file.readAll();
}
