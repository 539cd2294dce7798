/*
 * Plays the computer behind a conversation: command handlers read and change the stored threads,
 * and events go out through the service. A client first gets a whole state, which fixes the
 * revision and the first turn it knows (`window`); after that upsert() changes one turn, raises
 * the revision and pushes a delta built on both. Fetching an older page moves `window` back, so
 * later deltas cover the older turns too. The const builders only read the threads, which lets a
 * test make an event without sending it.
 */
#include "FakeThreads.h"

#include <QJsonArray>
#include <QTimer>

namespace {
// Tests that reach into `threads` directly must build the same key, for example "d1|new1".
QString keyOf(const QString &device, const QString &thread)
{
    return device + QLatin1Char('|') + thread;
}

QJsonArray array(const QList<QJsonObject> &objects)
{
    QJsonArray list;
    for (const QJsonObject &object : objects)
        list.append(object);
    return list;
}
} // namespace

FakeThreads::FakeThreads(FakeService &service, QObject *parent) : QObject(parent), m_service(service)
{
    service.onCommand(QStringLiteral("subscribe"), [this](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const QString id = request.value(QStringLiteral("threadId")).toString();
        // A missing or non-numeric page size means 40; an explicit 0 sends the whole thread.
        const int pageSize = request.value(QStringLiteral("pageSize")).toInt(40);
        // The zero timer lets the handler return its answer before the state is pushed. The state
        // is built when the timer fires, so changes made in between are included. With `this` as
        // context, nothing fires after the object is destroyed.
        if (stateOnSubscribe)
            QTimer::singleShot(0, this, [this, device, id, pageSize] { pushState(device, id, pageSize); });
        return std::optional(FakeService::Reply::ok());
    });
    service.onCommand(QStringLiteral("conversationPage"), [this](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const QString id = request.value(QStringLiteral("threadId")).toString();
        const QString cursor = request.value(QStringLiteral("cursor")).toString();
        bool ok = false;
        // The cursor is the "c<index>" text made by sync(), naming the first turn the client
        // already has. An empty cursor or one without a number leaves `ok` false and is refused.
        const int end = cursor.mid(1).toInt(&ok);
        if (!cursor.startsWith(QLatin1Char('c')) || !ok)
            return std::optional(FakeService::Reply::fail(QStringLiteral("游标无效")));
        Thread &t = thread(device, id);
        // Steps back up to 40 turns, whatever page size the subscription used. With 100 turns,
        // "c60" gives first = 20 and the next cursor "c20"; the one after reaches 0 and "hasMore"
        // turns false. The reply holds the turns from `first` to the end, not just the older ones.
        const int first = std::max(0, end - 40);
        t.window = first;
        // "turns" goes into a copy, because deltaEvent() sends `t.state` as it is and must not
        // carry the turns along.
        QJsonObject state = t.state;
        state.insert(QStringLiteral("turns"), array(t.turns.mid(first)));
        return std::optional(FakeService::Reply::ok(QJsonObject{
            {QStringLiteral("state"), state}, {QStringLiteral("sync"), sync(device, id, first)}}));
    });
    service.onCommand(QStringLiteral("send"), [this](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const QString id = request.value(QStringLiteral("threadId")).toString();
        const QString text = request.value(QStringLiteral("text")).toString();
        auto reply =
            FakeService::Reply::ok(QJsonObject{{QStringLiteral("delivery"), QStringLiteral("queued")}});
        reply.withProgress(QJsonObject{{QStringLiteral("threadId"), id},
                                       {QStringLiteral("message"), QStringLiteral("电脑已收到消息")}});
        // The id comes from the number of turns at this moment: a thread with three turns gets
        // "sent3". Asking for the thread also creates it if it is unknown.
        const QString turnId = QStringLiteral("sent%1").arg(thread(device, id).turns.size());
        // Deferred so that the reply is returned before the delta is pushed. The empty agent text
        // makes a turn that holds only the user's message.
        QTimer::singleShot(
            0, this, [this, device, id, turnId, text] { upsert(device, id, turn(turnId, text, QString())); });
        return std::optional(reply);
    });
    service.onCommand(QStringLiteral("create"), [this](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const bool claude = request.value(QStringLiteral("provider")).toString() == QLatin1String("claude");
        // Both providers share one counter, so a Claude thread followed by another kind gives
        // "claude:new1" and then "new2".
        const QString id =
            (claude ? QStringLiteral("claude:new%1") : QStringLiteral("new%1")).arg(++createdCount);
        Thread &t = thread(device, id);
        // Inserted before the fixed keys below, so a scripted "status", "firstTurn" or
        // "activeTurnId" is overwritten.
        if (!claude)
            for (auto it = createdCodexState.begin(); it != createdCodexState.end(); ++it)
                t.state.insert(it.key(), it.value());
        t.state.insert(QStringLiteral("status"), QStringLiteral("active"));
        t.state.insert(QStringLiteral("firstTurn"), true);
        t.state.insert(QStringLiteral("activeTurnId"), QStringLiteral("first"));
        // Set directly instead of through upsert(), so the revision stays as it is and no delta is
        // pushed; the client learns the first turn from the progress packet with the state.
        t.turns = {
            turn(QStringLiteral("first"), request.value(QStringLiteral("text")).toString(), QString())};
        QJsonObject state = t.state;
        state.insert(QStringLiteral("turns"), array(t.turns));
        auto reply = FakeService::Reply::ok(
            QJsonObject{{QStringLiteral("delivery"), QJsonObject()}, {QStringLiteral("threadId"), id}});
        reply.withProgress(QJsonObject{{QStringLiteral("message"), QStringLiteral("正在创建会话")}});
        reply.withProgress(QJsonObject{{QStringLiteral("threadId"), id}, {QStringLiteral("state"), state}});
        reply.withProgress(QJsonObject{{QStringLiteral("threadId"), id},
                                       {QStringLiteral("message"), QStringLiteral("会话已创建")}});
        return std::optional(reply);
    });
    service.onCommand(QStringLiteral("readFile"), [this](const QJsonObject &request) {
        // The href must equal the key in `files` exactly; no path is resolved.
        const auto found = files.constFind(request.value(QStringLiteral("href")).toString());
        if (found == files.constEnd())
            return std::optional(FakeService::Reply::fail(QStringLiteral("文件不存在")));
        // JSON cannot hold raw bytes, so the content travels as base64.
        return std::optional(FakeService::Reply::ok(
            QJsonObject{{QStringLiteral("name"), found->name},
                        {QStringLiteral("data"), QString::fromLatin1(found->data.toBase64())}}));
    });
    service.onCommand(QStringLiteral("projects"), [this](const QJsonObject &) {
        return std::optional(
            FakeService::Reply::ok(QJsonObject{{QStringLiteral("projects"), array(projects)}}));
    });
    service.onCommand(QStringLiteral("models"), [this](const QJsonObject &) {
        return std::optional(FakeService::Reply::ok(QJsonObject{{QStringLiteral("models"), array(models)}}));
    });
    service.onCommand(QStringLiteral("settings"), [](const QJsonObject &request) {
        QJsonObject result{{QStringLiteral("applied"), true}};
        // Echoes the choice without storing it in any thread. An "effort" without a "model" is
        // ignored, and a "model" without an "effort" yields no "effort" key, since inserting an
        // undefined value leaves the key out.
        if (request.contains(QStringLiteral("model"))) {
            result.insert(QStringLiteral("model"), request.value(QStringLiteral("model")));
            result.insert(QStringLiteral("effort"), request.value(QStringLiteral("effort")));
        }
        return std::optional(FakeService::Reply::ok(result));
    });
}

