#pragma once
// The process-wide recorder of anonymous connection events. It uploads one small JSON document
// per qualifying event to the service, only after consent to the current policy and while
// recording is on; at most one upload per 3 seconds, never queued, never reported to the caller.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSettings;

class Diagnostics : public QObject
{
    Q_OBJECT

public:
    // Replaces the network upload (tests observe uploads through it).
    using Upload = std::function<void(const QNetworkRequest &request, const QByteArray &body)>;

    static inline const QString policyVersion = QStringLiteral("2026-10-16");
    static inline const QString consentKey = QStringLiteral("diagnosticsConsent");

    // `settingsFile` empty: the application's standard user defaults; otherwise an INI file.
    explicit Diagnostics(const QString &settingsFile = {}, Upload upload = {}, QObject *parent = nullptr);
    ~Diagnostics() override;

    static Diagnostics &shared();

    bool selection() const { return m_selection; }
    void setSelection(bool value);
    bool consented() const { return m_consented; }
    bool enabled() const { return m_enabled; }
    // Records consent with the given choice and cancels every upload in flight.
    void setEnabled(bool value);

    // Returns at once and never fails; an event that does not qualify is dropped.
    void record(const QUrl &origin, const QString &operation, const QString &outcome,
                const QString &errorCode, qint64 durationMs);

    // The document one event uploads (exposed so the exact body is testable).
    static QByteArray document(const QString &operation, const QString &outcome,
                               const QString &errorCode, qint64 durationMs);
    static QString applicationVersion(const QString &candidate);
    static QString osVersion();

Q_SIGNALS:
    void changed();

private:
    void load();
    void writeRecord(const QVariant &version, const QVariant &enabled);
    void send(QUuid task, QUuid generation, QNetworkRequest request, QByteArray body);

    bool m_selection = true;
    bool m_consented = false;
    bool m_enabled = false;
    std::unique_ptr<QSettings> m_settings;
    Upload m_upload;
    QHash<QUuid, QPointer<QNetworkReply>> m_tasks;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    QUuid m_generation = QUuid::createUuid();
    QNetworkAccessManager *m_network = nullptr;
};
