/*
 * Plays the service's single user account: sign-in over HTTP, the device list and the thread
 * lists. The constructor registers the handlers, which work on the public fields that tests also
 * set, so a change shows in the next reply. Login and registration turn sessionValid on and hand
 * out the cookie, which /api/me then checks; logout turns it off. Changing the devices or threads
 * sends nothing by itself: the client learns of it through a push call, a new connection or its
 * own "list" command.
 */
#include "FakeAccount.h"

#include <QJsonDocument>

namespace {
FakeService::HttpReply failure(const QString &message, int status)
{
    return FakeService::HttpReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}
} // namespace

FakeAccount::FakeAccount(FakeService &service, QObject *parent) : QObject(parent), m_service(service)
{
    service.onHttp(QStringLiteral("/api/me"), [this](const FakeService::HttpRequest &request) {
        // Both conditions count: the right cookie fails once the session has ended, and a valid
        // session fails for a request that does not carry the cookie.
        const bool carries = request.header("Cookie").contains("session=" + cookie);
        if (!sessionValid || !carries)
            return std::optional(failure(QStringLiteral("登录已失效"), 401));
        return std::optional(FakeService::HttpReply::json(QJsonObject{{QStringLiteral("name"), name}}));
    });
    service.onHttp(QStringLiteral("/api/login"), [this](const FakeService::HttpRequest &request) {
        const QJsonObject body = request.json();
        // Compares with the current name and password, which a registration may have replaced.
        if (body.value(QStringLiteral("name")).toString() != name ||
            body.value(QStringLiteral("password")).toString() != password)
            return std::optional(failure(QStringLiteral("账号或密码错误"), 401));
        sessionValid = true;
        return std::optional(FakeService::HttpReply::json(QJsonObject{{QStringLiteral("name"), name}})
                                 .withCookie("session=" + cookie + "; Path=/; HttpOnly"));
    });
    service.onHttp(QStringLiteral("/api/register"), [this](const FakeService::HttpRequest &request) {
        const QJsonObject body = request.json();
        // The code is checked before anything is stored, so a failed registration leaves the
        // account as it was.
        if (body.value(QStringLiteral("invitationCode")).toString() != invitationCode)
            return std::optional(failure(QStringLiteral("邀请码无效"), 400));
        // There is one account, so registering overwrites it and the former name can no longer log
        // in.
        name = body.value(QStringLiteral("name")).toString();
        password = body.value(QStringLiteral("password")).toString();
        sessionValid = true;
        return std::optional(FakeService::HttpReply::json(QJsonObject{{QStringLiteral("name"), name}})
                                 .withCookie("session=" + cookie + "; Path=/; HttpOnly"));
    });
    service.onHttp(QStringLiteral("/api/logout"), [this](const FakeService::HttpRequest &) {
        // A failing logout returns early: the session stays valid and the client's cookie is not
        // cleared.
        if (logoutStatus != 200)
            return std::optional(failure(QStringLiteral("服务暂不可用"), logoutStatus));
        sessionValid = false;
        // A maximum age of 0 makes the client drop its cookie at once.
        return std::optional(FakeService::HttpReply::json({}).withCookie("session=; Path=/; Max-Age=0"));
    });
    service.onCommand(QStringLiteral("list"), [this](const QJsonObject &request) {
        // 15 applies when the request has no limit or one that is not a number.
        const int limit = request.value(QStringLiteral("limit")).toInt(15);
        return std::optional(
            FakeService::Reply::ok(listReply(request.value(QStringLiteral("deviceId")).toString(), limit)));
    });
    // With this object as context, the connection ends when it is destroyed. The flag is read at
    // each opening, so a test can turn the push off before a reconnect.
    QObject::connect(&service, &FakeService::connectionOpened, this, [this] {
        if (pushDevicesOnConnect)
            pushDevices();
    });
}

// The row starts with a PIN configured and nothing to resume; FakeAccess edits these same keys
// when it locks or unlocks.
QJsonObject FakeAccount::device(const QString &id, const QString &name, bool online, bool unlocked,
                                const QString &role)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("online"), online},
                       {QStringLiteral("pinConfigured"), true},
                       {QStringLiteral("pinUnlocked"), unlocked},
                       {QStringLiteral("pinResumeAvailable"), false}};
}

QJsonObject FakeAccount::thread(const QString &id, const QString &title, const QJsonObject &extra)
{
    // `extra` goes in first, so the id and title arguments win over its own, while a status it
    // brings is kept.
    QJsonObject row = extra;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("title"), title);
    if (!row.contains(QStringLiteral("status")))
        row.insert(QStringLiteral("status"), QStringLiteral("idle"));
    return row;
}

// The times fall as the numbers rise, so the rows are already newest first: three rows get 1000,
// 999 and 998.
QList<QJsonObject> FakeAccount::numberedThreads(int count, const QString &prefix)
{
    QList<QJsonObject> rows;
    for (int i = 0; i < count; ++i)
        rows.append(thread(prefix + QString::number(i), QStringLiteral("会话 %1").arg(i),
                           QJsonObject{{QStringLiteral("updated_at"), 1000 - i}}));
    return rows;
}

// Sends the whole list as it stands now, so edit the rows before calling.
void FakeAccount::pushDevices()
{
    QJsonArray rows;
    for (const QJsonObject &row : devices)
        rows.append(row);
    m_service.push(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("devices")}, {QStringLiteral("devices"), rows}});
}

void FakeAccount::pushThreads(const QString &device)
{
    // The limit equals the number of threads, so the push carries every row and hasMore is false.
    QJsonObject event = listReply(device, int(threads.value(device).size()));
    event.insert(QStringLiteral("type"), QStringLiteral("threads"));
    event.insert(QStringLiteral("deviceId"), device);
    m_service.push(event);
}

// With 20 threads and a limit of 15, the first 15 rows go out and hasMore is true; with exactly 15
// it is false. A device without an entry gets an empty list.
QJsonObject FakeAccount::listReply(const QString &device, int limit) const
{
    const QList<QJsonObject> all = threads.value(device);
    QJsonArray rows;
    for (qsizetype i = 0; i < all.size() && i < limit; ++i)
        rows.append(all.at(i));
    QJsonObject reply{{QStringLiteral("threads"), rows}, {QStringLiteral("hasMore"), all.size() > limit}};
    // Both providers are reported unless the test has set a list for this device; an empty list
    // set there is sent as empty.
    reply.insert(QStringLiteral("providers"),
                 providers.value(device, QJsonArray{QStringLiteral("codex"), QStringLiteral("claude")}));
    return reply;
}
