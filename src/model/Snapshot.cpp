#include "model/Snapshot.h"

#include "model/Agent.h"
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
    return agentFromWire(json::string(raw, QStringLiteral("provider"))) == Agent::Claude;
}

const QString turnsKey = QStringLiteral("turns");
const QString itemsKey = QStringLiteral("items");
const QString textKey = QStringLiteral("text");
const QString imagesKey = QStringLiteral("images");

// What a JSON container costs beyond its elements: its private part, its element list and its
// text buffer, each a separate allocation.
constexpr qint64 containerCost = 150;
// One element of a container's list (a key or a value), with the list's growth slack.
constexpr qint64 elementCost = 20;

// Bytes a text takes in its container's buffer: a length word and the characters (one byte each
// when ASCII, else as UTF-8), with the buffer's growth slack of about a half.
qint64 textDataCost(const QString &text)
{
    return 3 * (8 + utf8Length(text)) / 2;
}

// The cost of an object entry: its key and its value.
qint64 entryCost(const QString &key, const QJsonValue &value)
{
    return elementCost + textDataCost(key) + Snapshot::estimatedCost(value);
}

// The cost of an object's entries other than "turns", plus what the object itself costs.
qint64 costWithoutTurns(const QJsonObject &object)
{
    qint64 cost = elementCost + (object.isEmpty() ? 0 : containerCost);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it.key() != turnsKey)
            cost += entryCost(it.key(), it.value());
    return cost;
}

// The cost of a "turns" entry whose elements are the given turns.
qint64 turnsEntryCost(const QList<Snapshot::Turn> &turns)
{
    qint64 list = elementCost + (turns.isEmpty() ? 0 : containerCost);
    for (const Snapshot::Turn &turn : turns)
        list += turn.cost;
    return elementCost + textDataCost(turnsKey) + list;
}

// Heap bytes of a QString's own buffer: the array header, the UTF-16 units it has room for with
// their terminator, rounded up to the allocator's 16-byte chunks with its bookkeeping word.
// Shared strings are counted per holder, which over-counts only the rare string two items share.
qint64 stringCost(const QString &text)
{
    if (text.capacity() == 0)
        return 0;
    return (16 + 2 * (text.capacity() + 1) + 8 + 15) / 16 * 16;
}

qint64 stringsCost(const QStringList &texts)
{
    qint64 cost = texts.isEmpty() ? 0 : 32 + qint64(sizeof(QString)) * texts.size();
    for (const QString &text : texts)
        cost += stringCost(text);
    return cost;
}

// The item's object without the text and images `item` holds itself. The object is built anew:
// removing entries would keep the texts' bytes in the shared buffer.
QJsonObject withoutHeldTexts(const QJsonObject &object, const ChatItem &item)
{
    // A non-empty text or image list in the item means the object holds exactly that.
    const bool text = !item.text.isEmpty();
    const bool images = !item.images.isEmpty();
    if (!text && !images)
        return object;
    QJsonObject kept;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (!(text && it.key() == textKey) && !(images && it.key() == imagesKey))
            kept.insert(it.key(), it.value());
    return kept;
}

QJsonObject withHeldTexts(QJsonObject object, const ChatItem &item)
{
    if (!item.text.isEmpty() && !object.contains(textKey))
        object.insert(textKey, item.text);
    if (!item.images.isEmpty() && !object.contains(imagesKey))
        object.insert(imagesKey, QJsonArray::fromStringList(item.images));
    return object;
}

