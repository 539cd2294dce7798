#include "conversation/transcript/TranscriptRows.h"

#include "model/Json.h"
#include "model/Snapshot.h"
#include "model/ThreadStatus.h"

#include <QHash>
#include <algorithm>

namespace {

// Equal texts of unchanged turns share their data (the snapshot carries them over), so most
// comparisons end at the pointer.
bool same(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool sameItem(const ChatItem &a, const ChatItem &b)
{
    return same(a.id, b.id) && same(a.type, b.type) && same(a.text, b.text) &&
           a.images.size() == b.images.size() &&
           std::equal(a.images.begin(), a.images.end(), b.images.begin(), same) && a.questions == b.questions;
}

bool sameBlock(const TranscriptBlock &a, const TranscriptBlock &b)
{
    return a.items.size() == b.items.size() &&
           std::equal(a.items.begin(), a.items.end(), b.items.begin(), sameItem);
}

// Lines a plain text takes at `width` with characters about `advance` wide: wide (CJK)
// characters count as one em, others as about half of it.
int estimatedLines(const QString &text, int width, qreal size)
{
    if (text.isEmpty())
        return 0;
    const qreal perLine = qMax<qreal>(width, 40);
    int lines = 0;
    qreal run = 0;
    const qsizetype length = qMin<qsizetype>(text.size(), 200000);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n') {
            lines += 1 + int(run / perLine);
            run = 0;
            continue;
        }
        run += c >= 0x2E80 ? size : size * 0.55;
    }
    lines += 1 + int(run / perLine);
    return lines;
}

} // namespace

TranscriptRows::Diff TranscriptRows::update(const Input &input)
{
    QList<Row> next;
    auto add = [&next](Kind kind, QString key, QString text = {}) {
        Row row;
        row.kind = kind;
        row.key = std::move(key);
        row.text = std::move(text);
        next.append(std::move(row));
    };
    if (input.hasMore)
        add(Kind::Older, QStringLiteral("~older"), input.pageLoading ? QStringLiteral("loading") : QString());
    if (input.hasNewer)
        add(Kind::Newer, QStringLiteral("~newer"));
    if (input.snapshot) {
        const Snapshot &snapshot = *input.snapshot;
        next.reserve(next.size() + snapshot.blocks.size() + 8);
        for (const TranscriptBlock &block : snapshot.blocks) {
            Row row;
            row.kind = Kind::Block;
            row.key = block.id();
            row.block = block;
            next.append(std::move(row));
        }
        const QJsonObject &raw = snapshot.raw;
        const auto extra = [&](Kind kind, const char *key, const QString &prefix = {}) {
            const QString text = json::string(raw, QLatin1String(key));
            if (!text.isEmpty())
                add(kind, QLatin1Char('~') + QLatin1String(key), prefix + text);
        };
        extra(Kind::Terminal, "terminalText");
        extra(Kind::Hint, "hint");
        extra(Kind::Error, "error");
        extra(Kind::HistoryError, "historyError", QStringLiteral("历史暂未加载："));
        const QList<QJsonObject> deliveries = json::rows(raw, QStringLiteral("deliveries"));
        for (qsizetype i = 0; i < deliveries.size(); ++i)
            add(Kind::Delivery, QStringLiteral("~delivery.%1").arg(i),
                json::string(deliveries[i], QStringLiteral("status")));
        if (threadStatusOf(raw) == ThreadStatus::Active)
            add(Kind::Working, QStringLiteral("~working"));
    }
    add(Kind::Bottom, QStringLiteral("~bottom"));

    // Most rows stand where they stood (a delta appends at the end): look there first, and
    // touch the index only for rows that moved, arrived or left.
    Diff diff;
    QList<bool> matched(m_rows.size(), false);
    bool moved = false;
    for (qsizetype i = 0; i < next.size(); ++i) {
        Row &row = next[i];
        qsizetype found = -1;
        if (i < m_rows.size() && same(m_rows[i].key, row.key))
            found = i;
        else
            found = m_index.value(row.key, -1);
        if (found != i)
            moved = true;
        if (found < 0) {
            ++diff.inserted;
            row.revision = 1;
            row.state = std::make_shared<QVariantHash>();
            row.estimate = estimateFor(row);
            continue;
        }
        matched[found] = true;
        Row &old = m_rows[found];
        row.state = old.state;
        const bool unchanged = row.kind == old.kind && same(row.text, old.text) &&
                               (row.kind != Kind::Block || sameBlock(row.block, old.block));
        if (unchanged) {
            ++diff.kept;
            row.revision = old.revision;
            row.measured = old.measured;
            row.measuredWidth = old.measuredWidth;
            row.measuredStyle = old.measuredStyle;
            row.estimate = old.estimate;
            row.block = std::move(old.block);
        } else {
            ++diff.changed;
            row.revision = old.revision + 1;
            // The old height is the best guess for the new content until it is measured.
            row.estimate = old.measured >= 0 ? old.measured : estimateFor(row);
        }
    }
    diff.removed = int(m_rows.size()) - diff.kept - diff.changed;
    for (qsizetype i = 0; i < m_rows.size() && diff.removed > 0; ++i)
        if (!matched[i])
            m_index.remove(m_rows[i].key);
    if (moved || next.size() != m_rows.size())
        for (qsizetype i = 0; i < next.size(); ++i)
            if (i >= m_rows.size() || !same(m_rows[i].key, next[i].key))
                m_index.insert(next[i].key, i);
    m_rows = std::move(next);
    invalidateTops(0);
    return diff;
}

