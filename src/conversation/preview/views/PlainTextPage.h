#pragma once
// The read-only, selectable plain-text view of the preview. It keeps the text once with an index
// of where its lines start, lays out only the lines it shows (a QTextLayout each, wrapped at the
// view's width and kept while they stay near the screen) and estimates the height of every other
// line from the monospaced font's advance, so a text of megabytes opens, scrolls and resizes at the
// cost of a screen. A line longer than `longestSegment` is laid out as several segments, each
// wrapped on its own, so no single layout is ever megabytes long; offsets, the selection and what
// is copied are those of the text as written (a CR LF or a lone CR copied as LF), never inside a
// character as the reader sees it (wholeCharacter). A long line is cut between two characters, inside
// one only where it reaches back beyond a hundred units (stacked marks), and then never inside a
// surrogate pair or a flag. Lines end at LF, CR LF, a lone CR, U+2028 and U+2029 (segmentsOf). The
// heights of lines laid out replace their estimates while the line at the top edge holds its place.
//
// The vertical scroll bar always shows: one that came and went as estimates were corrected would
// change the width, so the estimates, and could flip back and forth.
//
// Selection by mouse (a double click takes a word, a third click the line; held beyond an edge
// while dragging, the text keeps scrolling) and keyboard (arrows, Ctrl with Left and Right by
// words, Home, End, Page Up and Down, Ctrl+Home and Ctrl+End; Shift extends), a caret while it has the focus,
// Ctrl+C, Ctrl+A and a context menu with both. Screen readers read it as read-only text with its caret and
// selection. GUI thread only.

#include "conversation/HeightIndex.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;
class QTimer;

class PlainTextPage : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit PlainTextPage(QWidget *parent = nullptr);
    ~PlainTextPage() override;

    // Characters of one segment at most: a screen of wrapped lines in the preview's font.
    static constexpr qsizetype longestSegment = 4096;

    // One piece of the text as laid out: a line, or a part of a line longer than a segment.
    struct Segment
    {
        qsizetype start;
        int length;  // without the line break (and a carriage return before it)
        int columns; // its width in the monospaced font's advances, its wide characters left out
        int wide;    // its wide characters (East Asian scripts), whose advance the font decides
    };
    using Segments = std::vector<Segment>;
    // The segments of `text`, pure: a reader may work them out on its own thread and hand them in
    // with the text.
    static Segments segmentsOf(const QString &text);

    void setText(const QString &text) { setText(text, segmentsOf(text)); }
    // `segments` are segmentsOf(text).
    void setText(const QString &text, Segments segments);
    void clear() { setText(QString()); }
    QString text() const { return m_text; }
    // Room around the text on every side.
    void setMargin(int margin);

    // The selection as written, each CR LF and lone CR given as LF; empty without one.
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // The caret and the selection's other end, as offsets into the text.
    int cursorPosition() const { return int(m_position); }
    int anchorPosition() const { return int(m_anchor); }
    // Selects from `anchor` to `position` (equal: only places the caret). Offsets are clamped and
    // moved out of any character they fall inside (wholeCharacter): the anchor to its start, the
    // position to its end when it lies after the anchor, else to its start.
    void setSelection(int anchor, int position);
    // The box of the character at `offset` and the offset nearest to `point`, in the viewport's
    // coordinates.
    QRect characterRect(int offset);
    int offsetAt(const QPoint &point);
    // Scrolls as little as needed to show the line holding `offset`.
    void ensureVisible(int offset);

    // The pieces the text is laid out in, and the layouts made for them since the text was set.
    qsizetype segmentCount() const { return qsizetype(m_segments.size()); }
    QString segmentText(qsizetype index) const;
    int layoutsMade() const { return m_layoutsMade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int textWidth() const;
    // Forgets every layout and estimates every height again (a new width or font).
    void relayout();
    int estimatedHeight(const Segment &segment) const;
    // After heights changed: the tops, the scroll range, and the segment at the top edge where it
    // was on screen.
    void settle();
    // Notes which segment is at the top edge, and how far into it.
    void noteTop();
    // The segment at document height `y` (from the top of the first segment), and the one an
    // offset falls in (at a segment's end that continues a long line: the next one).
    qsizetype segmentAtY(qint64 y) const;
    qsizetype segmentOf(qsizetype offset) const;
    QTextLayout &layoutOf(qsizetype index);
    // Lays out the segments in view, replacing their estimates; the segment at the top edge holds
    // its place.
    void measureVisible();
    void updateScrollRange();
    // The viewport's top in document height (from the top of the first segment).
    qint64 viewTop() const;
    // `pinEnd`: when that is the end, the view stays at the end while heights change.
    void scrollTo(qint64 documentY, bool pinEnd = false);
    void dropFarLayouts();
    // `offset` within the text and never inside a character as the reader sees it: a surrogate
    // pair, a flag (regional indicators pair from the start of their run), an emoji sequence, a
    // letter and its marks, a run of marks without a letter together with what precedes it.
    // Qt's boundary finder is asked first and its stops that split one of these are passed over:
    // after Thai text it stops at every UTF-16 unit up to the next letter. Moved past the
    // character `forward`, else before it; a line's end and the cut between two segments stay.
    qsizetype wholeCharacter(qsizetype offset, bool forward) const;
    // The caret moved by the keyboard: to `position`, extending the selection when `extend`.
    void moveCursor(qsizetype position, bool extend);
    qsizetype verticalMove(qsizetype position, int lines);
    void selectionChanged();
    // While a drag is held beyond the top or bottom edge: scrolls towards it and extends the
    // selection to the pointer.
    void dragBeyondEdge();
    // Selects the line (as written, long lines whole) that holds `offset`, without its break.
    void selectLine(qsizetype offset);

    QString m_text;
    Segments m_segments;
    HeightIndex<qint64> m_index;   // the segments' heights, estimated until laid out
    bool m_heightsChanged = false; // since the view last settled
    // The segment at the top edge of the screen and the edge's distance below its top; kept while
    // heights above or in it change.
    HeightIndex<qint64>::Anchor m_top;
    // The view was taken to the end on purpose (the scroll bar dragged or set there, Ctrl+End) and
    // stays there; a step or page that reaches the end holds its top edge instead, so what the
    // estimates left out below still comes into view.
    bool m_atEnd = false;
    int m_sliderAction = 0; // the scroll bar's action being carried out, if any
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    int m_layoutWidth = -1;
    int m_margin = 0;
    qreal m_lineHeight = 1;
    qreal m_advance = 1;
    // Characters of one line at the layout width, and the height of one line, for the estimates.
    qsizetype m_columns = 1;
    qreal m_wideAdvances = 2;   // advances of one wide character
    qreal m_wideLineHeight = 1; // a line holding wide characters, drawn in a fallback font
    int m_oneLine = 1;
    int m_layoutsMade = 0;
    qsizetype m_anchor = 0;
    qsizetype m_position = 0;
    bool m_selecting = false;
    QPoint m_dragPoint; // where a drag's pointer is, in the viewport
    QTimer *m_dragScroll;
    QElapsedTimer m_sinceDoubleClick; // a click soon after a double click takes the line
    QPoint m_doubleClickPoint;
    bool m_settingScroll = false;
};
