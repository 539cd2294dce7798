#include "conversation/preview/views/PlainTextPage.h"

#include "model/Durations.h"
#include "model/TextColumns.h"
#include "ui/AccessibleReadOnlyText.h"
#include "ui/PrimarySelection.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QtMath>
#include <algorithm>

namespace {
// Layouts kept beyond the screen before the far ones are dropped, and how many segments on either
// side of the screen stay.
constexpr std::size_t keptLayouts = 600;
constexpr qsizetype keptAround = 150;
// Columns a line wrapped at a word boundary leaves empty at its end, on average.
constexpr qreal wrapSlack = 4;
// How often a drag held beyond an edge scrolls, and at most how far each time.
constexpr std::chrono::milliseconds dragScrollInterval{40};
constexpr int dragScrollMost = 120;
// How far back from a long line's cut the start of the character it would split is looked for,
// and how far after it the text is read to know whether the cut splits one.
constexpr qsizetype characterLookBack = 128;
constexpr qsizetype characterLookAhead = 16;

// The code point that starts at `offset` in `text`, and the one that ends there (a lone surrogate
// as itself).
char32_t codePointAt(QStringView text, qsizetype offset)
{
    if (text[offset].isHighSurrogate() && offset + 1 < text.size() && text[offset + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[offset], text[offset + 1]);
    return text[offset].unicode();
}

char32_t codePointBefore(QStringView text, qsizetype offset)
{
    if (text[offset - 1].isLowSurrogate() && offset >= 2 && text[offset - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[offset - 2], text[offset - 1]);
    return text[offset - 1].unicode();
}

bool isRegionalIndicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// What belongs to the character before it and never starts one: combining marks, the zero-width
// joiner and non-joiner, skin tones and the tags of a subdivision's flag.
bool joinsPrevious(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return c == 0x200C || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
    }
}

// Whether `offset`, between two regional indicators of `text`, falls inside a flag: they pair from
// the start of their run, counted back no further than `start`, where a character begins.
bool splitsFlag(QStringView text, qsizetype start, qsizetype offset)
{
    if (offset - 2 < start || offset + 2 > text.size() ||
        !isRegionalIndicator(codePointBefore(text, offset)) ||
        !isRegionalIndicator(codePointAt(text, offset)))
        return false;
    // Each is a surrogate pair: U+D83C and one of U+DDE6 to U+DDFF.
    qsizetype runStart = offset;
    while (runStart - 2 >= start && text[runStart - 2].unicode() == 0xD83C &&
           text[runStart - 1].unicode() >= 0xDDE6 && text[runStart - 1].unicode() <= 0xDDFF)
        runStart -= 2;
    return (offset - runStart) / 2 % 2 == 1;
}

// Whether a stop at `offset` splits what the reader sees as one character, whatever Qt's boundary
// finder says: after some Thai text it stops at every UTF-16 unit up to the next letter, inside a
// surrogate pair, a flag, an emoji sequence and a run of marks alike. `start`, at or before
// `offset`, begins a character. A run of marks without a letter belongs to what precedes it; a
// control character (a tab) stands alone.
bool splitsCharacter(QStringView text, qsizetype start, qsizetype offset)
{
    if (offset <= start || offset >= text.size())
        return false;
    if (text[offset - 1].isHighSurrogate() && text[offset].isLowSurrogate())
        return true;
    const char32_t previous = codePointBefore(text, offset);
    const char32_t next = codePointAt(text, offset);
    if (QChar::category(previous) == QChar::Other_Control)
        return false;
    if (joinsPrevious(next))
        return true;
    // A pictograph joined to the one before by a zero-width joiner (a family, a profession).
    if (previous == 0x200D && QChar::category(next) == QChar::Symbol_Other) {
        qsizetype at = offset - 1;
        while (at > start && joinsPrevious(codePointBefore(text, at)) && codePointBefore(text, at) != 0x200D)
            at -= codePointBefore(text, at) > 0xFFFF ? 2 : 1;
        return at > start && QChar::category(codePointBefore(text, at)) == QChar::Symbol_Other;
    }
    return splitsFlag(text, start, offset);
}

// `offset` moved back to the start of the surrogate pair or the flag it falls inside, if it does;
// `start` begins a character.
qsizetype outsidePairs(QStringView text, qsizetype start, qsizetype offset)
{
    if (offset > start && offset < text.size() && text[offset - 1].isHighSurrogate() &&
        text[offset].isLowSurrogate())
        --offset;
    return splitsFlag(text, start, offset) ? offset - 2 : offset;
}

// The boundary between two user-perceived characters (an emoji sequence, a flag, a letter and
// its marks, a syllable) at `offset`, or the nearest one after it (`forward`) or before it, within
// `from` to `to` of `text`, whose ends count as boundaries. `from` is no stop inside a surrogate
// pair or a flag, and `start`, at or before it, begins a character.
qsizetype characterBoundary(QStringView text, qsizetype start, qsizetype from, qsizetype to, qsizetype offset,
                            bool forward)
{
    offset = std::clamp(offset, from, to);
    if (offset == from || offset == to)
        return offset;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(offset - from);
    if (finder.isAtBoundary() && !splitsCharacter(text, start, offset))
        return offset;
    while (true) {
        const qsizetype found = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (found < 0)
            return forward ? to : from;
        if (found == 0 || from + found == to || !splitsCharacter(text, start, from + found))
            return from + found;
    }
}

// Where a line longer than a segment is cut before `end`, in a segment that starts at `at`: at the
// start of the character `end` would split, so each is laid out whole in one segment. A character
// that reaches back further than the look-back (hundreds of stacked marks) is cut inside, but
// never inside a surrogate pair or a flag. A run of flags pairs from its start, which a segment's
// start never splits, so it is counted back no further than that.
qsizetype segmentCut(const QChar *characters, qsizetype size, qsizetype at, qsizetype end)
{
    const QStringView line(characters, size);
    const qsizetype from = outsidePairs(line, at, qMax(at, end - characterLookBack));
    const qsizetype to = qMin(size, end + characterLookAhead);
    const qsizetype back = characterBoundary(line, at, from, to, end, false);
    // The window's own start is a boundary only where it is the segment's.
    if (back > from)
        return back;
    return outsidePairs(line, at, end);
}

// Screen readers read the page as multi-line read-only text; boxes and points are the viewport's.
class PlainTextPageInterface : public AccessibleReadOnlyText<PlainTextPage>
{
public:
    explicit PlainTextPageInterface(PlainTextPage *page)
        : AccessibleReadOnlyText(page, QAccessible::EditableText, QAccessible::Value, true)
    {
    }
    void scrollToSubstring(int start, int) override { view()->ensureVisible(start); }

protected:
    QWidget *surface() const override { return view()->viewport(); }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *page = qobject_cast<PlainTextPage *>(object))
        return new PlainTextPageInterface(page);
    return nullptr;
}

// Appends the segment at `at` of `length` characters, with its narrow advances (a tab counted as
// four) and its wide characters.
void addSegment(PlainTextPage::Segments &segments, const QChar *characters, qsizetype at, qsizetype length)
{
    const textColumns::Count count = textColumns::count(QStringView(characters + at, length), 4);
    segments.push_back({at, int(length), int(count.narrow), int(count.wide)});
}

// Where a line of the text ends (see segmentsOf).
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

int lineIndexOf(const QTextLayout &layout, int local)
{
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (local < line.textStart() + line.textLength())
            return i;
    }
    return qMax(0, layout.lineCount() - 1);
}
} // namespace

