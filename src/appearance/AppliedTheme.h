#pragma once
// The applied theme: its wallpaper and colour scheme, the theme saved for the next start
// ("nativeTheme"), the user's adjustments (brightness, transparency, rotation, its group and
// interval: user settings, written a moment after the last change) and the rotation loop, which
// applies the next theme of the group on its timer while the application is active. Reads rows
// and pictures through ThemeSources. Every outcome is reported through `statusRaised`.
// GUI thread only.

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class ThemeSources;

class AppliedTheme : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { Light, Dark };

    AppliedTheme(ThemeSources *sources, QObject *parent = nullptr);
    ~AppliedTheme() override;

    // The applied theme (wallpaperChanged): picture and scheme are absent together.
    const QImage &image() const { return m_image; }
    std::optional<Scheme> appearance() const { return m_appearance; }
    const QString &current() const { return m_current; }

    // Adjustments (settingsChanged). The setters store and write the user setting without
    // clamping; those of rotation, group and interval restart the rotation loop.
    double brightness() const { return m_brightness; }
    double transparency() const { return m_transparency; }
    bool rotation() const { return m_rotation; }
    const QString &group() const { return m_group; }
    int interval() const { return m_interval; }
    void setBrightness(double value);
    void setTransparency(double value);
    void setRotation(bool on);
    void setGroup(const QString &group);
    void setInterval(int seconds);

    // Applies a theme id and saves it for the next start; whether it was applied. The default
    // appearance applies at once, before the first suspension, and turns rotation off.
    QCoro::Task<bool> apply(QString id);
    // An apply still under way will not take effect.
    void cancelPending();
    // Applies the saved theme and starts the rotation loop.
    QCoro::Task<> restoreSaved();

    // Whether the application is active; the loops only work while it is. Tests replace it.
    void setApplicationActive(std::function<bool()> active) { m_applicationActive = std::move(active); }
    bool applicationActive() const { return m_applicationActive(); }
    bool rotationLoopRunning() const;

Q_SIGNALS:
    void wallpaperChanged();
    void settingsChanged();
    // The default appearance was applied: no gallery preview stays picked.
    void defaultApplied();
    void statusRaised(const QString &status);

private:
    class PendingSettings;

    // Stores an adjustment: seen at once by every reader in the process, written to the disk a
    // moment after the last change (and when the theme ends), so a slider drag writes once.
    void save(const QString &key, const QVariant &value);
    void setWallpaper(QImage image, std::optional<Scheme> scheme, QString current);
    void schedule();
    void armRotation();
    QCoro::Task<> rotationTick(quint64 generation);

    ThemeSources *m_sources;
    QImage m_image;
    std::optional<Scheme> m_appearance;
    QString m_current;
    QUuid m_applyGeneration = QUuid::createUuid();
    double m_brightness = 100;
    double m_transparency = 75;
    bool m_rotation = false;
    QString m_group = QStringLiteral("qel");
    int m_interval = 300;

    std::unique_ptr<PendingSettings> m_settings;
    QTimer *m_settingsWrite;
    std::function<bool()> m_applicationActive;
    QTimer *m_rotationTimer;
    quint64 m_rotationGeneration = 0; // renewed by every schedule(): an older tick stops
    // The theme the rotation tried last when applying it failed: the next tick moves on from
    // it instead of retrying the same broken theme for ever.
    QString m_rotationCursor;
};
