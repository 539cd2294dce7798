/*
 * Turns a connection event into a fixed-shape JSON body and posts it, provided stored consent
 * allows it. The constructor loads the consent record, and setEnabled rewrites it and drops
 * whatever has not finished. An event passes through record, which filters, throttles and builds
 * the request, then through a zero-delay timer into send, which hands it to the injected upload or
 * to the network. The two halves share m_tasks, where an id with a null reply is queued and one
 * with a reply is in flight, so an id removed in between cancels its upload.
 */
#include "relay/Diagnostics.h"

#include "model/Durations.h"
#include "relay/NoCookieJar.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

constexpr auto throttle = 3000ms;    // at most one upload per interval
constexpr auto uploadLimit = 5000ms; // whole transfer, connect to last byte
constexpr qint64 maxDurationMs = 600000;

// These lists are closed. An operation or outcome outside them makes record drop the event, while
// an unlisted error code still goes out, as UNKNOWN.
const QStringList operations{QStringLiteral("connect"), QStringLiteral("request"), QStringLiteral("pin"),
                             QStringLiteral("upgrade")};
const QStringList outcomes{QStringLiteral("success"), QStringLiteral("failure"), QStringLiteral("timeout"),
                           QStringLiteral("denied")};
const QStringList errorCodes{QStringLiteral("NONE"),
                             QStringLiteral("NETWORK"),
                             QStringLiteral("TIMEOUT"),
                             QStringLiteral("DENIED"),
                             QStringLiteral("PIN_INVALID"),
                             QStringLiteral("PIN_REQUIRED"),
                             QStringLiteral("PIN_SETUP_REQUIRED"),
                             QStringLiteral("UPDATE_FAILED"),
                             QStringLiteral("UNKNOWN")};

// The stored Boolean; the INI backend may hand Booleans back as text.
std::optional<bool> storedFlag(const QVariant &value)
{
    // Only a real Boolean or the exact lower-case words count. "True", "1" or a number gives
    // nothing, which load treats as no consent rather than as a refusal.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true"))
            return true;
        if (value.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

} // namespace

Diagnostics::Diagnostics(const QString &settingsFile, Upload upload, QObject *parent)
    : QObject(parent),
      m_settings(settingsFile.isEmpty() ? std::make_unique<QSettings>()
                                        : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)),
      m_upload(std::move(upload))
{
    load();
}

Diagnostics::~Diagnostics()
{
    for (const auto &reply : std::as_const(m_tasks))
        if (reply)
            reply->abort();
}

Diagnostics &Diagnostics::shared()
{
    // Created on first use and never deleted, so its destructor does not run at exit. It uses the
    // default QSettings, so the application's organisation and name must be set before the first
    // call.
    static Diagnostics *instance = new Diagnostics;
    return *instance;
}

void Diagnostics::load()
{
    // The record is kept as plain keys under its group, so the settings file stays readable. An
    // older build stored it as one serialised dictionary under the group's name: that is read once
    // and rewritten as plain keys.
    const QVariant legacy = m_settings->value(consentKey);
    QVariantMap record;
    if (legacy.isValid()) {
        // A legacy value of another type becomes an empty map: it is removed, nothing is
        // rewritten, and the version test below then leaves consent ungiven.
        record = legacy.typeId() == QMetaType::QVariantMap ? legacy.toMap() : QVariantMap();
        m_settings->remove(consentKey);
        if (!record.isEmpty())
            writeRecord(record.value(QStringLiteral("policyVersion")), record.value(QStringLiteral("enabled")));
        m_settings->sync();
    } else {
        m_settings->beginGroup(consentKey);
        for (const QString &key : m_settings->childKeys())
            record.insert(key, m_settings->value(key));
        m_settings->endGroup();
    }
    // Consent counts only for exactly this policy version. A missing or different one leaves the
    // defaults: not consented, not enabled, selection on. Changing policyVersion therefore
    // requires consent again.
    if (record.value(QStringLiteral("policyVersion")).toString() != policyVersion)
        return;
    const auto flag = storedFlag(record.value(QStringLiteral("enabled")));
    if (!flag)
        return;
    m_consented = true;
    m_enabled = *flag;
    m_selection = *flag;
}

void Diagnostics::writeRecord(const QVariant &version, const QVariant &enabled)
{
    m_settings->beginGroup(consentKey);
    m_settings->setValue(QStringLiteral("policyVersion"), version);
    // An invalid variant means the old record had no such key, so none is written and storedFlag
    // later finds no choice.
    if (enabled.isValid())
        m_settings->setValue(QStringLiteral("enabled"), enabled);
    m_settings->endGroup();
}

void Diagnostics::setSelection(bool value)
{
    // Changes only the choice in memory; nothing is stored or enabled until setEnabled. The early
    // return keeps a slot of changed() that sets the same value again from recursing.
    if (m_selection == value)
        return;
    m_selection = value;
    Q_EMIT changed();
}