PlainTextPage::PlainTextPage(QWidget *parent) : QAbstractScrollArea(parent), m_dragScroll(new QTimer(this))
{
    m_dragScroll->setInterval(durations::scaled(dragScrollInterval));
    connect(m_dragScroll, &QTimer::timeout, this, &PlainTextPage::dragBeyondEdge);
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { m_sliderAction = action; });
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    relayout();
}

PlainTextPage::~PlainTextPage() = default;

PlainTextPage::Segments PlainTextPage::segmentsOf(const QString &text)
{
    // A line ends at LF, CR LF, a lone CR (old Mac files, logs that redraw a progress line) or the
    // separators U+2028 and U+2029, as in the desktop's own text views; the break is not shown (left
    // inside a segment, U+2028 would add an empty line where a long line is cut next to it). NEL
    // (U+0085) breaks nothing: neither the desktop's text views nor Qt's break there, and in a file
    // it is far more often a Latin-1 byte read as UTF-8 than a line end. A line longer than a segment
    // goes on in the next one, cut between two characters as the reader sees them (segmentCut); a
    // break right after a full segment ends that segment's line, so it adds no empty one.
    Segments segments;
    const qsizetype size = text.size();
    const QChar *characters = text.constData();
    segments.reserve(std::size_t(text.count(QLatin1Char('\n')) + 1));
    qsizetype at = 0;
    while (true) {
        const qsizetype reach = qMin(size, at + longestSegment);
        qsizetype end = at;
        while (end < reach && !isLineBreak(characters[end].unicode()))
            ++end;
        if (end < size && isLineBreak(characters[end].unicode())) {
            addSegment(segments, characters, at, end - at);
            const bool crlf = characters[end] == QLatin1Char('\r') && end + 1 < size &&
                              characters[end + 1] == QLatin1Char('\n');
            at = end + (crlf ? 2 : 1);
            continue;
        }
        if (end == size) {
            addSegment(segments, characters, at, end - at);
            break;
        }
        const qsizetype cut = segmentCut(characters, size, at, end);
        addSegment(segments, characters, at, cut - at);
        at = cut;
    }
    return segments;
}

