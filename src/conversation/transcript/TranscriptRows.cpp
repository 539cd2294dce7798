#include "conversation/transcript/TranscriptRows.h"

#include "model/Json.h"
#include "model/Snapshot.h"
#include "model/TextColumns.h"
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
           (a.items.constData() == b.items.constData() ||
            std::equal(a.items.begin(), a.items.end(), b.items.begin(), sameItem));
}

// Lines a plain text takes at `width` in a font of `size`: wide characters count as one em,
// others as about half of it.
int estimatedLines(const QString &text, int width, qreal size)
{
    if (text.isEmpty())
        return 0;
    const qreal perLine = qMax<qreal>(width, 40);
    int lines = 0;
    const QStringView read = QStringView(text).left(200000);
    for (qsizetype start = 0; start <= read.size();) {
        qsizetype end = read.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = read.size();
        const textColumns::Count count = textColumns::count(read.sliced(start, end - start));
        lines += 1 + int((qreal(count.wide) * size + qreal(count.narrow) * size * 0.55) / perLine);
        start = end + 1;
    }
    return lines;
}

} // namespace

TranscriptRows::Diff TranscriptRows::update(const Input &input)
{
    // The rows the input asks for: a few rows before the blocks, one per block, a few after.
    // Block rows are read from the snapshot where they stand; nothing is copied for a row that
    // stays as it was.
    QList<Row> head;
    QList<Row> tail;
    auto add = [](QList<Row> &into, Kind kind, QString key, QString text = {}) {
        Row row;
        row.kind = kind;
        row.key = std::move(key);
        row.text = std::move(text);
        into.append(std::move(row));
    };
    if (input.hasMore)
        add(head, Kind::Older, QStringLiteral("~older"),
            input.pageLoading ? QStringLiteral("loading") : QString());
    if (input.hasNewer)
        add(head, Kind::Newer, QStringLiteral("~newer"));
    static const QList<TranscriptBlock> noBlocks;
    const QList<TranscriptBlock> &blocks = input.snapshot ? input.snapshot->blocks : noBlocks;
    if (input.snapshot) {
        const QJsonObject &raw = input.snapshot->raw;
        const auto extra = [&](Kind kind, const char *key, const QString &prefix = {}) {
            const QString text = json::string(raw, QLatin1String(key));
            if (!text.isEmpty())
                add(tail, kind, QLatin1Char('~') + QLatin1String(key), prefix + text);
        };
        extra(Kind::Terminal, "terminalText");
        extra(Kind::Hint, "hint");
        extra(Kind::Error, "error");
        extra(Kind::HistoryError, "historyError", QStringLiteral("历史暂未加载："));
        const QList<QJsonObject> deliveries = json::rows(raw, QStringLiteral("deliveries"));
        for (qsizetype i = 0; i < deliveries.size(); ++i)
            add(tail, Kind::Delivery, QStringLiteral("~delivery.%1").arg(i),
                json::string(deliveries[i], QStringLiteral("status")));
        if (threadStatusOf(raw) == ThreadStatus::Active)
            add(tail, Kind::Working, QStringLiteral("~working"));
    }
    add(tail, Kind::Bottom, QStringLiteral("~bottom"));

    const qsizetype headCount = head.size();
    const qsizetype blockEnd = headCount + blocks.size();
    const qsizetype count = blockEnd + tail.size();
    static const QString noKey;
    const auto keyAt = [&](qsizetype i) -> const QString & {
        if (i < headCount)
            return head[i].key;
        if (i < blockEnd) {
            const TranscriptBlock &block = blocks[i - headCount];
            return block.items.isEmpty() ? noKey : block.items.first().id;
        }
        return tail[i - blockEnd].key;
    };
    // The row the input asks for at `i`, with its content and no bookkeeping yet.
    const auto wanted = [&](qsizetype i) -> Row {
        if (i < headCount)
            return head[i];
        if (i < blockEnd) {
            Row row;
            row.kind = Kind::Block;
            row.key = keyAt(i);
            row.block = blocks[i - headCount];
            return row;
        }
        return tail[i - blockEnd];
    };
    const auto sameContent = [&](const Row &old, qsizetype i) {
        if (i < headCount || i >= blockEnd) {
            const Row &row = i < headCount ? head[i] : tail[i - blockEnd];
            return row.kind == old.kind && same(row.text, old.text);
        }
        return old.kind == Kind::Block && sameBlock(blocks[i - headCount], old.block);
    };

    Diff diff;
    qsizetype firstMoved = count; // the first row whose top may have changed
    // A row that stands where it stood takes the new content in place; only a changed one gets
    // a new revision, and its last measured height stands in until it is measured again.
    const auto refresh = [&](Row &old, qsizetype i) {
        if (sameContent(old, i)) {
            ++diff.kept;
            // Equal items from a list of their own (a full state): the row takes the snapshot's
            // list, which later snapshots carry over, so that it is told unchanged at a glance.
            if (old.kind == Kind::Block && i >= headCount && i < blockEnd &&
                old.block.items.constData() != blocks[i - headCount].items.constData())
                old.block = blocks[i - headCount];
            return;
        }
        ++diff.changed;
        Row next = wanted(i);
        next.revision = old.revision + 1;
        next.state = std::move(old.state);
        next.estimate = old.measured >= 0 ? old.measured : estimateFor(next);
        old = std::move(next);
        firstMoved = qMin(firstMoved, i);
    };

    // Most snapshots keep the order of what was there (a delta changes the last block or adds
    // one, a page adds blocks at the top): the rows before and after the part that differs by
    // key stay in place, so neither they nor their index entries are touched.
    // A block row that holds the snapshot's own item list (a block the snapshot carried over)
    // has its key: telling so reads neither list.
    const auto sameKey = [&](qsizetype old, qsizetype i) {
        const Row &row = m_rows[old];
        if (i >= headCount && i < blockEnd && row.kind == Kind::Block) {
            const QList<ChatItem> &items = blocks[i - headCount].items;
            if (!items.isEmpty() && items.size() == row.block.items.size() &&
                items.constData() == row.block.items.constData())
                return true;
        }
        return same(row.key, keyAt(i));
    };
    const qsizetype oldCount = m_rows.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < count && sameKey(prefix, prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < count - prefix &&
           sameKey(oldCount - 1 - suffix, count - 1 - suffix))
        ++suffix;
    for (qsizetype i = 0; i < prefix; ++i)
        refresh(m_rows[i], i);

    // The part in between: rows found by key among the old ones in between keep their
    // bookkeeping, the others are new.
    const qsizetype oldMiddleEnd = oldCount - suffix;
    const qsizetype middleEnd = count - suffix;
    if (oldMiddleEnd > prefix || middleEnd > prefix) {
        firstMoved = qMin(firstMoved, prefix);
        QList<bool> taken(oldMiddleEnd - prefix, false);
        QList<Row> middle;
        middle.reserve(middleEnd - prefix);
        for (qsizetype i = prefix; i < middleEnd; ++i) {
            const qsizetype found = m_index.value(keyAt(i), -1);
            if (found < prefix || found >= oldMiddleEnd || taken[found - prefix]) {
                ++diff.inserted;
                Row row = wanted(i);
                row.revision = 1;
                row.state = std::make_shared<QVariantHash>();
                row.estimate = estimateFor(row);
                middle.append(std::move(row));
                continue;
            }
            taken[found - prefix] = true;
            Row row = std::move(m_rows[found]);
            refresh(row, i);
            middle.append(std::move(row));
        }
        for (qsizetype i = prefix; i < oldMiddleEnd; ++i) {
            if (taken[i - prefix])
                continue;
            ++diff.removed;
            // A key that moved into the middle from elsewhere keeps its new entry.
            const auto entry = m_index.constFind(m_rows[i].key);
            if (entry != m_index.constEnd() && *entry == i)
                m_index.erase(entry);
        }
        m_rows.remove(prefix, oldMiddleEnd - prefix);
        m_rows.insert(prefix, middle.size(), Row());
        std::move(middle.begin(), middle.end(), m_rows.begin() + prefix);
        // Rows after the middle moved only when its length changed.
        const qsizetype reindexEnd = middle.size() == oldMiddleEnd - prefix ? middleEnd : count;
        for (qsizetype i = prefix; i < reindexEnd; ++i) {
            m_index.insert(m_rows[i].key, i);
            ++diff.reindexed;
        }
    }
    for (qsizetype i = middleEnd; i < count; ++i)
        refresh(m_rows[i], i);
    diff.firstMoved = firstMoved;
    syncHeights(firstMoved);
    return diff;
}

void TranscriptRows::reset()
{
    m_rows.clear();
    m_index.clear();
    syncHeights(0);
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
    syncHeights(0);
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
    m_heights.setHeight(index, row.measured + spacing);
    return change;
}

void TranscriptRows::syncHeights(qsizetype from)
{
    m_heights.resize(m_rows.size());
    for (qsizetype i = from; i < m_rows.size(); ++i)
        m_heights.setHeight(i, height(i) + spacing);
}

int TranscriptRows::top(qsizetype index) const
{
    // The end of the last row's spacing is not the content's end, which has the padding below it.
    return index >= m_rows.size() ? contentHeight() : paddingTop + m_heights.top(index);
}

int TranscriptRows::contentHeight() const
{
    // The last row's bottom plus the bottom padding (no spacing after it).
    return m_rows.isEmpty() ? paddingTop + paddingBottom
                            : paddingTop + m_heights.total() - spacing + paddingBottom;
}

qsizetype TranscriptRows::indexAt(int y) const
{
    return m_heights.indexAt(y - paddingTop);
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
