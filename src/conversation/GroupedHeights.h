#pragma once
// The heights of a view's items where most items are never laid out and their heights are
// estimates a function computes (a long markdown file's blocks at one width): the estimates are
// summed by groups of items, and only a group that holds a height set by its owner keeps its
// items' heights. A new set of items costs one pass of the estimate function and memory for the
// groups alone, not for every item.
//
// Tops are summed from scratch: the groups' tops in a HeightIndex, each group's height and the
// place inside a group always summed in order from the group's first item. So a top depends only
// on the heights as they are, never on the corrections that came before (it may differ from the
// plain sum of the heights above in the last bits). The estimate function must give the same
// height for an item until the items from it on are replaced (reset()). Not thread-safe.

#include "conversation/HeightIndex.h"

#include <QtGlobal>
#include <functional>
#include <unordered_map>
#include <vector>

class GroupedHeights
{
public:
    using Estimate = std::function<qreal(qsizetype item)>;

    explicit GroupedHeights(Estimate estimate = {});

    qsizetype count() const { return m_count; }
    // `count` items, those from `from` on (and any heights set for them) given up for estimates.
    void reset(qsizetype from, qsizetype count);

    qreal height(qsizetype item) const;
    void setHeight(qsizetype item, qreal height);

    // Where `item` starts: the heights above it; total() for count().
    qreal top(qsizetype item) const;
    qreal total() const { return m_groups.total(); }
    // The item that holds `y`, the first whose bottom lies below it; the first above them all,
    // the last at or below the end (0 when there is none).
    qsizetype itemAt(qreal y) const;

private:
    static constexpr qsizetype groupSize = 64;

    qreal estimate(qsizetype item) const { return m_estimate ? m_estimate(item) : 0; }
    qsizetype groupEnd(qsizetype group) const { return qMin(m_count, (group + 1) * groupSize); }
    // The sum of a group's heights, in order from its first item.
    qreal sumOf(qsizetype group) const;

    Estimate m_estimate;
    qsizetype m_count = 0;
    HeightIndex<qreal> m_groups;
    // The groups holding a height that was set: each item's height, in order.
    std::unordered_map<qsizetype, std::vector<qreal>> m_kept;
};