void PlainTextPage::setText(const QString &text, Segments segments)
{
    const QString previous = m_text;
    m_text = text;
    m_segments = std::move(segments);
    m_index.clear();
    m_top = {0, -m_margin};
    m_atEnd = false;
    m_anchor = m_position = 0;
    m_layoutsMade = 0;
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, previous, m_text);
        QAccessible::updateAccessibility(&event);
    }
}

void PlainTextPage::setMargin(int margin)
{
    m_margin = qMax(0, margin);
    relayout();
    viewport()->update();
}

QString PlainTextPage::segmentText(qsizetype index) const
{
    const Segment &segment = m_segments.at(std::size_t(index));
    return m_text.mid(segment.start, segment.length);
}

int PlainTextPage::textWidth() const
{
    return qMax(1, viewport()->width() - 2 * m_margin);
}

int PlainTextPage::estimatedHeight(const Segment &segment) const
{
    const qreal columns = segment.columns + segment.wide * m_wideAdvances;
    if (columns <= m_columns && segment.wide == 0)
        return m_oneLine;
    // Lines wrapped at word boundaries leave the end of each line short by part of a word.
    const qreal perLine = qMax<qreal>(1, qreal(m_columns) - (segment.wide > 0 ? 1 : wrapSlack));
    const qreal lines = qMax<qreal>(1, qCeil(columns / perLine));
    // Wide characters are drawn in a taller fallback font: every line when they are most of the
    // text, else about one.
    if (segment.wide == 0)
        return qCeil(lines * m_lineHeight);
    if (segment.wide * m_wideAdvances * 2 > columns)
        return qCeil(lines * m_wideLineHeight);
    return qCeil((lines - 1) * m_lineHeight + m_wideLineHeight);
}

