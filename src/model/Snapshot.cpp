#include "model/Snapshot.h"

#include "model/Json.h"

#include <QJsonArray>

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

} // namespace

Snapshot::Snapshot(QJsonObject state)
    : changeID(QUuid::createUuid()), raw(std::move(state)), memoryCost(estimatedCost(raw))
{
    const QList<QJsonObject> turns = json::rows(raw, QStringLiteral("turns"));
    for (qsizetype t = 0; t < turns.size(); ++t) {
        QString turnKey = json::string(turns[t], QStringLiteral("id"));
        if (turnKey.isEmpty())
            turnKey = QString::number(t);
        const QList<QJsonObject> turnItems = json::rows(turns[t], QStringLiteral("items"));
        for (qsizetype i = 0; i < turnItems.size(); ++i) {
            QString itemKey = json::string(turnItems[i], QStringLiteral("id"));
            if (itemKey.isEmpty())
                itemKey = QString::number(i);
            items.append(ChatItem(turnItems[i], turnKey + QLatin1Char(':') + itemKey));
        }
    }
    blocks = TranscriptBlock::grouped(items);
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
