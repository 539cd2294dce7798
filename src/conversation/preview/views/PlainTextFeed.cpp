#include "conversation/preview/views/PlainTextFeed.h"

#include "conversation/preview/views/PlainTextPage.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {
// A piece's work counted in units: one a character, and this many for each block, whose insertion
// costs the document about as much as copying that many characters.
constexpr qsizetype unitsPerBlock = 32;
// The first piece: a screen and more at once, whatever the machine.
constexpr qsizetype firstPieceUnits = 24 * 1024;
// Later pieces stay within these, whatever one slow or fast piece suggested.
constexpr qsizetype smallestPieceUnits = 4 * 1024;
constexpr qsizetype largestPieceUnits = 64 * 1024;
// How much the latest piece counts in the smoothed cost per unit.
constexpr double latestWeight = 0.5;
} // namespace

void PlainTextFeed::start(PlainTextPage *view, const QString &text)
{
    const quint64 generation = ++m_generation;
    m_view = view;
    m_text = text;
    m_at = 0;
    m_insideLine = false;
    view->clear();
    insertPiece(firstPieceUnits);
    if (m_at < m_text.size())
        QTimer::singleShot(0, this, [this, generation] { next(generation); });
    else
        m_text.clear();
}

void PlainTextFeed::stop()
{
    ++m_generation;
    m_text.clear();
}

void PlainTextFeed::next(quint64 generation)
{
    // A newer text replaced this one, or the view is gone.
    if (generation != m_generation || !m_view) {
        if (!m_view)
            m_text.clear();
        return;
    }
    const double budget = double(std::chrono::nanoseconds(pieceBudget).count());
    const qsizetype units =
        m_unitNanoseconds > 0
            ? qBound(smallestPieceUnits, qsizetype(budget / m_unitNanoseconds), largestPieceUnits)
            : smallestPieceUnits;
    insertPiece(units);
    if (m_at < m_text.size())
        QTimer::singleShot(0, this, [this, generation] { next(generation); });
    else
        m_text.clear();
}

void PlainTextFeed::insertPiece(qsizetype units)
{
    QElapsedTimer clock;
    clock.start();
    // The piece as it goes in: whole lines, and lines longer than longestBlock broken into blocks
    // of that length. Each run of the text goes in at once; a run after a break made here starts a
    // block marked as a continuation.
    struct Run
    {
        qsizetype from;
        qsizetype to;
        bool continuation;
    };
    QList<Run> runs{{m_at, m_at, m_insideLine}};
    qsizetype spent = 0;
    const qsizetype size = m_text.size();
    while (m_at < size && spent < units) {
        // Only as far as one block reaches: a line longer than that is cut there anyway.
        const QStringView reach = QStringView(m_text).sliced(m_at, qMin(size - m_at, longestBlock + 1));
        const qsizetype lineEnd = reach.indexOf(QLatin1Char('\n'));
        if (lineEnd >= 0 || m_at + reach.size() == size) {
            const qsizetype end = lineEnd >= 0 ? m_at + lineEnd + 1 : size;
            spent += end - m_at + unitsPerBlock;
            m_at = end;
            m_insideLine = false;
            runs.last().to = m_at;
            continue;
        }
        // One block of a long line, never ending inside a surrogate pair; the line goes on in a
        // block of its own.
        qsizetype cut = m_at + longestBlock;
        if (m_text.at(cut - 1).isHighSurrogate())
            --cut;
        spent += cut - m_at + unitsPerBlock;
        m_at = cut;
        m_insideLine = true;
        runs.last().to = m_at;
        runs.append({m_at, m_at, true});
    }
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    for (const Run &run : std::as_const(runs)) {
        // The run opened by a break at the piece's end starts with the next piece.
        if (run.from == run.to)
            continue;
        if (run.continuation) {
            cursor.insertBlock();
            cursor.block().setUserState(PlainTextPage::continuationState);
        }
        cursor.insertText(m_text.sliced(run.from, run.to - run.from));
    }
    const double perUnit = double(clock.nsecsElapsed()) / double(qMax<qsizetype>(1, spent));
    m_unitNanoseconds =
        m_unitNanoseconds > 0 ? latestWeight * perUnit + (1 - latestWeight) * m_unitNanoseconds : perUnit;
}