void PlainTextPage::relayout()
{
    // The segment at the top edge holds its place, the edge as far down it in proportion (or in the
    // margin above the first).
    const bool anchored = !m_segments.empty() && m_index.count() == qsizetype(m_segments.size()) &&
                          m_top.item < m_index.count();
    const qreal fraction =
        anchored && m_top.into > 0 ? qreal(m_top.into) / qMax<qint64>(1, m_index.height(m_top.item)) : 0;
    m_layouts.clear();
    m_layoutWidth = textWidth();
    const auto lineHeightOf = [this](const QString &text) {
        QTextLayout sample(text, font());
        sample.beginLayout();
        QTextLine line = sample.createLine();
        line.setLineWidth(1000);
        sample.endLayout();
        return qMax<qreal>(1, line.height());
    };
    m_lineHeight = lineHeightOf(QStringLiteral("x"));
    m_wideLineHeight = qMax(m_lineHeight, lineHeightOf(QStringLiteral("x中")));
    m_advance = qMax<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('x')));
    m_columns = qMax<qsizetype>(1, qsizetype(m_layoutWidth / m_advance));
    m_oneLine = qCeil(m_lineHeight);
    m_wideAdvances = QFontMetricsF(font()).horizontalAdvance(QChar(0x4E2D)) / m_advance;
    m_index.resize(qsizetype(m_segments.size()));
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        m_index.setHeight(qsizetype(i), estimatedHeight(m_segments[i]));
    m_heightsChanged = false;
    updateScrollRange();
    verticalScrollBar()->setSingleStep(qCeil(m_lineHeight));
    if (m_atEnd) {
        scrollTo(m_index.total(), true);
    } else if (anchored) {
        const qint64 into = m_top.into > 0 ? qint64(fraction * m_index.height(m_top.item)) : m_top.into;
        scrollTo(m_index.top(m_top.item) + into);
    }
}

void PlainTextPage::settle()
{
    if (!m_heightsChanged)
        return;
    m_heightsChanged = false;
    updateScrollRange();
    if (m_segments.empty())
        return;
    m_top.item = qMin(m_top.item, m_index.count() - 1);
    // A view scrolled to the end stays there; otherwise the segment at the top edge holds.
    const qint64 wanted = m_atEnd ? verticalScrollBar()->maximum() : m_index.position(m_top) + m_margin;
    m_settingScroll = true;
    verticalScrollBar()->setValue(int(std::clamp<qint64>(wanted, 0, verticalScrollBar()->maximum())));
    m_settingScroll = false;
    // At an end of the range the edge could not stay: what is there now holds the place.
    if (verticalScrollBar()->value() != wanted)
        noteTop();
    viewport()->update();
}

void PlainTextPage::noteTop()
{
    if (m_segments.empty() || m_index.count() != qsizetype(m_segments.size()))
        return;
    const qint64 top = viewTop();
    m_top.item = segmentAtY(qMax<qint64>(0, top));
    m_top.into = top - m_index.top(m_top.item);
}

