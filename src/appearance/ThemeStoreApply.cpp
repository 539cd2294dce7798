// Applying a theme, restoring the saved one at start, resolving ids and reading the
// service's catalogue merged with the local pictures.
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemePicture.h"
#include "appearance/ThemeStore.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString nativeThemeKey = QStringLiteral("nativeTheme");
const QString msgApplied = QStringLiteral("已应用，下次启动自动恢复");
const QString msgDeleted = QStringLiteral("主题已删除，可在主题设置中恢复");
const QString msgMissing = QStringLiteral("主题不存在");
const QString msgBadPicture = QStringLiteral("壁纸图片格式无效");
const QString msgStoreGone = QStringLiteral("主题设置已关闭");

// Throws on malformed bytes, so callers only get valid JSON; whether it holds an array or an
// object is left for them to check.
QJsonDocument parse(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw PlatformError(error.errorString());
    return document;
}

} // namespace

QCoro::Task<> ThemeStore::restore()
{
    return doRestore();
}

QCoro::Task<> ThemeStore::doRestore()
{
    QPointer<ThemeStore> self(this);
    startWatching();
    try {
        co_await refreshShared();
    } catch (...) {
        // A registry that cannot be read must not keep the saved theme from coming back.
    }
    if (!self)
        co_return;
    const QString saved = QSettings().value(nativeThemeKey).toString();
    if (!saved.isEmpty() && saved != defaultTheme) {
        co_await doApply(saved);
        if (!self)
            co_return;
    }
    // Reached after a failed apply too, because doApply reports failures through the status and
    // its result instead of throwing them.
    schedule();
}

QCoro::Task<> ThemeStore::apply(QString id)
{
    co_await doApply(std::move(id));
}

// Resolves the row, fetches its picture, decodes it and only then changes the wallpaper, so a
// failure on the way leaves the old one in place. Returns true only when the theme was applied.
// Each call stores a fresh token in m_applyGeneration: if B is requested while A is still
// downloading, A later finds B's token and returns false without touching wallpaper, setting or
// status.
QCoro::Task<bool> ThemeStore::doApply(QString id)
{
    QPointer<ThemeStore> self(this);
    const QUuid token = QUuid::createUuid();
    m_applyGeneration = token;

    // This branch never suspends, so the default is in place as soon as the call returns; the
    // token replaced above also makes a picture still loading give up.
    if (id == defaultTheme) {
        m_previewGeneration = QUuid::createUuid();
        setWallpaper(QImage(), std::nullopt, defaultTheme);
        setSelection(std::nullopt, QImage());
        setRotation(false);
        QSettings().setValue(nativeThemeKey, defaultTheme);
        m_rotationCursor.clear();
        setStatus(msgApplied);
        co_return true;
    }

    QString failure;
    try {
        const QJsonObject row = co_await doResolve(id);
        if (!self)
            co_return false;
        const QByteArray bytes = co_await doImageData(json::string(row, QStringLiteral("image")));
        if (!self)
            co_return false;
        // Decoding runs on a pool thread and co_await resumes on this one, so members are only
        // touched here.
        const QImage picture = co_await QtConcurrent::run(ThemePicture::decode, bytes);
        if (!self)
            co_return false;
        if (picture.isNull())
            throw RelayError(msgBadPicture);
        if (m_applyGeneration != token)
            co_return false;
        // Any value but "light", a missing one included, gives the dark scheme.
        const bool light = json::string(row, QStringLiteral("appearance")) == QLatin1String("light");
        setWallpaper(picture, light ? Scheme::Light : Scheme::Dark, id);
        QSettings().setValue(nativeThemeKey, id);
        m_rotationCursor.clear();
        setStatus(msgApplied);
        co_return true;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // An overtaken request stays silent, so its late error cannot replace the status of the newer
    // one.
    if (self && m_applyGeneration == token)
        setStatus(failure);
    co_return false;
}

QCoro::Task<QJsonObject> ThemeStore::resolve(QString id)
{
    return doResolve(std::move(id));
}

// Looks in memory first, then in the library, then asks the service according to the form of the
// id. The hidden check comes before all of them, because m_catalog also keeps rows of withdrawn or
// hidden themes, which would otherwise be found.
QCoro::Task<QJsonObject> ThemeStore::doResolve(QString id)
{
    // The id becomes part of a request path, so the whole of it must match: "ver_ab12cd34", with
    // eight characters after the prefix, passes, while "ver_ab12" does not.
    static const QRegularExpression communityId(
        QRegularExpression::anchoredPattern(QStringLiteral("ver_[a-z0-9]{8,64}")));
    QPointer<ThemeStore> self(this);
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
        // Called for its side effect: it files the service's rows in m_catalog, which is searched
        // next; the returned list is not used.
        co_await doLoadLocal();
        if (!self)
            throw RelayError(msgStoreGone);
        if (const auto found = m_catalog.constFind(id); found != m_catalog.constEnd())
            co_return *found;
        throw RelayError(msgMissing);
    }
    if (communityId.match(id).hasMatch()) {
        const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/community/") + id +
                                                              QStringLiteral("/preview"));
        if (!self)
            throw RelayError(msgStoreGone);
        const QJsonDocument document = parse(bytes);
        const QJsonObject row = document.isObject() ? document.object() : QJsonObject();
        m_catalog.insert(id, row);
        co_return row;
    }
    if (const auto found = m_catalog.constFind(id); found != m_catalog.constEnd())
        co_return *found;
    throw RelayError(msgMissing);
}

QCoro::Task<QList<QJsonObject>> ThemeStore::loadLocal()
{
    return doLoadLocal();
}

QCoro::Task<QList<QJsonObject>> ThemeStore::doLoadLocal()
{
    QPointer<ThemeStore> self(this);
    const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/catalog.json"));
    if (!self)
        throw RelayError(msgStoreGone);
    const QJsonDocument document = parse(bytes);

    QList<QJsonObject> catalogue;
    if (document.isArray()) {
        for (const QJsonValue &value : document.array()) {
            // Two rows followed by a number end as an empty list, not as two rows.
            if (!value.isObject()) {
                catalogue.clear(); // a list with anything but rows counts as no list
                break;
            }
            catalogue.append(value.toObject());
        }
    }
    m_local = catalogue;
    for (const QJsonObject &row : std::as_const(catalogue))
        m_catalog.insert(json::string(row, QStringLiteral("id")), row);

    QList<QJsonObject> rows = catalogue;
    if (m_library)
        for (const ThemeLibrary::Photo &photo : m_library->photos())
            rows.append(photo.row());
    // Hiding filters the returned list only; m_local and m_catalog keep the service's rows
    // unfiltered, and doResolve makes its own check.
    rows.removeIf([this](const QJsonObject &row) { return hidden(json::string(row, QStringLiteral("id"))); });
    co_return rows;
}
