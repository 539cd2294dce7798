#pragma once
// Where the reader is in the transcript, decided without widgets: which row holds the reader's
// place while rows and heights change around it, where the blocks around the screen stand for
// the position report, and which user message is being read. The view measures and scrolls;
// these rules decide. Plain functions of the rows and the scroll offset.

#include "conversation/transcript/TranscriptAnchor.h"
#include "conversation/transcript/TranscriptRows.h"

#include <QSet>
#include <optional>

namespace TranscriptReading {

// A user message at or above this line (points from the top of the visible area) is being read.
inline constexpr qreal currentLine = 80;

// The row that holds the reader's place, and where its top stands on screen.
struct Place
{
    QString key;
    int screen = 0;
    bool operator==(const Place &) const = default;
};

// Nothing while following (the end is kept in view instead) or without rows. Else the anchored
// block, while it is listed, at the height it was anchored at; else the first row of content at
// the top edge (the paging rows stay at the top whatever arrives below them), or the row below
// it when that one is cut by the edge and still estimated: the reader sees its lower part, and
// measuring it changes its height.
std::optional<Place> placeHolder(const TranscriptRows &rows, int offset, bool following,
                                 const std::optional<TranscriptAnchor> &anchor);

// Every block whose row lies between `from` and `to` (content coordinates), keyed by its first
// item's id, at its top relative to `offset`, built or not; the user messages among them are
// added to `userMessages`.
MessagePositions positions(const TranscriptRows &rows, int offset, int from, int to,
                           QSet<QString> *userMessages);

// The user message being read: among `userMessages` in `positions`, the lowest at or above the
// current line, else the highest below it; nothing when none is on screen. Ties go to the
// smaller id.
std::optional<QString> currentMessage(const MessagePositions &positions, const QSet<QString> &userMessages);

} // namespace TranscriptReading