void PlainTextPage::updateScrollRange()
{
    const qint64 height = m_index.total();
    const qint64 maximum = qMax<qint64>(0, height + 2 * m_margin - viewport()->height());
    m_settingScroll = true;
    verticalScrollBar()->setRange(0, int(qMin<qint64>(maximum, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(viewport()->height());
    m_settingScroll = false;
}

qint64 PlainTextPage::viewTop() const
{
    return qint64(verticalScrollBar()->value()) - m_margin;
}

void PlainTextPage::scrollTo(qint64 documentY, bool pinEnd)
{
    QScrollBar *bar = verticalScrollBar();
    m_settingScroll = true;
    bar->setValue(int(std::clamp<qint64>(documentY + m_margin, 0, bar->maximum())));
    m_settingScroll = false;
    noteTop();
    m_atEnd = pinEnd && bar->value() > 0 && bar->value() == bar->maximum();
    viewport()->update();
}

qsizetype PlainTextPage::segmentAtY(qint64 y) const
{
    return m_index.itemAt(y);
}

qsizetype PlainTextPage::segmentOf(qsizetype offset) const
{
    if (m_segments.empty())
        return 0;
    const auto found = std::upper_bound(m_segments.begin(), m_segments.end(), offset,
                                        [](qsizetype value, const Segment &s) { return value < s.start; });
    return qMax<qsizetype>(0, qsizetype(found - m_segments.begin()) - 1);
}

QTextLayout &PlainTextPage::layoutOf(qsizetype index)
{
    auto found = m_layouts.find(index);
    if (found != m_layouts.end())
        return *found->second;
    auto layout = std::make_unique<QTextLayout>(segmentText(index), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_layoutWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    ++m_layoutsMade;
    const int height = qMax(qCeil(y), qCeil(m_lineHeight));
    if (m_index.setHeight(index, height) != 0)
        m_heightsChanged = true;
    return *m_layouts.emplace(index, std::move(layout)).first->second;
}

void PlainTextPage::measureVisible()
{
    if (m_segments.empty())
        return;
    if (m_layoutWidth != textWidth())
        relayout();
    // Each pass lays out what the screen shows from the segment at its top edge; heights that
    // differ from their estimates move what is below, and the end may move under the screen.
    for (int pass = 0; pass < 4; ++pass) {
        settle();
        const qint64 top = viewTop();
        const qsizetype first = segmentAtY(qMax<qint64>(0, top));
        qint64 bottom = m_index.top(first);
        for (qsizetype i = first; i < qsizetype(m_segments.size()) && bottom < top + viewport()->height();
             ++i) {
            layoutOf(i);
            bottom += m_index.height(i);
        }
        if (!m_heightsChanged)
            break;
    }
    settle();
    dropFarLayouts();
}

void PlainTextPage::dropFarLayouts()
{
    if (m_layouts.size() <= keptLayouts)
        return;
    const qsizetype first = segmentAtY(qMax<qint64>(0, viewTop()));
    const qsizetype last = segmentAtY(viewTop() + viewport()->height());
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if (it->first < first - keptAround || it->first > last + keptAround)
            it = m_layouts.erase(it);
        else
            ++it;
    }
}

void PlainTextPage::paintEvent(QPaintEvent *event)
{
    measureVisible();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    if (m_segments.empty())
        return;
    const qsizetype from = qMin(m_anchor, m_position);
    const qsizetype to = qMax(m_anchor, m_position);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const QRect clip = event->rect();
    const qint64 top = viewTop();
    for (qsizetype i = segmentAtY(qMax<qint64>(0, top + clip.top())); i < qsizetype(m_segments.size()); ++i) {
        const qint64 y = m_index.top(i) - top;
        if (y > clip.bottom())
            break;
        const Segment &segment = m_segments.at(std::size_t(i));
        QTextLayout &layout = layoutOf(i);
        QList<QTextLayout::FormatRange> selections;
        const qsizetype start = qMax(from, segment.start);
        const qsizetype end = qMin(to, segment.start + segment.length);
        if (start < end)
            selections.append({int(start - segment.start), int(end - start), selected});
        layout.draw(&painter, QPointF(m_margin, qreal(y)), selections, clip);
    }
    // The keyboard's caret, while the view has the focus and its line is on screen.
    if (hasFocus() && m_layouts.count(segmentOf(m_position)) > 0) {
        const QRect caret = characterRect(int(m_position));
        painter.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()),
                         palette().color(QPalette::Text));
    }
}

QRect PlainTextPage::characterRect(int offset)
{
    if (m_segments.empty())
        return QRect(m_margin, m_margin - int(viewTop()), 1, qCeil(m_lineHeight));
    const qsizetype at = std::clamp<qsizetype>(offset, 0, m_text.size());
    const qsizetype index = segmentOf(at);
    const Segment &segment = m_segments.at(std::size_t(index));
    // Settled before the layout is made, never after: settling may change the width (a scroll bar
    // shown) and so drop every layout. The segment's own height does not move its top.
    settle();
    QTextLayout &layout = layoutOf(index);
    const int local = int(qMin<qsizetype>(at - segment.start, segment.length));
    if (layout.lineCount() == 0)
        return {};
    const QTextLine line = layout.lineAt(lineIndexOf(layout, local));
    const qreal left = line.cursorToX(local);
    const qreal right = local < segment.length ? line.cursorToX(local + 1) : left;
    const qreal y = qreal(m_index.top(index) - viewTop()) + line.y();
    return QRectF(m_margin + qMin(left, right), y, qMax<qreal>(1, qAbs(right - left)), line.height())
        .toAlignedRect();
}

int PlainTextPage::offsetAt(const QPoint &point)
{
    if (m_segments.empty())
        return 0;
    settle();
    const qint64 y = viewTop() + point.y();
    if (y < 0)
        return 0;
    const qsizetype index = segmentAtY(y);
    const Segment &segment = m_segments.at(std::size_t(index));
    QTextLayout &layout = layoutOf(index);
    const qreal local = qreal(y - m_index.top(index));
    int lineIndex = 0;
    while (lineIndex + 1 < layout.lineCount() &&
           local >= layout.lineAt(lineIndex).y() + layout.lineAt(lineIndex).height())
        ++lineIndex;
    if (layout.lineCount() == 0)
        return int(segment.start);
    return int(
        wholeCharacter(segment.start + layout.lineAt(lineIndex).xToCursor(point.x() - m_margin), false));
}

void PlainTextPage::ensureVisible(int offset)
{
    if (m_segments.empty())
        return;
    const QRect box = characterRect(offset);
    // The first and the last line are shown with the margin beside them.
    const qsizetype index = segmentOf(std::clamp<qsizetype>(offset, 0, m_text.size()));
    const int above = index == 0 ? m_margin : 0;
    const int below = index + 1 == qsizetype(m_segments.size()) ? m_margin : 0;
    const int height = viewport()->height();
    if (box.top() - above < 0)
        scrollTo(viewTop() + box.top() - above);
    else if (box.bottom() + below >= height)
        scrollTo(viewTop() + box.bottom() + below + 1 - height);
}

void PlainTextPage::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_layoutWidth != textWidth())
        relayout();
    else
        updateScrollRange();
}

