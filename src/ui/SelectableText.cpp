/*
 * Draws read-only text that can be selected with mouse or keyboard, on top of one lazily built
 * QTextLayout. Sizing, painting, hit testing and key handling go through layoutFor, which keeps
 * the layout of the last width asked for; changes of text, font, spacing or line limit drop it
 * through invalidate. The selection is a pair of offsets into m_text, anchor and position, with -1
 * for none, and the caret sits at the position. A line limit hides later lines from painting and
 * cursor movement but leaves them in the text.
 */
#include "ui/SelectableText.h"

#include "ui/AccessibleReadOnlyText.h"
#include "ui/PrimarySelection.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

namespace {
// One unwrapped line is measured at most this wide: very long lines wrap anyway.
constexpr int naturalWidthCap = 4000;

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *text = qobject_cast<SelectableText *>(object))
        return new AccessibleReadOnlyText<SelectableText>(text, QAccessible::StaticText, QAccessible::Name,
                                                          false);
    return nullptr;
}

} // namespace

SelectableText::SelectableText(const QString &text, QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setText(text);
}

SelectableText::~SelectableText() = default;

void SelectableText::setText(const QString &text)
{
    if (text == m_text && m_layout)
        return;
    m_text = text;
    // Line breaks end lines inside the one layout.
    m_text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Old offsets would point into the new text, perhaps past its end, so the selection is dropped
    // with the old text.
    m_anchor = m_position = -1;
    invalidate();
}

void SelectableText::setLineSpacing(qreal points)
{
    // qFuzzyCompare is unreliable when one side is zero, and zero is an ordinary spacing, so both
    // sides are shifted by one.
    if (qFuzzyCompare(points + 1, m_lineSpacing + 1))
        return;
    m_lineSpacing = points;
    invalidate();
}

void SelectableText::setMaximumLines(int lines)
{
    if (lines == m_maximumLines)
        return;
    // Zero means no limit; negative values are stored as zero.
    m_maximumLines = qMax(0, lines);
    invalidate();
}

void SelectableText::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void SelectableText::setSelectionColors(const QColor &background, const QColor &text)
{
    m_selectionBackground = background;
    m_selectionText = text;
    update();
}

// Drops what was derived from text, font or spacing; the next layoutFor or naturalWidth call
// rebuilds it. updateGeometry is needed as well, because the parent's layout would otherwise keep
// the old size hint.
void SelectableText::invalidate()
{
    m_layout.reset();
    m_layoutWidth = -1;
    m_naturalWidth = -1;
    updateGeometry();
    update();
}

// Holds one layout at a time: asking for another width destroys the previous one, and references
// returned earlier dangle. Code that keeps the reference may therefore only call helpers that use
// the same width, as paintEvent does with lineOf.
QTextLayout &SelectableText::layoutFor(int width) const
{
    width = qMax(width, 1);
    if (m_layout && m_layoutWidth == width)
        return *m_layout;
    m_layout = std::make_unique<QTextLayout>(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + m_lineSpacing;
    }
    m_layout->endLayout();
    m_layoutWidth = width;
    return *m_layout;
}

int SelectableText::lineCount(int width) const
{
    return layoutFor(width).lineCount();
}

int SelectableText::heightForWidth(int width) const
{
    QTextLayout &layout = layoutFor(width);
    int lines = layout.lineCount();
    if (lines == 0)
        return qCeil(QFontMetricsF(font()).height());
    if (m_maximumLines > 0)
        lines = qMin(lines, m_maximumLines);
    const QTextLine last = layout.lineAt(lines - 1);
    // Ends at the bottom of the last shown line, so no spacing is added below it: three lines of
    // 16 with a spacing of 4 need 40 + 16 = 56, and a limit of two lines gives 36.
    return qCeil(last.y() + last.height());
}

