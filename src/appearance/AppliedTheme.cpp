/*
 * Holds the applied picture, scheme and theme id plus the user's adjustments, which are read at
 * construction and saved with a delay. apply() resolves a theme's row, fetches its picture,
 * decodes it on a worker thread and then publishes the result; m_applyGeneration decides which of
 * several overlapping calls may do so. Rotation is a single-shot timer whose tick applies the next
 * candidate and arms the timer again, and m_rotationGeneration ends ticks of an older schedule.
 * The constructor arms nothing: a stored rotation starts with restoreSaved() or with a setter that
 * calls schedule().
 */
#include "appearance/AppliedTheme.h"

#include "appearance/ThemePicture.h"
#include "appearance/ThemeSources.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "model/RelayError.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace {

const QString nativeThemeKey = QStringLiteral("nativeTheme");
const QString brightnessKey = QStringLiteral("themeBrightness");
const QString transparencyKey = QStringLiteral("themeTransparency");
const QString rotationKey = QStringLiteral("themeRotation");
const QString groupKey = QStringLiteral("themeRotationGroup");
const QString intervalKey = QStringLiteral("themeRotationInterval");
const QString msgApplied = QStringLiteral("已应用，下次启动自动恢复");
const QString msgBadPicture = QStringLiteral("壁纸图片格式无效");
const QString msgRotationUnavailable = QStringLiteral("主题轮换暂不可用，下次自动重试");

constexpr int minimumRotationSeconds = 30;
// How long the adjustments wait for the next change before they are written.
constexpr std::chrono::milliseconds settingsWriteDelay{500};