void PlainTextPage::scrollContentsBy(int, int)
{
    if (m_settingScroll)
        return;
    noteTop();
    // Reaching the end by a step, a page or the wheel is not a wish to stay there.
    QScrollBar *bar = verticalScrollBar();
    const bool stepped = m_sliderAction == QAbstractSlider::SliderSingleStepAdd ||
                         m_sliderAction == QAbstractSlider::SliderSingleStepSub ||
                         m_sliderAction == QAbstractSlider::SliderPageStepAdd ||
                         m_sliderAction == QAbstractSlider::SliderPageStepSub ||
                         (m_sliderAction == QAbstractSlider::SliderMove && !bar->isSliderDown());
    m_atEnd = !stepped && bar->value() > 0 && bar->value() == bar->maximum();
    m_sliderAction = QAbstractSlider::SliderNoAction;
    viewport()->update();
}

QString PlainTextPage::selectedText() const
{
    if (m_anchor == m_position)
        return {};
    // Every line end of the CR and LF kind is copied as the LF the desktop's text uses, so a lone
    // CR, shown as a line end, pastes as one too; U+2028 and U+2029 are copied as written.
    QString text = m_text.mid(qMin(m_anchor, m_position), qAbs(m_position - m_anchor));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void PlainTextPage::selectAll()
{
    m_anchor = 0;
    m_position = m_text.size();
    viewport()->update();
    selectionChanged();
}

void PlainTextPage::copy() const
{
    const QString selected = selectedText();
    if (!selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

qsizetype PlainTextPage::wholeCharacter(qsizetype offset, bool forward) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_text.size());
    if (m_segments.empty())
        return offset;
    // A segment starts a line or follows a cut between two characters (never inside a surrogate
    // pair or a flag): its own text is enough, and a line break between segments is no character's
    // inside.
    const Segment &segment = m_segments.at(std::size_t(segmentOf(offset)));
    if (offset >= segment.start + segment.length)
        return offset;
    return characterBoundary(m_text, segment.start, segment.start, segment.start + segment.length, offset,
                             forward);
}

void PlainTextPage::setSelection(int anchor, int position)
{
    m_anchor = wholeCharacter(anchor, false);
    m_position = wholeCharacter(position, position > anchor);
    viewport()->update();
    selectionChanged();
}

void PlainTextPage::moveCursor(qsizetype position, bool extend)
{
    m_position = wholeCharacter(position, position > m_position);
    if (!extend)
        m_anchor = m_position;
    ensureVisible(int(m_position));
    viewport()->update();
    selectionChanged();
    if (extend)
        primaryselection::offer(selectedText());
}

void PlainTextPage::selectionChanged()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent cursor(this, int(m_position));
    QAccessible::updateAccessibility(&cursor);
    QAccessibleTextSelectionEvent selection(this, int(qMin(m_anchor, m_position)),
                                            int(qMax(m_anchor, m_position)));
    QAccessible::updateAccessibility(&selection);
}