// The reference points into the hash, so do not keep it across a call that may insert another
// thread.
FakeThreads::Thread &FakeThreads::thread(const QString &device, const QString &id)
{
    auto found = threads.find(keyOf(device, id));
    if (found == threads.end()) {
        Thread fresh;
        fresh.state = QJsonObject{{QStringLiteral("status"), QStringLiteral("idle")},
                                  {QStringLiteral("activeTurnId"), QString()},
                                  {QStringLiteral("firstTurn"), false}};
        found = threads.insert(keyOf(device, id), fresh);
    }
    return *found;
}

// The item ids "u" and "a" repeat in each turn, so they identify an item only together with the
// turn id. An empty `agent` leaves the reply out, as for a turn still waiting for its answer.
QJsonObject FakeThreads::turn(const QString &id, const QString &user, const QString &agent)
{
    QJsonArray items{QJsonObject{{QStringLiteral("id"), QStringLiteral("u")},
                                 {QStringLiteral("type"), QStringLiteral("userMessage")},
                                 {QStringLiteral("text"), user}}};
    if (!agent.isEmpty())
        items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                 {QStringLiteral("type"), QStringLiteral("agentMessage")},
                                 {QStringLiteral("text"), agent}});
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("items"), items}};
}

// Changes neither the revision nor the client's view, so call it before the state is sent.
// Numbering restarts at 0 on each call; a second call on the same thread needs another prefix, or
// ids repeat and upsert() finds only the first.
void FakeThreads::fill(const QString &device, const QString &id, int count, const QString &prefix)
{
    Thread &t = thread(device, id);
    for (int i = 0; i < count; ++i)
        t.turns.append(turn(prefix + QString::number(i), QStringLiteral("第 %1 个问题").arg(i),
                            QStringLiteral("第 %1 个回答").arg(i)));
}