int SelectableText::naturalWidth() const
{
    // Width of the widest line between hard breaks, unwrapped, cached until invalidate. A widest
    // line of 123.4 gives 124 + 1 = 125, while a line of more than 400 characters counts as the
    // cap and ends the search.
    if (m_naturalWidth < 0) {
        const QFontMetricsF metrics(font());
        qreal widest = 0;
        for (const QStringView line : QStringView(m_text).split(QChar::LineSeparator)) {
            // Long lines wrap at any width a caller can offer; skip measuring all of them.
            widest = line.size() > 400 ? naturalWidthCap
                                       : qMax(widest, metrics.horizontalAdvance(line.toString()));
            if (widest >= naturalWidthCap)
                break;
        }
        m_naturalWidth = qMin(naturalWidthCap, qCeil(widest) + 1);
    }
    return m_naturalWidth;
}

QSize SelectableText::sizeHint() const
{
    // The height is computed at the hinted width, which replaces a layout cached for another
    // width; the next paint then lays the text out again at the real one.
    const int width = qMin(naturalWidth(), 600);
    return QSize(width, heightForWidth(width));
}

QSize SelectableText::minimumSizeHint() const
{
    return QSize(qMin(naturalWidth(), 40), qCeil(QFontMetricsF(font()).height()));
}

void SelectableText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QTextLayout &layout = layoutFor(width());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    QList<QTextLayout::FormatRange> selections;
    if (m_anchor >= 0 && m_position >= 0 && m_anchor != m_position) {
        QTextLayout::FormatRange range;
        range.start = qMin(m_anchor, m_position);
        range.length = qAbs(m_position - m_anchor);
        range.format.setBackground(m_selectionBackground.isValid() ? m_selectionBackground
                                                                   : palette().color(QPalette::Highlight));
        range.format.setForeground(m_selectionText.isValid() ? m_selectionText
                                                             : palette().color(QPalette::HighlightedText));
        selections << range;
    }
    const int lines = m_maximumLines > 0 ? qMin(layout.lineCount(), m_maximumLines) : layout.lineCount();
    const QRect clip = painter.clipBoundingRect().toAlignedRect();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        // Lines wholly above or below the clip are skipped; an empty clip rectangle is taken as no
        // restriction.
        if (!clip.isEmpty() && (line.y() > clip.bottom() || line.y() + line.height() < clip.top()))
            continue;
        QList<QTextLayout::FormatRange> lineSelections;
        for (const auto &range : std::as_const(selections)) {
            // Cuts the selection down to this line: for a selection from 5 to 20 and a line from
            // 10 to 30, start is 10 and end is 20. Lines it doesn't touch get an empty span and
            // are drawn plain.
            const int start = qMax(range.start, line.textStart());
            const int end = qMin(range.start + range.length, line.textStart() + line.textLength());
            if (start < end)
                lineSelections << QTextLayout::FormatRange{start, end - start, range.format};
        }
        if (lineSelections.isEmpty()) {
            line.draw(&painter, QPointF(0, 0));
        } else {
            // Draw the line through the layout so the selection's formats apply.
            layout.draw(&painter, QPointF(0, 0), lineSelections, QRectF(0, line.y(), width(), line.height()));
        }
    }
    // The keyboard's caret, while the text has the focus.
    if (hasFocus() && m_position >= 0 && lines > 0) {
        // The position may lie in a hidden line, for instance after selectAll; the caret is then
        // drawn on the last shown one.
        const int index = qMin(lineOf(m_position), lines - 1);
        const QTextLine line = layout.lineAt(index);
        const qreal x = line.cursorToX(m_position);
        // Keeps the one-pixel caret inside the widget: at a width of 200, an x of 200 is pulled
        // back to 199.
        painter.fillRect(QRectF(qMin(x, qreal(width() - 1)), line.y(), 1, line.height()),
                         m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    }
}

std::pair<int, int> SelectableText::lineRange(int offset) const
{
    QTextLayout &layout = layoutFor(width());
    if (layout.lineCount() == 0)
        return {0, int(m_text.size())};
    const QTextLine line = layout.lineAt(lineOf(offset));
    return {line.textStart(), line.textStart() + line.textLength()};
}

