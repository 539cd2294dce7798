/*
 * Sends one named API request with the session cookie and turns the reply into a JSON object or an
 * exception. After the reply the steps run in a fixed order: no HTTP status, access locked
 * meanwhile, session refused, other error status, new session cookie, logout. The credential
 * object is shared with the relay, so what a reply stores or clears here also changes the cookie
 * the command channel gets at its next connect. The service can be destroyed during any wait, so
 * members are used again only after `self` has been checked.
 */
#include "relay/ServiceApi.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Diagnostics.h"
#include "relay/HttpTransport.h"
#include "relay/NetworkFailure.h"
#include "relay/RelayTexts.h"
#include "relay/ServiceOrigin.h"
#include "relay/SessionCredential.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

namespace {

// The name becomes part of the URL path, so only an exact match with this list is sent; a new
// endpoint must be added here first.
const QStringList apiNames{QStringLiteral("themes/access"),
                           QStringLiteral("themes/delete"),
                           QStringLiteral("themes/upload"),
                           QStringLiteral("security"),
                           QStringLiteral("me"),
                           QStringLiteral("login"),
                           QStringLiteral("register"),
                           QStringLiteral("logout"),
                           QStringLiteral("pair"),
                           QStringLiteral("shares"),
                           QStringLiteral("revoke"),
                           QStringLiteral("knowledge"),
                           QStringLiteral("knowledge/save"),
                           QStringLiteral("knowledge/device"),
                           QStringLiteral("knowledge/versions")};

} // namespace

ServiceApi::ServiceApi(QUrl origin, HttpTransport *transport, SessionCredential *credential,
                       std::function<QUuid()> accessEpoch, QObject *parent)
    : QObject(parent), m_origin(std::move(origin)), m_transport(transport), m_credential(credential),
      m_accessEpoch(std::move(accessEpoch))
{
}

bool ServiceApi::knownName(const QString &name)
{
    return apiNames.contains(name);
}

std::optional<QString> ServiceApi::sessionCookie(const QByteArray &setCookie)
{
    // "session=abc; Path=/" gives "abc". The first cookie with exactly this name wins, and an
    // empty value is returned as an empty string, not as nothing.
    const auto cookies = QNetworkCookie::parseCookies(setCookie);
    for (const QNetworkCookie &cookie : cookies)
        if (cookie.name() == "session")
            return QString::fromUtf8(cookie.value());
    return std::nullopt;
}

QCoro::Task<QJsonObject> ServiceApi::call(QString name, std::optional<QJsonObject> body)
{
    if (!knownName(name))
        throw RelayError(QStringLiteral("接口不支持"));
    // Remembered before sending, to be compared once the reply is in.
    const QUuid epoch = m_accessEpoch();
    QNetworkRequest request =
        HttpTransport::request(serviceorigin::at(m_origin, QStringLiteral("api/") + name));
    request.setRawHeader("Origin", m_origin.toString(QUrl::FullyEncoded).toUtf8());
    if (const QByteArray cookie = m_credential->header(); !cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);

    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = nullptr;
    // The presence of a body picks the method: an empty object is still a POST, and only nullopt
    // makes a GET.
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_transport->post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = m_transport->get(request);
    }
    // The network manager deletes a reply it still holds when the relay goes first.
    const auto owner = qScopeGuard([held = QPointer<QNetworkReply>(reply)] {
        if (held)
            held->deleteLater();
    });
    // Becomes null if this object is destroyed while the coroutine waits. Each later co_await that
    // is followed by member access needs the same check.
    QPointer<ServiceApi> self(this);
    co_await m_transport->finished(reply);
    if (!self)
        throw RelayError(relaytexts::disconnected());

    const qint64 elapsed = clock.elapsed();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all. A 404 or 500 also sets an error on the reply
    // but has a status, so it goes on to the handling below.
    if (!statusAttribute.isValid()) {
        Diagnostics::shared().record(m_origin, QStringLiteral("request"), QStringLiteral("failure"),
                                     QStringLiteral("NETWORK"), elapsed);
        throw PlatformError(networkfailure::describe(reply->error(), reply->errorString()));
    }
    const int status = statusAttribute.toInt();
    Diagnostics::shared().record(m_origin, QStringLiteral("request"),
                                 status == 200 ? QStringLiteral("success") : QStringLiteral("failure"),
                                 status == 200 ? QStringLiteral("NONE") : QStringLiteral("DENIED"), elapsed);
    // Covers "knowledge" and the names below it. If a lock or a channel close renewed the epoch
    // while the request ran, the content is withheld even when the status is 200.
    if (name.startsWith(QLatin1String("knowledge")) && m_accessEpoch() != epoch)
        throw RelayError(QStringLiteral("资料访问已锁定"));

    // A 401 without a stored credential, such as a refused first login, has no session to end and
    // is reported only as an error below.
    if (status == 401 && m_credential->value()) {
        if (m_credential->persistent()) {
            co_await m_credential->removeItem();
            if (!self)
                throw RelayError(relaytexts::disconnected());
        }
        m_credential->clear();
        // For login and register the caller learns of the 401 from the exception alone. Other
        // names also call the hook, and the exception still follows.
        if (name != QLatin1String("login") && name != QLatin1String("register") && onUnauthorized) {
            // The handler runs from a copy because it may replace the hook or destroy this object,
            // which is why `self` is checked again afterwards.
            const auto handler = onUnauthorized;
            handler();
            if (!self)
                throw RelayError(relaytexts::disconnected());
        }
    }

    // A body that is not a JSON object gives an empty object, not an error, so a 200 with such a
    // body returns empty.
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    if (status != 200) {
        const QString error = json::string(object, QStringLiteral("error"));
        // The service's own text is preferred; a 500 without one reads "请求失败（500）".
        throw RelayError(error.isEmpty() ? QStringLiteral("请求失败（%1）").arg(status) : error);
    }
    if (reply->hasRawHeader("Set-Cookie")) {
        // Reached only with status 200, so an error reply cannot replace the session. The store is
        // awaited, so the caller resumes after it has finished.
        if (const std::optional<QString> cookie = sessionCookie(reply->rawHeader("Set-Cookie"))) {
            co_await m_credential->store(*cookie);
            if (!self)
                throw RelayError(relaytexts::disconnected());
        }
    }
    // Comes after the cookie step, so a session cookie sent along with the logout reply is cleared
    // too.
    if (name == QLatin1String("logout")) {
        // The session is over once the server said so; the keychain item is removed when the
        // keyring answers, which a prompt or a stalled keyring may delay for long.
        m_credential->clear();
        if (m_credential->persistent())
            m_credential->removeItem();
    }
    co_return object;
}
