#include "appearance/ThemeStore.h"

#include "appearance/ThemeLibrary.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTimer>
#include <cmath>

namespace {

const QString brightnessKey = QStringLiteral("themeBrightness");
const QString transparencyKey = QStringLiteral("themeTransparency");
const QString rotationKey = QStringLiteral("themeRotation");
const QString groupKey = QStringLiteral("themeRotationGroup");
const QString intervalKey = QStringLiteral("themeRotationInterval");

// The INI backend gives numbers back as text: anything that reads as a finite number counts.
std::optional<double> storedNumber(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

bool storedFlag(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

// How long the adjustments wait for the next change before they are written.
constexpr std::chrono::milliseconds settingsWriteDelay{500};

} // namespace

// QSettings writes its whole file, and waits for the disk, at the next pass of the event loop
// after a change: during a slider drag that is every step. These settings leave the writing to
// the store's timer and to their end. Unwritten changes are shared by every QSettings of the
// process on the same file, so readers see them at once.
class ThemeStore::PendingSettings : public QSettings
{
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

ThemeStore::ThemeStore(Relay *relay, std::unique_ptr<ThemeLibrary> library, QObject *parent)
    : QObject(parent), m_relay(relay), m_settings(std::make_unique<PendingSettings>()),
      m_settingsWrite(new QTimer(this)), m_rotationTimer(new QTimer(this))
{
    if (library) {
        m_library = std::move(library);
    } else {
        try {
            m_library = std::make_unique<ThemeLibrary>();
        } catch (const std::exception &error) {
            m_libraryError = QStringLiteral("本机主题库无法读取：") + describe(error);
        }
    }

    const QSettings &settings = *m_settings;
    m_brightness = std::clamp(storedNumber(settings, brightnessKey).value_or(100.0), 30.0, 120.0);
    m_transparency = std::clamp(storedNumber(settings, transparencyKey).value_or(75.0), 0.0, 85.0);
    m_rotation = storedFlag(settings, rotationKey);
    const QVariant group = settings.value(groupKey);
    m_group = group.isValid() ? group.toString() : QStringLiteral("qel");
    const std::optional<double> interval = storedNumber(settings, intervalKey);
    m_interval = 300;
    for (int accepted : {30, 60, 300, 900})
        if (interval && *interval == accepted)
            m_interval = accepted;

    m_applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    m_rotationTimer->setSingleShot(true);
    connect(m_rotationTimer, &QTimer::timeout, this, [this] { rotationTick(m_rotationGeneration); });
    m_settingsWrite->setSingleShot(true);
    connect(m_settingsWrite, &QTimer::timeout, this, [this] { m_settings->sync(); });
}

ThemeStore::~ThemeStore() = default;

bool ThemeStore::watching() const
{
    return m_watchTimer != nullptr;
}

bool ThemeStore::rotationLoopRunning() const
{
    return m_rotationTimer->isActive();
}

void ThemeStore::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void ThemeStore::setCollection(const QString &collection)
{
    if (m_collection == collection)
        return;
    m_collection = collection;
    Q_EMIT browsingChanged();
}

void ThemeStore::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    Q_EMIT browsingChanged();
}

void ThemeStore::setFilter(const QString &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    Q_EMIT browsingChanged();
}

void ThemeStore::save(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    m_settingsWrite->start(durations::scaled(settingsWriteDelay));
}

void ThemeStore::setBrightness(double value)
{
    m_brightness = value;
    save(brightnessKey, value);
    Q_EMIT settingsChanged();
}

void ThemeStore::setTransparency(double value)
{
    m_transparency = value;
    save(transparencyKey, value);
    Q_EMIT settingsChanged();
}

void ThemeStore::setRotation(bool on)
{
    m_rotation = on;
    save(rotationKey, on);
    schedule();
    Q_EMIT settingsChanged();
}

void ThemeStore::setGroup(const QString &group)
{
    m_group = group;
    save(groupKey, group);
    schedule();
    Q_EMIT settingsChanged();
}

void ThemeStore::setInterval(int seconds)
{
    m_interval = seconds;
    save(intervalKey, seconds);
    schedule();
    Q_EMIT settingsChanged();
}

bool ThemeStore::hidden(const QString &id) const
{
    return m_globalDeleted.contains(id) || (m_library && m_library->deleted().contains(id));
}

void ThemeStore::setSelection(std::optional<QJsonObject> row, QImage preview)
{
    m_selected = std::move(row);
    m_preview = std::move(preview);
    Q_EMIT selectionChanged();
}

void ThemeStore::setPage(QList<QJsonObject> rows, int total, std::optional<int> offset)
{
    m_rows = std::move(rows);
    m_total = total;
    if (offset)
        m_offset = *offset;
    Q_EMIT pageChanged();
}

void ThemeStore::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT pageChanged();
}

void ThemeStore::setCanManage(bool canManage)
{
    if (m_canManage == canManage)
        return;
    m_canManage = canManage;
    Q_EMIT accessChanged();
}

void ThemeStore::setWallpaper(QImage image, std::optional<Scheme> scheme, QString current)
{
    m_image = std::move(image);
    m_appearance = scheme;
    m_current = std::move(current);
    Q_EMIT wallpaperChanged();
}
