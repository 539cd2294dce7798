#include "model/Snapshot.h"

#include "model/Json.h"

#include <QJsonArray>
#include <QSet>

namespace {

// UTF-8 length without building the UTF-8 text; a lone surrogate counts as the 3-byte
// replacement character it would be encoded as.
qint64 utf8Length(const QString &text)
{
    qint64 bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

bool isClaude(const QJsonObject &raw)
{
    return json::string(raw, QStringLiteral("provider")) == QLatin1String("claude");
}

const QString turnsKey = QStringLiteral("turns");

// The cost of an object's entries other than "turns", plus the object's own 64.
qint64 costWithoutTurns(const QJsonObject &object)
{
    qint64 cost = 64;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it.key() != turnsKey)
            cost += 48 + 2 * utf8Length(it.key()) + Snapshot::estimatedCost(it.value());
    return cost;
}

// The cost of a "turns" entry whose elements are the given turns.
qint64 turnsEntryCost(const QList<Snapshot::Turn> &turns)
{
    qint64 list = 32;
    for (const Snapshot::Turn &turn : turns)
        list += 16 + turn.cost;
    return 48 + 2 * utf8Length(turnsKey) + list;
}

// Heap bytes of a QString's own buffer: the array header, the UTF-16 units with their
// terminator, and the allocator's bookkeeping. Shared and empty strings are counted per holder,
// which over-counts only the rare string two items share.
qint64 stringCost(const QString &text)
{
    return text.isEmpty() ? 0 : 16 + 2 * (text.size() + 1) + 16;
}

qint64 stringsCost(const QStringList &texts)
{
    qint64 cost = texts.isEmpty() ? 0 : 32 + qint64(sizeof(QString)) * texts.size();
    for (const QString &text : texts)
        cost += stringCost(text);
    return cost;
}

} // namespace

qint64 Snapshot::derivedCost(const QList<ChatItem> &items)
{
    qint64 cost = 0;
    for (const ChatItem &item : items) {
        // The record sits in the turn's list, the snapshot's item list and its block.
        cost += 3 * qint64(sizeof(ChatItem)) + stringCost(item.id) + stringCost(item.type) +
                stringCost(item.text) + stringsCost(item.images);
        if (item.delivery)
            cost += stringCost(item.delivery->body);
        if (!item.questions.isEmpty())
            cost += 32 + qint64(sizeof(ChatQuestion)) * item.questions.size();
        for (const ChatQuestion &question : item.questions)
            cost += stringCost(question.id) + stringCost(question.title) + stringCost(question.answer) +
                    stringsCost(question.options);
    }
    return cost;
}

Snapshot::Turn Snapshot::derive(const QJsonObject &object, qsizetype position)
{
    Turn turn;
    turn.id = json::string(object, QStringLiteral("id"));
    turn.object = object;
    turn.cost = estimatedCost(object);
    const QString turnKey = turn.id.isEmpty() ? QString::number(position) : turn.id;
    const QList<QJsonObject> turnItems = json::rows(object, QStringLiteral("items"));
    turn.items.reserve(turnItems.size());
    for (qsizetype i = 0; i < turnItems.size(); ++i) {
        QString itemKey = json::string(turnItems[i], QStringLiteral("id"));
        if (itemKey.isEmpty())
            itemKey = QString::number(i);
        turn.items.append(ChatItem(turnItems[i], turnKey + QLatin1Char(':') + itemKey));
    }
    turn.cost += derivedCost(turn.items);
    return turn;
}

Snapshot::Snapshot(QJsonObject state) : changeID(QUuid::createUuid()), raw(std::move(state))
{
    auto index = std::make_shared<TurnIndex>();
    const QJsonValue turnsValue = raw.value(turnsKey);
    const QList<QJsonObject> turns = json::rows(raw, turnsKey);
    // A list holding anything but objects yields no turns at all, and no identified ones.
    index->identified = !turnsValue.isArray() || turns.size() == turnsValue.toArray().size();
    QSet<QString> ids;
    index->turns.reserve(turns.size());
    qsizetype itemCount = 0;
    for (qsizetype t = 0; t < turns.size(); ++t) {
        index->turns.append(derive(turns[t], t));
        const QString &id = index->turns.last().id;
        if (id.isEmpty() || ids.contains(id))
            index->identified = false;
        ids.insert(id);
        itemCount += index->turns.last().items.size();
    }
    items.reserve(itemCount);
    for (const Turn &turn : std::as_const(index->turns))
        items.append(turn.items);
    blocks = TranscriptBlock::grouped(items);
    memoryCost = costWithoutTurns(raw);
    if (raw.contains(turnsKey))
        memoryCost += turnsValue.isArray() && index->turns.size() == turnsValue.toArray().size()
                          ? turnsEntryCost(index->turns)
                          : 48 + 2 * utf8Length(turnsKey) + estimatedCost(turnsValue) + derivedCost(items);
    turnIndex = std::move(index);
}

Snapshot Snapshot::fromTurns(QJsonObject state, QList<Turn> turns)
{
    QJsonArray list;
    qsizetype itemCount = 0;
    for (const Turn &turn : std::as_const(turns)) {
        list.append(turn.object);
        itemCount += turn.items.size();
    }
    state.insert(turnsKey, list);
    Snapshot snapshot;
    snapshot.raw = std::move(state);
    snapshot.items.reserve(itemCount);
    for (const Turn &turn : std::as_const(turns))
        snapshot.items.append(turn.items);
    snapshot.blocks = TranscriptBlock::grouped(snapshot.items);
    snapshot.memoryCost = costWithoutTurns(snapshot.raw) + turnsEntryCost(turns);
    auto index = std::make_shared<TurnIndex>();
    index->turns = std::move(turns);
    snapshot.turnIndex = std::move(index);
    return snapshot;
}

bool Snapshot::firstTurn() const
{
    return json::flag(raw, QStringLiteral("firstTurn"));
}

bool Snapshot::canStop() const
{
    if (json::string(raw, QStringLiteral("activeTurnId")).isEmpty())
        return false;
    if (json::flag(raw, QStringLiteral("stopping")))
        return false;
    if (!isClaude(raw))
        return true;
    if (!json::flag(raw, QStringLiteral("controllable")))
        return false;
    const QJsonValue interrupt = raw.value(QStringLiteral("canInterrupt"));
    return interrupt.isBool() ? interrupt.toBool() : true;
}

bool Snapshot::canSend() const
{
    if (isClaude(raw) && !json::flag(raw, QStringLiteral("controllable")))
        return false;
    const bool stopping = json::flag(raw, QStringLiteral("stopping"));
    if (firstTurn()) {
        if (json::string(raw, QStringLiteral("activeTurnId")).isEmpty() || stopping ||
            !json::string(raw, QStringLiteral("error")).isEmpty())
            return false;
    }
    return !stopping;
}

qint64 Snapshot::estimatedCost(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return 2 * utf8Length(value.toString()) + 32;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        qint64 cost = 64;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            cost += 48 + 2 * utf8Length(it.key()) + estimatedCost(it.value());
        return cost;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        qint64 cost = 32;
        for (const QJsonValue &element : array)
            cost += 16 + estimatedCost(element);
        return cost;
    }
    default:
        return 16;
    }
}
