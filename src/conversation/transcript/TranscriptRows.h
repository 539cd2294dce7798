#pragma once
// The rows of the open conversation's transcript, in order, and their vertical geometry: the
// paging rows, one row per transcript block, the live extras of the thread's state, the working
// row and the bottom anchor. A new snapshot is diffed by row key (a block's first item id):
// unchanged rows keep their revision and measured height, a changed row gets a new revision,
// and only reset() (a thread switch) forgets everything. A row's height is the one measured for
// (its revision, the width, the style generation); a row never measured at those has an
// estimate. Tops are prefix sums, so the row at a position is found by binary search.
// No widgets: the view measures the rows it materialises and reports the heights back here.

#include "conversation/HeightIndex.h"
#include "model/ChatItem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantHash>
#include <memory>

struct Snapshot;

class TranscriptRows
{
public:
    enum class Kind { Older, Newer, Block, Terminal, Hint, Error, HistoryError, Delivery, Working, Bottom };

    struct Row
    {
        Kind kind = Kind::Bottom;
        // A block's first item id (which always holds a ":"), or for the other rows "~" and
        // their name ("~older", "~hint", "~delivery.0", "~bottom", …), which never does.
        QString key;
        quint64 revision = 0;
        TranscriptBlock block; // Block rows
        QString text;          // extras: the text shown; Older: "loading" while a page loads
        int measured = -1;     // the height measured at measuredWidth and measuredStyle
        int measuredWidth = -1;
        quint64 measuredStyle = 0;
        int estimate = 0;
        // What the row's widgets keep while the row is listed (expansions, a typed reply), so
        // that a row materialised again looks as the reader left it.
        std::shared_ptr<QVariantHash> state;
    };

    struct Input
    {
        const Snapshot *snapshot = nullptr;
        bool hasMore = false;
        bool hasNewer = false;
        bool pageLoading = false;
    };

    struct Diff
    {
        int inserted = 0;
        int changed = 0;
        int removed = 0;
        int kept = 0;
        // Index entries written: only rows that arrived or moved are looked up again.
        int reindexed = 0;
        // The first row whose content or top may have changed; count() when none did.
        qsizetype firstMoved = 0;
    };

    // Text metrics the estimates use (the body size and extra line spacing of the typography).
    struct Metrics
    {
        qreal bodySize = 16;
        qreal lineSpacing = 6;
    };

    static constexpr int paddingTop = 20;
    static constexpr int paddingBottom = 20;
    static constexpr int spacing = 12;

    Diff update(const Input &input);
    void reset();

    // The row width and the style generation (typography) that measurements must match.
    void setGeometry(int width, quint64 style, Metrics metrics);
    int width() const { return m_width; }
    quint64 style() const { return m_style; }

    qsizetype count() const { return m_rows.size(); }
    const Row &row(qsizetype index) const { return m_rows.at(index); }
    qsizetype indexOf(const QString &key) const;

    int height(qsizetype index) const;
    bool needsMeasure(qsizetype index) const;
    // Returns the change against the height used so far.
    int setMeasured(qsizetype index, int height);

    int top(qsizetype index) const;
    int contentHeight() const;
    // The first row whose bottom edge (with its spacing) lies below `y`; count() when none.
    qsizetype indexAt(int y) const;

private:
    int estimateFor(const Row &row) const;
    // The heights of rows from `from` on changed, or rows came or went there.
    void syncHeights(qsizetype from);

    QList<Row> m_rows;
    QHash<QString, qsizetype> m_index; // key → position in m_rows
    int m_width = 600;
    quint64 m_style = 0;
    Metrics m_metrics;
    HeightIndex<int> m_heights; // each row's height with the spacing below it
};