int SelectableText::lineOf(int position) const
{
    QTextLayout &layout = layoutFor(width());
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (position < line.textStart() + line.textLength() || i == layout.lineCount() - 1)
            return i;
    }
    return 0;
}

QRect SelectableText::characterRect(int offset) const
{
    QTextLayout &layout = layoutFor(width());
    if (layout.lineCount() == 0)
        return {};
    offset = qBound(0, offset, int(m_text.size()));
    const QTextLine line = layout.lineAt(lineOf(offset));
    const qreal left = line.cursorToX(offset);
    // At the end of the text there is no next character, so both edges coincide and the rectangle
    // becomes one pixel wide. In right-to-left text the next edge lies to the left, hence the
    // minimum and absolute value below.
    const qreal right = offset < m_text.size() ? line.cursorToX(offset + 1) : left;
    return QRectF(qMin(left, right), line.y(), qMax<qreal>(1, qAbs(right - left)), line.height())
        .toAlignedRect();
}

// Clamps both ends to the text, so 5 and 50 on a text of 20 characters select 5 to 20. Unlike
// moveCursor, it does not offer the result as the primary selection.
void SelectableText::setSelection(int anchor, int position)
{
    const int length = int(m_text.size());
    m_anchor = qBound(0, anchor, length);
    m_position = qBound(0, position, length);
    update();
    announceSelection();
}

// The position is stored unclamped, so callers pass one that lies within the text. Without extend
// the anchor follows it and the selection collapses; with extend the anchor stays and the selected
// text is offered as the primary selection.
void SelectableText::moveCursor(int position, bool extend)
{
    if (m_position < 0)
        m_position = 0;
    if (!extend || m_anchor < 0)
        m_anchor = position;
    m_position = position;
    update();
    announceSelection();
    if (extend)
        primaryselection::offer(selectedText());
}

void SelectableText::announceSelection()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent cursor(this, m_position);
    QAccessible::updateAccessibility(&cursor);
    // The anchor may lie after the position when selecting backwards, so the ends are put in
    // order.
    QAccessibleTextSelectionEvent selection(this, qMin(m_anchor, m_position), qMax(m_anchor, m_position));
    QAccessible::updateAccessibility(&selection);
}

void SelectableText::focusInEvent(QFocusEvent *event)
{
    // Gives the caret a place at the start when there is none; an existing selection survives a
    // focus change.
    if (m_position < 0)
        m_anchor = m_position = 0;
    QWidget::focusInEvent(event);
    update();
}

void SelectableText::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

