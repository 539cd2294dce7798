#pragma once
// The service's HTTP API under "api/": only the names the service offers, the Origin header and
// the session cookie set by hand, the cookie taken from a successful reply's "Set-Cookie", and a
// 401 that ends the session (the keychain item and the cookie go, and the owner hears of it
// except for a login or registration). A knowledge call fails when device access changed while
// it was under way, so no knowledge content crosses a lock.

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

class HttpTransport;
class SessionCredential;

class ServiceApi : public QObject
{
    Q_OBJECT

public:
    // `accessEpoch` tells the current device-access epoch, which changes with every lock.
    ServiceApi(QUrl origin, HttpTransport *transport, SessionCredential *credential,
               std::function<QUuid()> accessEpoch, QObject *parent = nullptr);

    // POSTs `body` as compact JSON when given, else GETs. Throws RelayError with the service's
    // "error" text (or the status) for a reply other than 200, PlatformError when no reply came.
    QCoro::Task<QJsonObject> call(QString name, std::optional<QJsonObject> body = std::nullopt);

    // The session ended with a 401: the owner's hook, set once, not state kept here.
    std::function<void()> onUnauthorized; // NOLINT(misc-non-private-member-variables-in-classes)

    static bool knownName(const QString &name);
    // The value of the first "session" cookie in a Set-Cookie header (lines of cookies), or
    // nothing when it sets no such cookie. An empty value ends the session.
    static std::optional<QString> sessionCookie(const QByteArray &setCookie);

private:
    QUrl m_origin;
    HttpTransport *m_transport;
    SessionCredential *m_credential;
    std::function<QUuid()> m_accessEpoch;
};