// The INI backend gives numbers back as text: anything that reads as a finite number counts.
std::optional<double> storedNumber(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Text such as "nan" parses as a double, and NaN would pass through the constructor's
    // std::clamp unchanged.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// Accepts a real bool or the texts "true" and "1", ignoring case and outer spaces. A missing key
// reads as an empty text and so as false.
bool storedFlag(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace

// QSettings writes its whole file, and waits for the disk, at the next pass of the event loop
// after a change: during a slider drag that is every step. These settings leave the writing to
// the theme's timer and to their end. Unwritten changes are shared by every QSettings of the
// process on the same file, so readers see them at once.
class AppliedTheme::PendingSettings : public QSettings
{
protected:
    bool event(QEvent *event) override
    {
        // QSettings posts this event to itself after a change and would sync on it; swallowing it
        // leaves sync() to m_settingsWrite.
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

AppliedTheme::AppliedTheme(ThemeSources *sources, QObject *parent)
    : QObject(parent), m_sources(sources), m_current(ThemeSources::defaultTheme),
      m_settings(std::make_unique<PendingSettings>()), m_settingsWrite(new QTimer(this)),
      m_rotationTimer(new QTimer(this))
{
    const QSettings &settings = *m_settings;
    // Only stored values are clamped: 150 becomes 120, 10 becomes 30, and a missing or unreadable
    // entry gives 100.
    m_brightness = std::clamp(storedNumber(settings, brightnessKey).value_or(100.0), 30.0, 120.0);
    m_transparency = std::clamp(storedNumber(settings, transparencyKey).value_or(75.0), 0.0, 85.0);
    m_rotation = storedFlag(settings, rotationKey);
    const QVariant group = settings.value(groupKey);
    m_group = group.isValid() ? group.toString() : QStringLiteral("qel");
    const std::optional<double> interval = storedNumber(settings, intervalKey);
    m_interval = 300;
    // The stored interval must equal one of these choices: 60 is taken, while 120 leaves the
    // default of 300.
    for (int accepted : {30, 60, 300, 900})
        if (interval && *interval == accepted)
            m_interval = accepted;

    m_applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    m_rotationTimer->setSingleShot(true);
    // The generation is read when the timer fires. schedule() stops the timer, so the number
    // matters for ticks already suspended in a wait, not for the timer itself.
    connect(m_rotationTimer, &QTimer::timeout, this, [this] { rotationTick(m_rotationGeneration); });
    m_settingsWrite->setSingleShot(true);
    connect(m_settingsWrite, &QTimer::timeout, this, [this] { m_settings->sync(); });
}

// Defined here because PendingSettings is incomplete in the header, and destroying the unique_ptr
// needs the full type. Its QSettings base writes any unsaved changes as it is destroyed.
AppliedTheme::~AppliedTheme() = default;

bool AppliedTheme::rotationLoopRunning() const
{
    return m_rotationTimer->isActive();
}

void AppliedTheme::save(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    // Starting a running timer restarts its countdown, so a series of quick changes ends in one
    // write after the last of them.
    m_settingsWrite->start(durations::scaled(settingsWriteDelay));
}

void AppliedTheme::setBrightness(double value)
{
    m_brightness = value;
    save(brightnessKey, value);
    Q_EMIT settingsChanged();
}

void AppliedTheme::setTransparency(double value)
{
    m_transparency = value;
    save(transparencyKey, value);
    Q_EMIT settingsChanged();
}

void AppliedTheme::setRotation(bool on)
{
    m_rotation = on;
    save(rotationKey, on);
    schedule();
    Q_EMIT settingsChanged();
}

void AppliedTheme::setGroup(const QString &group)
{
    m_group = group;
    save(groupKey, group);
    schedule();
    Q_EMIT settingsChanged();
}

void AppliedTheme::setInterval(int seconds)
{
    m_interval = seconds;
    save(intervalKey, seconds);
    schedule();
    Q_EMIT settingsChanged();
}

void AppliedTheme::setWallpaper(QImage image, std::optional<Scheme> scheme, QString current)
{
    m_image = std::move(image);
    m_appearance = scheme;
    m_current = std::move(current);
    // Emitted once picture, scheme and id are all set, so listeners never see a mix of two themes.
    Q_EMIT wallpaperChanged();
}

void AppliedTheme::cancelPending()
{
    // No apply() holds this new id as its token, so one still waiting fails its comparison and
    // returns false without raising a status.
    m_applyGeneration = QUuid::createUuid();
}

QCoro::Task<> AppliedTheme::restoreSaved()
{
    QPointer<AppliedTheme> self(this);
    const QString saved = QSettings().value(nativeThemeKey).toString();
    // The default is already the state after construction, and applying it here would call
    // setRotation(false) and so wipe the user's saved rotation.
    if (!saved.isEmpty() && saved != ThemeSources::defaultTheme) {
        co_await apply(saved);
        if (!self)
            co_return;
    }
    schedule();
}

QCoro::Task<bool> AppliedTheme::apply(QString id)
{
    QPointer<AppliedTheme> self(this);
    const QUuid token = QUuid::createUuid();
    // From here on an earlier apply() still in progress is outdated, so the last theme asked for
    // wins, whichever picture arrives first.
    m_applyGeneration = token;

    if (id == ThemeSources::defaultTheme) {
        setWallpaper(QImage(), std::nullopt, ThemeSources::defaultTheme);
        Q_EMIT defaultApplied();
        // Goes through schedule(), which stops the timer and raises the generation, so a tick
        // still waiting does not arm it again.
        setRotation(false);
        QSettings().setValue(nativeThemeKey, ThemeSources::defaultTheme);
        m_rotationCursor.clear();
        Q_EMIT statusRaised(msgApplied);
        co_return true;
    }

    QString failure;
    try {
        const QJsonObject row = co_await m_sources->resolve(id);
        if (!self)
            co_return false;
        const QByteArray bytes = co_await m_sources->imageData(json::string(row, QStringLiteral("image")));
        if (!self)
            co_return false;
        // Decoding runs in the thread pool to keep the GUI thread responsive; the coroutine
        // carries on with the finished image.
        const QImage picture = co_await QtConcurrent::run(ThemePicture::decode, bytes);
        if (!self)
            co_return false;
        // Thrown so that an undecodable picture takes the same path as a failed download: reported
        // if this call is still the latest, otherwise dropped.
        if (picture.isNull())
            throw RelayError(msgBadPicture);
        // Nothing below suspends, so the wallpaper, the saved id and the rotation cursor change in
        // one go.
        if (m_applyGeneration != token)
            co_return false;
        const bool light = json::string(row, QStringLiteral("appearance")) == QLatin1String("light");
        setWallpaper(picture, light ? Scheme::Light : Scheme::Dark, id);
        QSettings().setValue(nativeThemeKey, id);
        m_rotationCursor.clear();
        Q_EMIT statusRaised(msgApplied);
        co_return true;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // An exception may arrive after the object has gone, hence the test of self; the failure of an
    // overtaken call is not reported.
    if (self && m_applyGeneration == token)
        Q_EMIT statusRaised(failure);
    co_return false;
}

void AppliedTheme::schedule()
{
    // A tick suspended in loadLocal() or apply() compares this number when it resumes and ends
    // without arming the timer, so two loops never run side by side.
    ++m_rotationGeneration;
    m_rotationTimer->stop();
    if (m_rotation)
        armRotation();
}

void AppliedTheme::armRotation()
{
    // setInterval() does not limit its value, so the floor is applied here: an interval of 5 waits
    // 30 seconds, one of 300 stays 300.
    const int seconds = std::max(m_interval, minimumRotationSeconds);
    m_rotationTimer->start(durations::scaled(std::chrono::seconds(seconds)));
}

QCoro::Task<> AppliedTheme::rotationTick(quint64 generation)
{
    QPointer<AppliedTheme> self(this);
    if (!m_rotation)
        co_return;
    // While the application is inactive no theme is loaded; the tick only waits another full
    // interval and looks again.
    if (!m_applicationActive()) {
        armRotation();
        co_return;
    }

    QList<QJsonObject> rows;
    bool listed = true;
    try {
        rows = co_await m_sources->loadLocal();
    } catch (...) {
        // The failure leaves rows empty. The loop survives it, since the timer is armed again at
        // the end for another try.
        listed = false;
    }
    if (!self)
        co_return;
    if (!listed)
        Q_EMIT statusRaised(msgRotationUnavailable);

    QList<QJsonObject> candidates;
    for (const QJsonObject &row : std::as_const(rows))
        if (m_group == QLatin1String("all") || json::string(row, QStringLiteral("group")) == m_group)
            candidates.append(row);

    // Rotation, group or interval may have changed while the list was loading, in which case this
    // tick must not apply anything.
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
        // With three candidates and the anchor at index 2, (2 + 1) % 3 wraps to 0. An anchor of
        // -1, when neither the cursor nor the current theme is in the group, also gives 0.
        const QString next = json::string(candidates[(anchor + 1) % candidates.size()], QStringLiteral("id"));
        const bool applied = co_await apply(next);
        if (!self)
            co_return;
        if (!applied)
            m_rotationCursor = next;
    }
    // A schedule() meanwhile started a loop of its own; rotation turned off ends this one.
    if (generation == m_rotationGeneration && m_rotation)
        armRotation();
}