void TranscriptRows::reset()
{
    m_rows.clear();
    m_index.clear();
    invalidateTops(0);
}

void TranscriptRows::setGeometry(int width, quint64 style, Metrics metrics)
{
    if (width == m_width && style == m_style)
        return;
    m_width = width;
    m_style = style;
    m_metrics = metrics;
    // Rows measured before keep that height as their estimate: text reflows by a few lines at
    // most, which is closer than a fresh guess.
    for (Row &row : m_rows)
        row.estimate = row.measured >= 0 ? row.measured : estimateFor(row);
    invalidateTops(0);
}

qsizetype TranscriptRows::indexOf(const QString &key) const
{
    return m_index.value(key, -1);
}

bool TranscriptRows::needsMeasure(qsizetype index) const
{
    const Row &row = m_rows.at(index);
    return row.measured < 0 || row.measuredWidth != m_width || row.measuredStyle != m_style;
}

int TranscriptRows::height(qsizetype index) const
{
    const Row &row = m_rows.at(index);
    return needsMeasure(index) ? row.estimate : row.measured;
}

int TranscriptRows::setMeasured(qsizetype index, int height)
{
    const int before = this->height(index);
    Row &row = m_rows[index];
    row.measured = qMax(0, height);
    row.measuredWidth = m_width;
    row.measuredStyle = m_style;
    const int change = row.measured - before;
    if (change != 0)
        invalidateTops(index + 1);
    return change;
}

void TranscriptRows::invalidateTops(qsizetype from)
{
    m_topsValid = qMin(m_topsValid, from);
}

void TranscriptRows::ensureTops() const
{
    const qsizetype count = m_rows.size();
    if (m_tops.size() != count + 1) {
        m_tops.resize(count + 1);
        m_topsValid = 0;
    }
    if (m_topsValid > count)
        return;
    qsizetype i = m_topsValid;
    int y = i == 0 ? paddingTop : m_tops[i - 1] + height(i - 1) + spacing;
    for (; i < count; ++i) {
        m_tops[i] = y;
        y += height(i) + spacing;
    }
    // The end: the last row's bottom plus the bottom padding (no spacing after it).
    m_tops[count] = count == 0 ? paddingTop + paddingBottom : y - spacing + paddingBottom;
    m_topsValid = count + 1;
}

int TranscriptRows::top(qsizetype index) const
{
    ensureTops();
    return m_tops.at(index);
}

int TranscriptRows::contentHeight() const
{
    ensureTops();
    return m_tops.last();
}

qsizetype TranscriptRows::indexAt(int y) const
{
    ensureTops();
    const qsizetype count = m_rows.size();
    // Rows are sorted by top; the first row whose next row starts below y contains y.
    qsizetype low = 0;
    qsizetype high = count;
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (m_tops[middle] + height(middle) + spacing <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

int TranscriptRows::estimateFor(const Row &row) const
{
    const qreal size = m_metrics.bodySize;
    const qreal line = size * 1.3 + m_metrics.lineSpacing;
    switch (row.kind) {
    case Kind::Older:
    case Kind::Newer:
        return 32;
    case Kind::Bottom:
        return 1;
    case Kind::Working:
    case Kind::Terminal:
    case Kind::Delivery:
        return 18;
    case Kind::Hint:
    case Kind::Error:
    case Kind::HistoryError:
        return 18 * estimatedLines(row.text, m_width, 12);
    case Kind::Block:
        break;
    }
    if (row.block.isTools())
        return 20;
    int height = 0;
    for (const ChatItem &item : row.block.items) {
        if (item.kind == ItemKind::UserMessage)
            height += 24 + int(line * estimatedLines(item.delivery ? item.delivery->body : item.text,
                                                     m_width - 90 - 32, size));
        else if (item.kind == ItemKind::AgentMessage)
            height += int(line * estimatedLines(item.text, m_width, size));
        else
            height += 20;
        height += int(item.images.size()) * (260 + 8) + int(item.questions.size()) * (180 + 8);
    }
    return qMax(height, 1);
}
