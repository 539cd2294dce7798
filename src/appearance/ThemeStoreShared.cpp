// The theme registry (themes withdrawn for everyone, revision of the shared themes), the loop
// that reads it every 15 seconds, and the rotation loop. Both loops wait on timers of the store,
// so they end with it, and only work while the application is active.
#include "appearance/ThemeStore.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds watchInterval = 15s;
constexpr int minimumRotationSeconds = 30;
const QString msgBadRegistry = QStringLiteral("主题清单格式无效");
const QString msgWithdrawn = QStringLiteral("当前主题已被管理员全局删除，已恢复默认外观");
const QString msgRotationUnavailable = QStringLiteral("主题轮换暂不可用，下次自动重试");
const QString msgStoreGone = QStringLiteral("主题设置已关闭");

} // namespace

QCoro::Task<> ThemeStore::refreshShared()
{
    QPointer<ThemeStore> self(this);
    const QByteArray bytes = co_await m_relay->publicData(QStringLiteral("/themes/registry.json"));
    if (!self)
        throw RelayError(msgStoreGone);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PlatformError(parseError.errorString());
    const QJsonObject registry = document.object();
    const std::optional<qint64> revision =
        json::integer(registry, QStringLiteral("revision"), -(qint64(1) << 53), qint64(1) << 53);
    const QJsonValue deletedValue = registry.value(QStringLiteral("deleted"));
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
    if (!previous || *previous != *revision) {
        m_local.clear();
        for (const QString &id : std::as_const(m_globalDeleted))
            m_catalog.remove(id);
        QList<QJsonObject> kept = m_rows;
        const qsizetype removed = kept.removeIf([this](const QJsonObject &row) {
            return m_globalDeleted.contains(json::string(row, QStringLiteral("id")));
        });
        if (removed > 0)
            setPage(kept, m_total, std::nullopt);
    }
    if (m_globalDeleted.contains(m_current)) {
        co_await doApply(defaultTheme);
        if (!self)
            co_return;
        setStatus(msgWithdrawn);
    }
    if (m_selected && m_globalDeleted.contains(json::string(*m_selected, QStringLiteral("id")))) {
        m_previewGeneration = QUuid::createUuid();
        setSelection(std::nullopt, QImage());
    }
}

void ThemeStore::startWatching()
{
    if (m_watchTimer)
        return;
    m_watchTimer = new QTimer(this);
    m_watchTimer->setSingleShot(true);
    connect(m_watchTimer, &QTimer::timeout, this, [this] { watchTick(); });
    m_watchTimer->start(durations::scaled(watchInterval));
}

QCoro::Task<> ThemeStore::watchTick()
{
    QPointer<ThemeStore> self(this);
    if (m_applicationActive()) {
        const std::optional<qint64> before = m_sharedRevision;
        bool read = true;
        try {
            co_await refreshShared();
        } catch (...) {
            read = false; // tried again at the next wake-up
        }
        if (!self)
            co_return;
        if (read && m_sharedRevision != before) {
            // The reload's own status must not hide that the applied theme was withdrawn.
            const bool withdrawn = m_status == msgWithdrawn;
            co_await doLoad(m_offset);
            if (!self)
                co_return;
            if (withdrawn)
                setStatus(msgWithdrawn);
        }
    }
    m_watchTimer->start(durations::scaled(watchInterval));
}

void ThemeStore::schedule()
{
    ++m_rotationGeneration;
    m_rotationTimer->stop();
    if (m_rotation)
        armRotation();
}

void ThemeStore::armRotation()
{
    const int seconds = std::max(m_interval, minimumRotationSeconds);
    m_rotationTimer->start(durations::scaled(std::chrono::seconds(seconds)));
}

QCoro::Task<> ThemeStore::rotationTick(quint64 generation)
{
    QPointer<ThemeStore> self(this);
    if (!m_rotation)
        co_return;
    if (!m_applicationActive()) {
        armRotation();
        co_return;
    }

    QList<QJsonObject> rows;
    bool listed = true;
    try {
        rows = co_await doLoadLocal();
    } catch (...) {
        listed = false;
    }
    if (!self)
        co_return;
    if (!listed)
        setStatus(msgRotationUnavailable);

    QList<QJsonObject> candidates;
    for (const QJsonObject &row : std::as_const(rows))
        if (m_group == QLatin1String("all") || json::string(row, QStringLiteral("group")) == m_group)
            candidates.append(row);

    if (listed && !candidates.isEmpty() && generation == m_rotationGeneration && m_rotation) {
        const auto indexOf = [&candidates](const QString &id) -> qsizetype {
            for (qsizetype i = 0; i < candidates.size(); ++i)
                if (json::string(candidates[i], QStringLiteral("id")) == id)
                    return i;
            return -1;
        };
        // After a failed apply the next tick moves on from the theme that failed.
        qsizetype anchor = m_rotationCursor.isEmpty() ? -1 : indexOf(m_rotationCursor);
        if (anchor < 0)
            anchor = indexOf(m_current);
        const QString next = json::string(candidates[(anchor + 1) % candidates.size()], QStringLiteral("id"));
        const bool applied = co_await doApply(next);
        if (!self)
            co_return;
        if (!applied)
            m_rotationCursor = next;
    }
    // A schedule() meanwhile started a loop of its own; rotation turned off ends this one.
    if (generation == m_rotationGeneration && m_rotation)
        armRotation();
}
