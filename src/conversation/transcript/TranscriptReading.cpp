/*
 * Turns row geometry and a scroll offset into reading decisions, keeping no state between calls.
 * Positions are handed out relative to the offset: a row at 500 with the offset at 450 stands at
 * 50. The map and the set of user messages that positions fills have the form currentMessage
 * reads.
 */
#include "conversation/transcript/TranscriptReading.h"

namespace TranscriptReading {

std::optional<Place> placeHolder(const TranscriptRows &rows, int offset, bool following,
                                 const std::optional<TranscriptAnchor> &anchor)
{
    if (following || rows.count() == 0)
        return std::nullopt;
    // An anchor whose row has left the list falls through to the row at the top edge.
    if (anchor && rows.indexOf(anchor->id) >= 0)
        return Place{anchor->id, qRound(anchor->y)};
    // indexAt gives count() when the offset lies past the last row, so the index is clamped to a
    // real row.
    qsizetype index = qMin(rows.indexAt(offset), rows.count() - 1);
    while (index + 1 < rows.count() && (rows.row(index).kind == TranscriptRows::Kind::Older ||
                                        rows.row(index).kind == TranscriptRows::Kind::Newer))
        ++index;
    if (index + 1 < rows.count() && rows.top(index) < offset && rows.needsMeasure(index))
        ++index;
    return Place{rows.row(index).key, rows.top(index) - offset};
}

MessagePositions positions(const TranscriptRows &rows, int offset, int from, int to,
                           QSet<QString> *userMessages)
{
    MessagePositions positions;
    // Tops grow with the index, so the first row starting past `to` ends the walk.
    for (qsizetype i = rows.indexAt(qMax(0, from)); i < rows.count() && rows.top(i) <= to; ++i) {
        const TranscriptRows::Row &row = rows.row(i);
        if (row.kind != TranscriptRows::Kind::Block || row.block.items.isEmpty())
            continue;
        positions.insert(row.key, qreal(rows.top(i) - offset));
        // A user message is a block of its own, keyed by the message's id.
        if (userMessages && row.block.items.first().kind == ItemKind::UserMessage)
            userMessages->insert(row.key);
    }
    return positions;
}

std::optional<QString> currentMessage(const MessagePositions &positions, const QSet<QString> &userMessages)
{
    std::optional<std::pair<QString, qreal>> above;
    std::optional<std::pair<QString, qreal>> lowest;
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it) {
        if (!userMessages.contains(it.key()))
            continue;
        const qreal y = it.value();
        if (y <= currentLine &&
            (!above || y > above->second || (y == above->second && it.key() < above->first)))
            above = std::pair(it.key(), y);
        if (!lowest || y < lowest->second || (y == lowest->second && it.key() < lowest->first))
            lowest = std::pair(it.key(), y);
    }
    // With user messages at -200, 60 and 300 the one at 60 is read; with only 300 left, the
    // fallback gives that one.
    if (above)
        return above->first;
    if (lowest)
        return lowest->first;
    return std::nullopt;
}

} // namespace TranscriptReading
