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

// The turns of a list keyed by id, in list order; refuses empty or repeated ids. Elements
// that are not objects count as turns without an id.
QList<QPair<QString, QJsonObject>> identifiedTurns(const QJsonArray &turns)
{
    QList<QPair<QString, QJsonObject>> result;
    QSet<QString> seen;
    for (const QJsonValue &value : turns) {
        const QJsonObject turn = value.toObject();
        const QString id = json::string(turn, QStringLiteral("id"));
        if (!value.isObject() || id.isEmpty() || seen.contains(id))
            throw RelayError(invalidIdentifiers);
        seen.insert(id);
        result.append({id, turn});
    }
    return result;
}

} // namespace

QJsonObject ConversationMerge::mergedState(const QJsonObject &payload,
                                           const std::optional<QJsonObject> &current)
{
    const QJsonValue stateValue = payload.value(QStringLiteral("state"));
    if (!stateValue.isObject())
        throw RelayError(invalidData);
    QJsonObject state = stateValue.toObject();

    if (json::string(payload, QStringLiteral("type")) == QLatin1String("stateDelta")) {
        const QString base = json::string(payload, QStringLiteral("baseRevision"));
        if (!current || !current->value(QStringLiteral("_sync")).isObject() || base.isEmpty() ||
            json::string(current->value(QStringLiteral("_sync")).toObject(), QStringLiteral("revision")) !=
                base)
            throw RelayError(revisionChanged);

        const QJsonValue currentTurns = current->value(QStringLiteral("turns"));
        const QJsonValue upserts = payload.value(QStringLiteral("upsertTurns"));
        const auto existing = identifiedTurns(currentTurns.toArray());
        const auto replacing = identifiedTurns(upserts.toArray());

        QHash<QString, QJsonObject> table;
        for (const auto &[id, turn] : existing)
            table.insert(id, turn);
        for (const QString &removed : json::strings(payload, QStringLiteral("removedTurnIds")))
            table.remove(removed);
        for (const auto &[id, turn] : replacing)
            table.insert(id, turn);

        const QJsonValue orderValue = payload.value(QStringLiteral("turnOrder"));
        if (!orderValue.isArray())
            throw RelayError(incompleteDelta);
        QJsonArray turns;
        QSet<QString> ordered;
        for (const QJsonValue &entry : orderValue.toArray()) {
            if (!entry.isString())
                throw RelayError(incompleteDelta);
            const QString id = entry.toString();
            if (ordered.contains(id) || !table.contains(id))
                throw RelayError(incompleteDelta);
            ordered.insert(id);
            turns.append(table.value(id));
        }
        state.insert(QStringLiteral("turns"), turns);
    }

    const QJsonValue sync = payload.value(QStringLiteral("sync"));
    if (sync.isObject())
        state.insert(QStringLiteral("_sync"), sync);
    return state;
}

Snapshot ConversationMerge::apply(const QJsonObject &payload, const Snapshot *current)
{
    return Snapshot(mergedState(payload, current ? std::optional<QJsonObject>(current->raw) : std::nullopt));
}
