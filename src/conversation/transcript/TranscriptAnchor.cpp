/*
 * Makes one pass over an unordered hash, keeping the best candidate on each side of the top edge.
 */
#include "conversation/transcript/TranscriptAnchor.h"

std::optional<TranscriptAnchor> TranscriptAnchor::capture(const MessagePositions &positions)
{
    std::optional<TranscriptAnchor> below;
    std::optional<TranscriptAnchor> above;
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it) {
        const TranscriptAnchor candidate{it.key(), it.value()};
        if (candidate.y >= 0) {
            if (!below || candidate.y < below->y || (candidate.y == below->y && candidate.id < below->id))
                below = candidate;
        } else if (!above || candidate.y > above->y ||
                   (candidate.y == above->y && candidate.id < above->id)) {
            above = candidate;
        }
    }
    // With tops at -30, 12 and 40 the row at 12 wins; -30 counts only when no top is zero or more.
    return below ? below : above;
}
