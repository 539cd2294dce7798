#pragma once
// The vertical bookkeeping of a view that lays out only what it shows (the transcript's rows, a
// long markdown message's blocks, the plain-text preview's lines): one height per item, estimated
// until the item is laid out and then corrected, the tops as prefix sums, and the item at a height
// found by binary search. Tops are summed again lazily, only from the first item whose height
// changed and only as far as a question reaches, so correcting the items on screen costs what lies
// between them and the question, and every top is exactly the sum of the heights above it in
// order, however many corrections came before.
//
// A view keeps its reader's place through corrections with an `Anchor`: the item at its top edge
// and how far into it the edge lies. Its position afterwards is that item's new top plus the same
// distance, so heights corrected above move the edge with the item, heights corrected below or
// inside it move nothing on screen above the item's top.
//
// `Height` is an integer type where the view counts whole pixels, or a floating type; a zero
// height is allowed. Not thread-safe: one owner, one thread.

#include <QtGlobal>
#include <algorithm>
#include <vector>

template <typename Height> class HeightIndex
{
public:
    struct Anchor
    {
        qsizetype item = 0;
        Height into = 0; // the edge's distance below the item's top (negative: above it)
        bool operator==(const Anchor &) const = default;
    };

    qsizetype count() const { return qsizetype(m_heights.size()); }
    bool isEmpty() const { return m_heights.empty(); }
    // `count` items, those added of `height`.
    void resize(qsizetype count, Height height = 0)
    {
        m_heights.resize(std::size_t(count), height);
        m_valid = std::min(m_valid, count);
    }
    void clear() { resize(0); }

    Height height(qsizetype item) const { return m_heights[std::size_t(item)]; }
    // Corrects one item's height; returns the change.
    Height setHeight(qsizetype item, Height height)
    {
        Height &slot = m_heights[std::size_t(item)];
        const Height change = height - slot;
        if (change != 0) {
            slot = height;
            m_valid = std::min(m_valid, item);
        }
        return change;
    }

    // The sum of the heights above `item`; total() for count().
    Height top(qsizetype item) const
    {
        sumTo(item);
        return m_tops[std::size_t(item)];
    }
    Height bottom(qsizetype item) const { return top(item) + height(item); }
    Height total() const { return top(count()); }

    // The item that holds `y`, the first whose bottom lies below it: 0 above the first item,
    // count() at or below the end.
    qsizetype indexAt(Height y) const
    {
        sumTo(count());
        const auto found =
            std::upper_bound(m_tops.begin() + 1, m_tops.begin() + std::ptrdiff_t(count()) + 1, y);
        return qsizetype(found - m_tops.begin()) - 1;
    }
    // indexAt() within the items: the last one at or below the end (0 when there is none).
    qsizetype itemAt(Height y) const { return std::max<qsizetype>(0, std::min(indexAt(y), count() - 1)); }

    // The place at `y`: the item there and the distance into it.
    Anchor anchorAt(Height y) const
    {
        if (isEmpty())
            return {0, y};
        const qsizetype item = itemAt(y);
        return {item, y - top(item)};
    }
    // Where an anchored place lies now (an item past the end is taken at the end).
    Height position(const Anchor &anchor) const
    {
        return top(std::clamp<qsizetype>(anchor.item, 0, count())) + anchor.into;
    }

private:
    // Makes tops valid up to `item` (at most count()).
    void sumTo(qsizetype item) const
    {
        if (m_tops.size() != m_heights.size() + 1)
            m_tops.resize(m_heights.size() + 1);
        m_tops[0] = 0;
        for (; m_valid < item; ++m_valid)
            m_tops[std::size_t(m_valid) + 1] = m_tops[std::size_t(m_valid)] + m_heights[std::size_t(m_valid)];
    }

    std::vector<Height> m_heights;
    mutable std::vector<Height> m_tops; // m_tops[i]: the top of item i, valid for i <= m_valid
    mutable qsizetype m_valid = 0;
};