// The blocks of `items`, the items of `turns` in order. The leading turns whose item lists
// `previous` holds too (shared, so unchanged) keep `previous`'s blocks, except a run of tools at
// their end that the next item would extend; the rest are grouped anew.
QList<TranscriptBlock> blocksOf(const QList<ChatItem> &items, const QList<Snapshot::Turn> &turns,
                                const Snapshot *previous)
{
    if (!previous || !previous->turnIndex)
        return TranscriptBlock::grouped(items);
    const QList<Snapshot::Turn> &before = previous->turnIndex->turns;
    qsizetype shared = 0;
    for (qsizetype t = 0; t < turns.size() && t < before.size(); ++t) {
        const QList<ChatItem> &now = turns[t].items;
        const QList<ChatItem> &then = before[t].items;
        if (now.size() != then.size() || (!now.isEmpty() && now.constData() != then.constData()))
            break;
        shared += now.size();
    }
    QList<TranscriptBlock> blocks;
    blocks.reserve(previous->blocks.size() + 1);
    qsizetype covered = 0;
    for (const TranscriptBlock &block : previous->blocks) {
        const qsizetype end = covered + block.items.size();
        if (end > shared || (end == shared && end < items.size() && block.isTools() && items[end].isTool()))
            break;
        blocks.append(block);
        covered = end;
    }
    if (covered == 0)
        return TranscriptBlock::grouped(items);
    if (covered < items.size())
        blocks.append(TranscriptBlock::grouped(items.sliced(covered)));
    return blocks;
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
    const QString turnKey = turn.id.isEmpty() ? QString::number(position) : turn.id;
    const QList<QJsonObject> turnItems = json::rows(object, itemsKey);
    if (!turnItems.isEmpty()) {
        // Every element is an object, so the kept list lines up with the items.
        QJsonArray kept;
        turn.items.reserve(turnItems.size());
        for (qsizetype i = 0; i < turnItems.size(); ++i) {
            QString itemKey = json::string(turnItems[i], QStringLiteral("id"));
            if (itemKey.isEmpty())
                itemKey = QString::number(i);
            turn.items.append(ChatItem(turnItems[i], turnKey + QLatin1Char(':') + itemKey));
            kept.append(withoutHeldTexts(turnItems[i], turn.items.last()));
        }
        turn.object.insert(itemsKey, kept);
    }
    turn.cost = estimatedCost(turn.object) + derivedCost(turn.items);
    return turn;
}

QJsonObject Snapshot::fullTurn(const Turn &turn)
{
    if (turn.items.isEmpty())
        return turn.object;
    const QJsonArray kept = turn.object.value(itemsKey).toArray();
    QJsonArray items;
    for (qsizetype i = 0; i < kept.size(); ++i)
        items.append(withHeldTexts(kept[i].toObject(), turn.items[i]));
    QJsonObject object = turn.object;
    object.insert(itemsKey, items);
    return object;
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
    // The state keeps its turns without the texts and images their items hold.
    if (!index->turns.isEmpty()) {
        QJsonArray list;
        for (const Turn &turn : std::as_const(index->turns))
            list.append(turn.object);
        raw.insert(turnsKey, list);
        memoryCost = costWithoutTurns(raw) + turnsEntryCost(index->turns);
    } else {
        memoryCost = estimatedCost(raw);
    }
    turnIndex = std::move(index);
}

Snapshot Snapshot::fromTurns(QJsonObject state, QList<Turn> turns, const Snapshot *previous)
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
    snapshot.blocks = blocksOf(snapshot.items, turns, previous);
    snapshot.memoryCost = costWithoutTurns(snapshot.raw) + turnsEntryCost(turns);
    auto index = std::make_shared<TurnIndex>();
    index->turns = std::move(turns);
    snapshot.turnIndex = std::move(index);
    return snapshot;
}

QJsonObject Snapshot::state() const
{
    if (!turnIndex || turnIndex->turns.isEmpty())
        return raw;
    QJsonArray list;
    for (const Turn &turn : turnIndex->turns)
        list.append(fullTurn(turn));
    QJsonObject full = raw;
    full.insert(turnsKey, list);
    return full;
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
        return elementCost + textDataCost(value.toString());
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        qint64 cost = elementCost + (object.isEmpty() ? 0 : containerCost);
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            cost += entryCost(it.key(), it.value());
        return cost;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        qint64 cost = elementCost + (array.isEmpty() ? 0 : containerCost);
        for (const QJsonValue &element : array)
            cost += estimatedCost(element);
        return cost;
    }
    default:
        return elementCost;
    }
}
