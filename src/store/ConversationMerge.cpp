/*
 * Builds a thread's next snapshot from a payload. A payload that is not a "stateDelta" becomes a
 * snapshot by itself; a delta is first checked against the current snapshot's revision, then put
 * together from a table of turns by id. The table starts with the current turns, loses the removed
 * ones and takes in the upserted ones, and "turnOrder" picks the result from it. A failed check
 * throws before anything is returned, so the caller gets a whole snapshot or none.
 */
#include "store/ConversationMerge.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "model/Snapshot.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace {

const QString invalidData = QStringLiteral("会话数据无效");
const QString revisionChanged = QStringLiteral("会话版本已变化，正在重新同步");
const QString invalidIdentifiers = QStringLiteral("会话增量标识无效");
const QString incompleteDelta = QStringLiteral("会话增量不完整");

// Refuses a list of turns in which an element is no object, has no id or repeats one.
void checkIdentified(const QJsonArray &turns)
{
    // In the table a repeated id would silently replace the earlier turn, so repeats are refused
    // beforehand.
    QSet<QString> seen;
    for (const QJsonValue &value : turns) {
        const QString id = json::string(value.toObject(), QStringLiteral("id"));
        if (!value.isObject() || id.isEmpty() || seen.contains(id))
            throw RelayError(invalidIdentifiers);
        seen.insert(id);
    }
}

} // namespace

QJsonObject ConversationMerge::mergedState(const QJsonObject &payload,
                                           const std::optional<QJsonObject> &current)
{
    if (!current)
        return apply(payload, nullptr).state();
    const Snapshot base(*current);
    return apply(payload, &base).state();
}

Snapshot ConversationMerge::apply(const QJsonObject &payload, const Snapshot *current)
{
    const QJsonValue stateValue = payload.value(QStringLiteral("state"));
    if (!stateValue.isObject())
        throw RelayError(invalidData);
    QJsonObject state = stateValue.toObject();
    const QJsonValue sync = payload.value(QStringLiteral("sync"));
    // Stored within the state because the next delta looks here for the revision it builds on.
    if (sync.isObject())
        state.insert(QStringLiteral("_sync"), sync);
    if (json::string(payload, QStringLiteral("type")) != QLatin1String("stateDelta"))
        return Snapshot(std::move(state));

    const QString base = json::string(payload, QStringLiteral("baseRevision"));
    const QJsonValue currentSync = current ? current->raw.value(QStringLiteral("_sync")) : QJsonValue();
    // With revision "r4" held, a delta based on "r3" is refused, as is one without a base. Passing
    // this check also proves that current is not null, which the lines below rely on.
    if (!currentSync.isObject() || base.isEmpty() ||
        json::string(currentSync.toObject(), QStringLiteral("revision")) != base)
        throw RelayError(revisionChanged);

    // The current turns come with their derivations; only upserted turns are derived anew.
    if (!current->turnIndex || !current->turnIndex->identified)
        throw RelayError(invalidIdentifiers);
    const QJsonArray upserts = payload.value(QStringLiteral("upsertTurns")).toArray();
    checkIdentified(upserts);

    struct Entry
    {
        const Snapshot::Turn *derived = nullptr; // carried over from the current snapshot
        QJsonObject object;                      // an upserted turn, derived when it is kept
    };
    QHash<QString, Entry> table;
    table.reserve(current->turnIndex->turns.size() + upserts.size());
    for (const Snapshot::Turn &turn : current->turnIndex->turns)
        table.insert(turn.id, Entry{&turn, {}});
    // Removals come before upserts, so an id named in both stays, with its upserted content.
    for (const QString &removed : json::strings(payload, QStringLiteral("removedTurnIds")))
        table.remove(removed);
    for (const QJsonValue &value : upserts) {
        const QJsonObject turn = value.toObject();
        table.insert(json::string(turn, QStringLiteral("id")), Entry{nullptr, turn});
    }

    const QJsonValue orderValue = payload.value(QStringLiteral("turnOrder"));
    if (!orderValue.isArray())
        throw RelayError(incompleteDelta);
    const QJsonArray order = orderValue.toArray();
    QList<Snapshot::Turn> turns;
    turns.reserve(order.size());
    QSet<QString> ordered;
    ordered.reserve(order.size());
    // Each id must be in the table and appear once. With current turns a, b, c, b removed and d
    // upserted, the order a, d carries a over, derives d and leaves c out.
    for (const QJsonValue &entry : order) {
        if (!entry.isString())
            throw RelayError(incompleteDelta);
        const QString id = entry.toString();
        const auto found = table.constFind(id);
        if (ordered.contains(id) || found == table.constEnd())
            throw RelayError(incompleteDelta);
        ordered.insert(id);
        // The size before the append is the turn's position in the new order.
        turns.append(found->derived ? *found->derived : Snapshot::derive(found->object, turns.size()));
    }
    return Snapshot::fromTurns(std::move(state), std::move(turns), current);
}