void PlainTextPage::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void PlainTextPage::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void PlainTextPage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int at = offsetAt(event->position().toPoint());
    if (m_sinceDoubleClick.isValid() && !m_sinceDoubleClick.hasExpired(QApplication::doubleClickInterval()) &&
        (event->position().toPoint() - m_doubleClickPoint).manhattanLength() <=
            QApplication::startDragDistance()) {
        m_sinceDoubleClick.invalidate();
        selectLine(at);
        return;
    }
    m_position = at;
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = at;
    m_selecting = true;
    viewport()->update();
    selectionChanged();
}

void PlainTextPage::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    m_dragPoint = event->position().toPoint();
    const bool beyond = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (beyond && !m_dragScroll->isActive()) {
        dragBeyondEdge();
        m_dragScroll->start();
    } else if (!beyond) {
        m_dragScroll->stop();
    }
    QPoint point = m_dragPoint;
    point.setY(qBound(0, point.y(), viewport()->height() - 1));
    m_position = offsetAt(point);
    viewport()->update();
}

void PlainTextPage::dragBeyondEdge()
{
    if (!m_selecting) {
        m_dragScroll->stop();
        return;
    }
    // As far as the pointer is beyond the edge, within a bound.
    const int height = viewport()->height();
    const int beyond = m_dragPoint.y() < 0 ? m_dragPoint.y() : qMax(0, m_dragPoint.y() - height + 1);
    scrollTo(viewTop() + qBound(-dragScrollMost, beyond, dragScrollMost));
    QPoint point = m_dragPoint;
    point.setY(qBound(0, point.y(), height - 1));
    m_position = offsetAt(point);
    viewport()->update();
}

void PlainTextPage::selectLine(qsizetype offset)
{
    if (m_segments.empty())
        return;
    // A segment that starts where the one before ends continues its line.
    qsizetype first = segmentOf(offset);
    while (first > 0 &&
           m_segments.at(std::size_t(first - 1)).start + m_segments.at(std::size_t(first - 1)).length ==
               m_segments.at(std::size_t(first)).start)
        --first;
    qsizetype last = segmentOf(offset);
    while (last + 1 < qsizetype(m_segments.size()) &&
           m_segments.at(std::size_t(last)).start + m_segments.at(std::size_t(last)).length ==
               m_segments.at(std::size_t(last + 1)).start)
        ++last;
    m_anchor = m_segments.at(std::size_t(first)).start;
    m_position = m_segments.at(std::size_t(last)).start + m_segments.at(std::size_t(last)).length;
    m_selecting = false;
    viewport()->update();
    selectionChanged();
}

void PlainTextPage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_dragScroll->stop();
    selectionChanged();
    if (m_anchor != m_position)
        primaryselection::offer(selectedText());
}

void PlainTextPage::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_segments.empty()) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    m_sinceDoubleClick.start();
    m_doubleClickPoint = event->position().toPoint();
    const qsizetype at = offsetAt(event->position().toPoint());
    const Segment &segment = m_segments.at(std::size_t(segmentOf(at)));
    const QString text = m_text.mid(segment.start, segment.length);
    const int local = int(qMin<qsizetype>(at - segment.start, segment.length));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(local);
    const bool atEnd = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem);
    qsizetype start = finder.isAtBoundary() && !atEnd ? local : finder.toPreviousBoundary();
    finder.setPosition(local);
    qsizetype end = atEnd ? local : finder.toNextBoundary();
    if (start < 0)
        start = 0;
    if (end < 0)
        end = text.size();
    m_anchor = wholeCharacter(segment.start + start, false);
    m_position = wholeCharacter(segment.start + end, true);
    m_selecting = false;
    viewport()->update();
    selectionChanged();
}