int SelectableText::cursorAt(const QPoint &point) const
{
    QTextLayout &layout = layoutFor(width());
    if (layout.lineCount() == 0)
        return 0;
    const int lines = m_maximumLines > 0 ? qMin(layout.lineCount(), m_maximumLines) : layout.lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        // The spacing below a line counts as part of it: with lines of 16 and a spacing of 4, y =
        // 19 hits the first line and y = 20 the second. Points further down go to the last shown
        // line, so a drag never reaches hidden text.
        if (point.y() < line.y() + line.height() + m_lineSpacing || i == lines - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

void SelectableText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_anchor = m_position = cursorAt(event->position().toPoint());
    update();
}

void SelectableText::mouseMoveEvent(QMouseEvent *event)
{
    // A setText during a drag resets the anchor to -1, and further moves are ignored until the
    // next press.
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_position = cursorAt(event->position().toPoint());
    update();
}

void SelectableText::mouseReleaseEvent(QMouseEvent *event)
{
    // Offered once at the end of a drag rather than on each move. A plain click selects nothing,
    // and offer leaves the earlier primary selection alone for empty text.
    if (event->button() == Qt::LeftButton)
        primaryselection::offer(selectedText());
    QWidget::mouseReleaseEvent(event);
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int at = cursorAt(event->position().toPoint());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m_text);
    finder.setPosition(at);
    // Searches outwards from the click for word boundaries: in "ab cd", a double-click at offset 1
    // finds 0 backwards and 2 forwards and selects "ab".
    int start = finder.isAtBoundary() && at > 0 && (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
                    ? finder.toPreviousBoundary()
                    : (finder.isAtBoundary() ? at : finder.toPreviousBoundary());
    finder.setPosition(at);
    int end = finder.toNextBoundary();
    // The finder returns -1 when no boundary lies that way; the text's own start or end is used
    // instead.
    if (start < 0)
        start = 0;
    if (end < 0)
        end = int(m_text.size());
    m_anchor = start;
    m_position = end;
    update();
    primaryselection::offer(selectedText());
}

void SelectableText::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString selected = selectedText();
        // Copying with nothing selected keeps the clipboard's content, yet the key still counts as
        // handled.
        if (!selected.isEmpty())
            QGuiApplication::clipboard()->setText(selected);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Arrow keys on the keypad carry KeypadModifier and should act like the others. Combinations
    // such as Ctrl+Left are left to the base class.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool extend = modifiers == Qt::ShiftModifier;
    QTextLayout &layout = layoutFor(width());
    // Folded lines are neither shown nor reached.
    int lines = layout.lineCount();
    if (m_maximumLines > 0)
        lines = qMin(lines, m_maximumLines);
    if (lines == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QTextLine last = layout.lineAt(lines - 1);
    const int end = last.textStart() + last.textLength();
    // The stored position can be -1 or lie in hidden lines. If the text has 100 characters and the
    // shown lines end at 40, a move after selectAll starts from 40.
    const int position = qBound(0, m_position, end);
    const int line = qMin(lineOf(position), lines - 1);
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(layout.previousCursorPosition(position), extend);
        return;
    case Qt::Key_Right:
        moveCursor(qMin(end, layout.nextCursorPosition(position)), extend);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Up from the first line goes to the start of the text, Down from the last shown line to
        // its end. Otherwise the caret's x is carried to the target line; it is measured afresh at
        // each step, so passing a short line can change the column.
        const int target = line + (event->key() == Qt::Key_Up ? -1 : 1);
        if (target < 0)
            moveCursor(0, extend);
        else if (target >= lines)
            moveCursor(end, extend);
        else
            moveCursor(layout.lineAt(target).xToCursor(layout.lineAt(line).cursorToX(position)), extend);
        return;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        // Alone they belong to the owner (a list goes to its first or last entry).
        if (!extend)
            break;
        if (event->key() == Qt::Key_Home) {
            moveCursor(layout.lineAt(line).textStart(), true);
        } else {
            const QTextLine current = layout.lineAt(line);
            // For "abc def" wrapped after the space, the first line covers 0 to 4 and its end is
            // moved back to 3. At 4 the caret would belong to the next line, as lineOf reads it.
            int lineEnd = current.textStart() + current.textLength();
            // A wrapped line ends before the space it broke at; a hard break before its separator.
            if (line < lines - 1 && lineEnd > current.textStart() &&
                (m_text.at(lineEnd - 1) == QChar::LineSeparator || m_text.at(lineEnd - 1).isSpace()))
                --lineEnd;
            moveCursor(lineEnd, true);
        }
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

QString SelectableText::selectedText() const
{
    if (m_anchor < 0 || m_position < 0 || m_anchor == m_position)
        return {};
    QString text = m_text.mid(qMin(m_anchor, m_position), qAbs(m_position - m_anchor));
    // Undoes the replacement made in setText, so copied text has ordinary line breaks.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// Takes the whole text, lines hidden by the limit included.
void SelectableText::selectAll()
{
    m_anchor = 0;
    m_position = int(m_text.size());
    update();
    primaryselection::offer(selectedText());
}

void SelectableText::changeEvent(QEvent *event)
{
    // The cached layout and natural width were measured with the old font. The selection stays, as
    // its offsets don't depend on the font.
    if (event->type() == QEvent::FontChange)
        invalidate();
    QWidget::changeEvent(event);
}
