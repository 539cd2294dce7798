/*
 * Plays the computer's side of thread commands and history, and the service's side of pairing,
 * sharing and revoking, against the lists of one FakeAccount. A thread command goes through
 * apply(), which moves or edits a row, or fills an error text when it refuses. The answer leaves
 * at once or, for an action in held, when release() runs apply() later. Current rows live in the
 * account and archived ones here, so archiving and unarchiving move a row between the two.
 */
#include "FakeManagement.h"

#include <QJsonArray>
#include <algorithm>

namespace {

// Each name needs its branch in apply(): an action without one would fall through the last else
// and answer with an empty "thread".
const QStringList managementActions{QStringLiteral("open"),      QStringLiteral("pin"),
                                    QStringLiteral("read"),      QStringLiteral("archive"),
                                    QStringLiteral("unarchive"), QStringLiteral("rename"),
                                    QStringLiteral("section")};

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

qsizetype indexOf(const QList<QJsonObject> &rows, const QString &id)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (text(rows.at(i), "id") == id)
            return i;
    return -1;
}

FakeService::HttpReply failure(const QString &message, int status)
{
    return FakeService::HttpReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

} // namespace

FakeManagement::FakeManagement(FakeService &service, FakeAccount &account, QObject *parent)
    : QObject(parent), m_service(service), m_account(account)
{
    for (const QString &action : managementActions) {
        service.onCommand(action, [this, action](const QJsonObject &request) {
            FakeService::Reply reply;
            // Looked up on arrival, so taking an action out of held later does not answer the
            // commands already queued.
            if (held.contains(action)) {
                m_held.append({action, request});
                reply = FakeService::Reply::held();
            } else {
                QString error;
                const QJsonObject result = apply(action, request, error);
                reply = error.isEmpty() ? FakeService::Reply::ok(result) : FakeService::Reply::fail(error);
            }
            // Set after both branches, so held and refused commands send their progress packets
            // too.
            reply.progress = progress.value(action);
            return std::optional(reply);
        });
    }
    service.onCommand(QStringLiteral("history"), [this](const QJsonObject &request) {
        return std::optional(FakeService::Reply::ok(history(request)));
    });

    service.onHttp(QStringLiteral("/api/pair"), [this](const FakeService::HttpRequest &) {
        QJsonObject reply;
        if (!pairCode.isUndefined())
            reply.insert(QStringLiteral("code"), pairCode);
        return std::optional(FakeService::HttpReply::json(reply));
    });
    service.onHttp(QStringLiteral("/api/shares"), [this](const FakeService::HttpRequest &request) {
        const QJsonObject body = request.json();
        const QString device = text(body, "id");
        const QString role = text(body, "role");
        const QString name = text(body, "name");
        if (indexOf(m_account.devices, device) < 0)
            return std::optional(failure(QStringLiteral("设备不存在"), 404));
        QList<QJsonObject> &rows = shares[device];
        const auto named = [&](const QJsonObject &row) { return text(row, "name") == name; };
        if (role == QLatin1String("view") || role == QLatin1String("control")) {
            // Removing first keeps one row per name and puts the changed one last: with A and B as
            // viewers, giving A control leaves B, A.
            rows.removeIf(named);
            rows.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("role"), role}});
        } else if (role == QLatin1String("remove")) {
            rows.removeIf(named);
        } else if (role != QLatin1String("list")) {
            return std::optional(failure(QStringLiteral("共享权限无效"), 400));
        }
        QJsonArray list;
        for (const QJsonObject &row : rows)
            list.append(row);
        return std::optional(FakeService::HttpReply::json(QJsonObject{{QStringLiteral("shares"), list}}));
    });
    service.onHttp(QStringLiteral("/api/revoke"), [this](const FakeService::HttpRequest &request) {
        const qsizetype at = indexOf(m_account.devices, text(request.json(), "id"));
        if (at < 0)
            return std::optional(failure(QStringLiteral("设备不存在"), 404));
        m_account.devices.removeAt(at);
        return std::optional(FakeService::HttpReply::json({}));
    });
}

QJsonObject FakeManagement::phase(const QString &name, const QJsonValue &estimateEndAt)
{
    QJsonObject packet{{QStringLiteral("phase"), name}};
    if (!estimateEndAt.isUndefined())
        packet.insert(QStringLiteral("estimateEndAt"), estimateEndAt);
    return packet;
}

