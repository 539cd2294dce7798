#pragma once
// The message held in place while older messages are paged in above it: its id and where its
// row's top edge stood (in points from the top of the visible area) when the anchor was taken.

#include <QHash>
#include <QString>
#include <optional>

// Message id → the top edge of its block's row, relative to the top of the visible area
// (negative above it). Reported for the rows that are laid out.
using MessagePositions = QHash<QString, qreal>;

struct TranscriptAnchor
{
    QString id;
    qreal y = 0;

    // The row whose top is nearest at or below the top edge; when none is, the one that starts
    // closest above it. Nothing for an empty map. Ties go to the smaller id, so the choice does
    // not depend on the hash's order.
    static std::optional<TranscriptAnchor> capture(const MessagePositions &positions);

    bool operator==(const TranscriptAnchor &) const = default;
};