void Diagnostics::setEnabled(bool value)
{
    // Removing the key also clears everything under the group, so no stale entry survives beside
    // the two new ones.
    m_settings->remove(consentKey);
    writeRecord(policyVersion, value);
    m_settings->sync();
    m_generation = QUuid::createUuid();
    // The table is emptied before the aborts because abort emits finished at once, and that
    // handler removes from m_tasks; the loop must not walk a hash that changes under it. Queued
    // sends find their id gone and stop.
    const auto tasks = std::exchange(m_tasks, {});
    for (const auto &reply : tasks)
        if (reply)
            reply->abort();
    m_selection = value;
    m_consented = true;
    m_enabled = value;
    // Emitted last, so listeners read the new state, and also when the value is the same as
    // before, since consent itself may be new.
    Q_EMIT changed();
}

QString Diagnostics::applicationVersion(const QString &candidate)
{
    // Three numbers of one to four digits pass, such as "1.20.3"; "1.2" or "1.2.3-beta" becomes
    // "0.0.0", so no free text from a build reaches the body.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,4}\\.\\d{1,4}\\.\\d{1,4}$"));
    return pattern.match(candidate).hasMatch() ? candidate : QStringLiteral("0.0.0");
}

QString Diagnostics::osVersion()
{
    // The kernel release ("6.1.0-18-amd64") is the closest thing to a major.minor.patch here.
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = leading.match(QSysInfo::kernelVersion());
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    QStringList parts;
    // Missing parts become 0: "6.1.0-18-amd64" gives "6.1.0" and "6.8-rc1" gives "6.8.0". What
    // follows the matched numbers is left out.
    for (int i = 1; i <= 3; ++i)
        parts << (match.captured(i).isEmpty() ? QStringLiteral("0") : match.captured(i));
    return parts.join(QLatin1Char('.'));
}

QByteArray Diagnostics::document(const QString &operation, const QString &outcome, const QString &errorCode,
                                 qint64 durationMs)
{
    // Operation and outcome are written as given, since record has already checked them. The
    // duration is clamped: -5 becomes 0 and 700000 becomes 600000.
    const QJsonObject body{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("policyVersion"), policyVersion},
        {QStringLiteral("client"), QStringLiteral("linux")},
        {QStringLiteral("appVersion"), applicationVersion(QCoreApplication::applicationVersion())},
        {QStringLiteral("osVersion"), osVersion()},
        {QStringLiteral("operation"), operation},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("errorCode"), errorCodes.contains(errorCode) ? errorCode : QStringLiteral("UNKNOWN")},
        {QStringLiteral("durationMs"), qBound<qint64>(0, durationMs, maxDurationMs)},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void Diagnostics::record(const QUrl &origin, const QString &operation, const QString &outcome,
                         const QString &errorCode, qint64 durationMs)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_enabled || !m_consented || origin.scheme() != QLatin1String("https") ||
        !origin.userName().isEmpty() || !origin.password().isEmpty() || !operations.contains(operation) ||
        !outcomes.contains(outcome))
        return;
    // The steady clock keeps the interval right when the system time is changed. With unscaled
    // durations, after an accepted event at 0 ms one at 2999 ms is dropped and one at 3000 ms
    // passes; dropped events do not extend the wait.
    if (m_last && now - *m_last < durations::scaled(throttle))
        return;

    QUrl url;
    url.setScheme(origin.scheme());
    url.setHost(origin.host());
    url.setPort(origin.port());
    url.setPath(QStringLiteral("/api/diagnostics"));
    if (!url.isValid() || url.host().isEmpty())
        return;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(durations::scaledMs(uploadLimit));

    const QUuid task = QUuid::createUuid();
    const QUuid generation = m_generation;
    // Set only once the event has passed every test, so a rejected one does not use up the
    // interval. The interval counts from here, whether or not the upload later succeeds.
    m_last = now;
    m_tasks.insert(task, nullptr);
    const QByteArray body = document(operation, outcome, errorCode, durationMs);
    // Sending from the event loop lets record return before any network work. With this as
    // context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this,
                       [this, task, generation, request, body] { send(task, generation, request, body); });
}

void Diagnostics::send(QUuid task, QUuid generation, QNetworkRequest request, QByteArray body)
{
    if (!m_tasks.contains(task))
        return;
    if (!m_enabled || generation != m_generation) {
        m_tasks.remove(task);
        return;
    }
    if (m_upload) {
        m_tasks.remove(task);
        m_upload(request, body);
        return;
    }
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setCookieJar(new NoCookieJar(m_network));
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    QNetworkReply *reply = m_network->post(request, body);
    m_tasks.insert(task, reply);
    // The request's transfer timeout restarts whenever bytes move, so a slow trickle could outlast
    // it; this timer caps the whole transfer. As a child of the reply it goes away with it.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit->start(durations::scaled(uploadLimit));
    // Runs for success, error and abort alike. The result is not looked at, so a failed upload is
    // simply forgotten.
    QObject::connect(reply, &QNetworkReply::finished, this, [this, task, reply] {
        m_tasks.remove(task);
        reply->deleteLater();
    });
}