qsizetype PlainTextPage::verticalMove(qsizetype position, int lines)
{
    qsizetype index = segmentOf(position);
    const Segment &segment = m_segments.at(std::size_t(index));
    QTextLayout *layout = &layoutOf(index);
    const int local = int(qMin<qsizetype>(position - segment.start, segment.length));
    int line = lineIndexOf(*layout, local);
    const qreal x = layout->lineCount() > 0 ? layout->lineAt(line).cursorToX(local) : 0;
    for (int step = 0; step < qAbs(lines); ++step) {
        if (lines < 0) {
            if (line > 0) {
                --line;
            } else if (index > 0) {
                layout = &layoutOf(--index);
                line = qMax(0, layout->lineCount() - 1);
            } else {
                return 0;
            }
        } else {
            if (line + 1 < layout->lineCount()) {
                ++line;
            } else if (index + 1 < qsizetype(m_segments.size())) {
                layout = &layoutOf(++index);
                line = 0;
            } else {
                return m_text.size();
            }
        }
    }
    if (layout->lineCount() == 0)
        return m_segments.at(std::size_t(index)).start;
    return m_segments.at(std::size_t(index)).start + layout->lineAt(line).xToCursor(x);
}

void PlainTextPage::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        primaryselection::offer(selectedText());
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = modifiers == Qt::ControlModifier;
    if ((modifiers != Qt::NoModifier && !control) || m_segments.empty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const qsizetype position = m_position;
    const qsizetype index = segmentOf(position);
    const Segment &segment = m_segments.at(std::size_t(index));
    const int local = int(qMin<qsizetype>(position - segment.start, segment.length));
    const int pageLines = qMax(1, int(viewport()->height() / m_lineHeight) - 1);
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End: {
        if (control) {
            moveCursor(event->key() == Qt::Key_Home ? 0 : m_text.size(), extend);
            if (event->key() == Qt::Key_End)
                scrollTo(m_index.total(), true);
            return;
        }
        QTextLayout &layout = layoutOf(index);
        if (layout.lineCount() == 0)
            break;
        const QTextLine line = layout.lineAt(lineIndexOf(layout, local));
        int target = line.textStart();
        if (event->key() == Qt::Key_End) {
            target = line.textStart() + line.textLength();
            // A wrapped line ends before the space it broke at.
            if (target < segment.length && target > line.textStart() &&
                m_text.at(segment.start + target - 1).isSpace())
                --target;
        }
        moveCursor(segment.start + target, extend);
        return;
    }
    default:
        break;
    }
    // With Ctrl, Left and Right move by words; every other Ctrl key is the scroll area's.
    const QTextLayout::CursorMode mode = control ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    if (control && event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        if (local > 0)
            moveCursor(segment.start + layoutOf(index).previousCursorPosition(local, mode), extend);
        else if (index > 0) {
            const Segment &previous = m_segments.at(std::size_t(index - 1));
            const qsizetype end = previous.start + previous.length;
            // The end of a segment a long line goes on from is the start of this one.
            moveCursor(end < position ? end
                                      : previous.start +
                                            layoutOf(index - 1).previousCursorPosition(previous.length, mode),
                       extend);
        }
        return;
    case Qt::Key_Right:
        if (local < segment.length)
            moveCursor(segment.start + layoutOf(index).nextCursorPosition(local, mode), extend);
        else if (index + 1 < qsizetype(m_segments.size()))
            moveCursor(m_segments.at(std::size_t(index + 1)).start, extend);
        return;
    case Qt::Key_Up:
        moveCursor(verticalMove(position, -1), extend);
        return;
    case Qt::Key_Down:
        moveCursor(verticalMove(position, 1), extend);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int lines = event->key() == Qt::Key_PageUp ? -pageLines : pageLines;
        scrollTo(viewTop() + qint64(lines * m_lineHeight));
        moveCursor(verticalMove(position, lines), extend);
        return;
    }
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void PlainTextPage::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + QLatin1Char('\t') +
                       QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copyAction->setEnabled(m_anchor != m_position);
    connect(copyAction, &QAction::triggered, this, &PlainTextPage::copy);
    QAction *all =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + QLatin1Char('\t') +
                       QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    all->setEnabled(!m_text.isEmpty());
    connect(all, &QAction::triggered, this, &PlainTextPage::selectAll);
    menu.exec(event->globalPos());
}

void PlainTextPage::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}