int FakeManagement::release(const QString &action)
{
    int released = 0;
    // Emptied first because the loop puts commands of other actions back into m_held, in their old
    // order. With pin, read, pin waiting, release("pin") leaves read and returns 2; a refused
    // command counts as well.
    const auto waiting = std::exchange(m_held, {});
    for (const auto &[heldAction, request] : waiting) {
        if (heldAction != action) {
            m_held.append({heldAction, request});
            continue;
        }
        QString error;
        // Runs against the account as it is now: of two held archives of one thread, the second
        // finds it gone and gets an error.
        const QJsonObject result = apply(action, request, error);
        const QString id = text(request, "id");
        if (error.isEmpty())
            m_service.sendResult(id, result);
        else
            m_service.sendError(id, error);
        ++released;
    }
    return released;
}

int FakeManagement::heldCount(const QString &action) const
{
    return int(std::count_if(m_held.cbegin(), m_held.cend(),
                             [&](const auto &entry) { return entry.first == action; }));
}

QList<QJsonObject> *FakeManagement::threadsOf(const QString &device)
{
    // Asked first because operator[] would add an empty list for an unknown device; the nullptr is
    // what lets apply() refuse it.
    if (!m_account.threads.contains(device))
        return nullptr;
    return &m_account.threads[device];
}

QJsonObject FakeManagement::apply(const QString &action, const QJsonObject &request, QString &error)
{
    // A scripted failure leaves the lists untouched. Its text must not be empty, because the
    // callers take an empty error for success.
    if (failures.contains(action)) {
        error = failures.value(action);
        return {};
    }
    const QString device = text(request, "deviceId");
    const QString thread = text(request, "threadId");
    QList<QJsonObject> *current = threadsOf(device);
    QList<QJsonObject> &stored = archived[device];
    const qsizetype at = current ? indexOf(*current, thread) : -1;

    QJsonObject result;
    // Comes before the check on at, since an archived thread is not expected in the current list.
    // The whole row moves back, to the top.
    if (action == QLatin1String("unarchive")) {
        const qsizetype was = indexOf(stored, thread);
        if (was < 0 || !current) {
            error = QStringLiteral("会话不存在");
            return {};
        }
        current->prepend(stored.takeAt(was));
        if (!opened.isUndefined())
            result.insert(QStringLiteral("opened"), opened);
    } else if (at < 0) {
        // An unknown device ends here too, as at stays -1 without a list, so the branches below
        // can dereference current.
        error = QStringLiteral("会话不存在");
        return {};
    } else if (action == QLatin1String("archive")) {
        stored.prepend(current->takeAt(at));
    } else if (action != QLatin1String("open")) {
        // Holds just the fields this action touches; they are merged into the row and returned as
        // "thread". Inserting an Undefined value removes the key, so a request without "sectionId"
        // changes nothing, while a null one is stored.
        QJsonObject changed;
        if (action == QLatin1String("pin"))
            changed.insert(QStringLiteral("is_pinned"), request.value(QStringLiteral("pinned")).toBool());
        else if (action == QLatin1String("read"))
            changed.insert(QStringLiteral("hasUnreadTurn"), !request.value(QStringLiteral("read")).toBool());
        else if (action == QLatin1String("rename"))
            changed.insert(QStringLiteral("title"), request.value(QStringLiteral("name")));
        else if (action == QLatin1String("section"))
            changed.insert(QStringLiteral("sectionId"), request.value(QStringLiteral("sectionId")));
        QJsonObject &row = (*current)[at];
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
            row.insert(it.key(), it.value());
        result.insert(QStringLiteral("thread"), changed);
    }
    if (warnings.contains(action))
        result.insert(QStringLiteral("warning"), warnings.value(action));
    return result;
}

QJsonObject FakeManagement::history(const QJsonObject &request) const
{
    const QString device = text(request, "deviceId");
    const QString agent = text(request, "provider");
    const QString query = text(request, "query");
    const bool inArchive = request.value(QStringLiteral("archived")).toBool();
    const int offset = request.value(QStringLiteral("offset")).toInt();
    const QList<QJsonObject> all = inArchive ? archived.value(device) : m_account.threads.value(device);

    QList<QJsonObject> matching;
    for (const QJsonObject &row : all) {
        // Ids starting with "claude:" belong to "claude" and all others to "codex", so another
        // provider matches nothing. An empty query matches every title.
        const bool claude = text(row, "id").startsWith(QLatin1String("claude:"));
        if ((claude ? QLatin1String("claude") : QLatin1String("codex")) == agent &&
            text(row, "title").contains(query))
            matching.append(row);
    }
    // The offset counts matching rows, not stored ones. With 20 matches and 15 rows per page,
    // offset 0 gives 15 rows and hasMore (15 < 20), offset 15 gives 5 and no more (20 < 20 is
    // false). A negative offset gives an empty page.
    QJsonArray page;
    for (qsizetype i = offset; i >= 0 && i < matching.size() && page.size() < historyPage; ++i)
        page.append(matching.at(i));
    return QJsonObject{{QStringLiteral("threads"), page},
                       {QStringLiteral("hasMore"), offset + page.size() < matching.size()}};
}
