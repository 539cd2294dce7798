/*
 * Maps between item indexes and vertical positions in a long list by summing heights per group, so
 * a lookup finds the group's top in m_groups and then walks only that group's items. A group
 * stores individual heights in m_kept once one of them is set; until then its items are estimated
 * on demand. Estimates must therefore stay stable between resets, or positions inside a group stop
 * matching its stored sum.
 */
#include "conversation/GroupedHeights.h"

GroupedHeights::GroupedHeights(Estimate estimate) : m_estimate(std::move(estimate)) {}

void GroupedHeights::reset(qsizetype from, qsizetype count)
{
    // Clamping to both counts means the resize below can only shorten a kept group, never pad it
    // with zeros.
    from = qBound<qsizetype>(0, from, qMin(m_count, count));
    const qsizetype first = from / groupSize; // the first group that changes
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (it->first > first) {
            it = m_kept.erase(it);
            continue;
        }
        if (it->first == first)
            it->second.resize(std::size_t(from - first * groupSize));
        ++it;
    }
    m_count = count;
    const qsizetype groups = (count + groupSize - 1) / groupSize;
    if (const auto kept = m_kept.find(first); kept != m_kept.end()) {
        // With groups of 4, a cut from 10 items to 8 at item 8 gives first = 2 and groups = 2, so
        // the kept group has no items left and is dropped.
        if (first < groups)
            for (qsizetype item = from; item < groupEnd(first); ++item)
                kept->second.push_back(estimate(item));
        else
            m_kept.erase(kept);
    }
    m_groups.resize(qMin(first, groups));
    m_groups.resize(groups);
    for (qsizetype group = first; group < groups; ++group)
        m_groups.setHeight(group, sumOf(group));
}

qreal GroupedHeights::height(qsizetype item) const
{
    const auto kept = m_kept.find(item / groupSize);
    return kept != m_kept.end() ? kept->second[std::size_t(item % groupSize)] : estimate(item);
}

void GroupedHeights::setHeight(qsizetype item, qreal height)
{
    const qsizetype group = item / groupSize;
    auto kept = m_kept.find(group);
    if (kept == m_kept.end()) {
        // The whole group is filled with estimates first, since a kept group answers for all its
        // items.
        std::vector<qreal> heights;
        heights.reserve(std::size_t(groupEnd(group) - group * groupSize));
        for (qsizetype i = group * groupSize; i < groupEnd(group); ++i)
            heights.push_back(estimate(i));
        kept = m_kept.emplace(group, std::move(heights)).first;
    }
    kept->second[std::size_t(item % groupSize)] = height;
    // Summing afresh avoids the rounding drift of repeated adjustments.
    m_groups.setHeight(group, sumOf(group));
}

qreal GroupedHeights::sumOf(qsizetype group) const
{
    qreal sum = 0;
    if (const auto kept = m_kept.find(group); kept != m_kept.end()) {
        for (const qreal height : kept->second)
            sum += height;
        return sum;
    }
    for (qsizetype item = group * groupSize; item < groupEnd(group); ++item)
        sum += estimate(item);
    return sum;
}

qreal GroupedHeights::top(qsizetype item) const
{
    if (item >= m_count)
        return total();
    const qsizetype group = item / groupSize;
    qreal top = m_groups.top(group);
    const auto kept = m_kept.find(group);
    for (qsizetype i = group * groupSize; i < item; ++i)
        top += kept != m_kept.end() ? kept->second[std::size_t(i % groupSize)] : estimate(i);
    return top;
}

qsizetype GroupedHeights::itemAt(qreal y) const
{
    if (m_count == 0)
        return 0;
    const qsizetype group = m_groups.itemAt(y);
    qreal bottom = m_groups.top(group);
    const qsizetype end = groupEnd(group);
    for (qsizetype item = group * groupSize; item < end; ++item) {
        bottom += height(item);
        // A shared edge belongs to the lower item: with heights 10 and 20, y = 10 gives the
        // second.
        if (y < bottom)
            return item;
    }
    // A y below the group's last edge yields its last item.
    return end - 1;
}