QJsonObject FakeThreads::sync(const QString &device, const QString &id, int firstTurn) const
{
    // value() does not insert, so an unknown thread reads as a default one with revision "r1".
    const Thread &t = threads.value(keyOf(device, id));
    return QJsonObject{{QStringLiteral("revision"), revisionText(t.revision)},
                       {QStringLiteral("cursor"), QStringLiteral("c%1").arg(firstTurn)},
                       {QStringLiteral("hasMore"), firstTurn > 0}};
}

QJsonObject FakeThreads::stateEvent(const QString &device, const QString &id, int pageSize) const
{
    const Thread &t = threads.value(keyOf(device, id));
    // With 100 turns and a page of 40 the first is 60; with 10 turns the difference is negative
    // and is raised to 0.
    const int first = pageSize > 0 ? std::max(0, int(t.turns.size()) - pageSize) : 0;
    QJsonObject state = t.state;
    state.insert(QStringLiteral("turns"), array(t.turns.mid(first)));
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("state")},
                       {QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), id},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("sync"), sync(device, id, first)}};
}

void FakeThreads::pushState(const QString &device, const QString &id, int pageSize)
{
    Thread &t = thread(device, id);
    // Must use the same formula as stateEvent(), or the turn order in later deltas would start at
    // a different turn than the state sent here.
    t.window = pageSize > 0 ? std::max(0, int(t.turns.size()) - pageSize) : 0;
    m_service.push(stateEvent(device, id, pageSize));
}

QJsonObject FakeThreads::deltaEvent(const QString &device, const QString &id,
                                    const QList<QJsonObject> &turns) const
{
    const Thread &t = threads.value(keyOf(device, id));
    QJsonArray order;
    // The order runs from the first turn the client was sent: with `window` 60 and 101 turns it
    // lists 41 ids. It comes from the stored thread, not from `turns`, so a test can alter one
    // without the other.
    for (const QJsonObject &turn : t.turns.mid(t.window))
        order.append(turn.value(QStringLiteral("id")));
    const QJsonObject syncRecord = sync(device, id, t.window);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("stateDelta")},
                       {QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), id},
                       {QStringLiteral("state"), t.state},
                       {QStringLiteral("sync"), syncRecord},
                       {QStringLiteral("baseRevision"), revisionText(t.revision - 1)},
                       {QStringLiteral("upsertTurns"), array(turns)},
                       {QStringLiteral("removedTurnIds"), QJsonArray()},
                       {QStringLiteral("turnOrder"), order}};
}

void FakeThreads::upsert(const QString &device, const QString &id, const QJsonObject &turn)
{
    Thread &t = thread(device, id);
    const QString turnId = turn.value(QStringLiteral("id")).toString();
    // An existing turn is replaced in place and keeps its position; a new id goes to the end.
    auto existing = std::find_if(t.turns.begin(), t.turns.end(), [&](const QJsonObject &other) {
        return other.value(QStringLiteral("id")).toString() == turnId;
    });
    if (existing != t.turns.end())
        *existing = turn;
    else
        t.turns.append(turn);
    // Raised before the delta is built, because deltaEvent() takes the current revision as the
    // result and the one before as its base: the first change goes from "r1" to "r2".
    t.revision += 1;
    m_service.push(deltaEvent(device, id, {turn}));
}
