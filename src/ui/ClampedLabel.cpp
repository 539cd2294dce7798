/*
 * Breaks a plain text into wrapped lines, keeps no more than the limit and marks a cut with an
 * ellipsis on the last one. layoutFor works this out afresh from the text, font and width whenever
 * the height, the tooltip or the painting needs it, so they agree at a given width and no stored
 * lines can go stale. Changes of text, limit, font or margins go through relayout, while a resize
 * renews only the tooltip. The first label constructed also registers the factory through which
 * screen readers get the label's text.
 */
#include "ui/ClampedLabel.h"

#include "ui/Labels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

namespace {
// Natural widths are capped at this many pixels, so no paragraph is measured beyond it.
constexpr int naturalWidthCap = 400;

// A screen reader reads the label's whole text, as it would a QLabel's, never the elided lines.
class AccessibleClampedLabel : public QAccessibleWidget
{
public:
    explicit AccessibleClampedLabel(ClampedLabel *label) : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    // Only an empty Name is filled in from the label; the other kinds of text pass through
    // unchanged. The cast holds because accessibleFactory creates this interface for a
    // ClampedLabel alone.
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t); // a name the owner gave wins
        if (t == QAccessible::Name && text.isEmpty())
            text = Labels::accessible(static_cast<ClampedLabel *>(widget())->text());
        return text;
    }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *label = qobject_cast<ClampedLabel *>(object))
        return new AccessibleClampedLabel(label);
    // Null lets Qt go on to the other factories, so other widgets keep their usual interfaces.
    return nullptr;
}
} // namespace

ClampedLabel::ClampedLabel(const QString &text, int maximumLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_maximumLines(qMax(0, maximumLines))
{
    // A static local runs its initialiser once, so later labels do not install the factory again.
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
    // A name set by the owner hides the text from screen readers, so their name has not changed in
    // that case.
    if (accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void ClampedLabel::setMaximumLines(int lines)
{
    lines = qMax(0, lines);
    if (lines == m_maximumLines)
        return;
    m_maximumLines = lines;
    relayout();
}

void ClampedLabel::setAlignment(Qt::Alignment alignment)
{
    // Alignment moves no line break and changes no size, so a repaint is enough.
    m_alignment = alignment;
    update();
}

ClampedLabel::Layout ClampedLabel::layoutFor(int width) const
{
    Layout result;
    if (m_text.isEmpty() || width <= 0)
        return result;
    const QFontMetricsF metrics(font());
    const QStringView visible = Labels::visiblePart(m_text, m_maximumLines, width);
    // Remembered here because the loop below sees only the visible part and cannot tell that more
    // text followed it.
    const bool textCut = visible.size() < m_text.size();
    // Hard line breaks are kept; each paragraph wraps on its own.
    const QList<QStringView> paragraphs = visible.split(QLatin1Char('\n'));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Replaces the last kept line with one ending in an ellipsis. It needs at least one line in
    // the result, which both callers make sure of.
    const auto clampLast = [&](const QString &rest) {
        result.clamped = true;
        const QString last = result.lines.takeLast();
        QString elided;
        if (!rest.isEmpty()) {
            // Cut inside a paragraph: the last line takes the rest and is elided.
            elided = metrics.elidedText(last + rest, Qt::ElideRight, width);
        }
        if (!elided.endsWith(QChar(0x2026))) {
            // Cut at a paragraph end (or the rest happened to fit): mark the cut anyway.
            QString base = last.trimmed();
            // Drops characters until the ellipsis fits too. At a very small width the base runs
            // empty and the ellipsis stands alone.
            while (!base.isEmpty() && metrics.horizontalAdvance(base + QChar(0x2026)) > width)
                base.chop(1);
            elided = base + QChar(0x2026);
        }
        result.lines << elided;
    };
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString paragraph = paragraphs.at(p).toString();
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // A paragraph that yields no line still takes up a blank one, so "a\n\nb" counts as three
        // lines.
        if (lines.isEmpty())
            lines << QString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (m_maximumLines > 0 && result.lines.size() == m_maximumLines) {
                // With a limit of 2, a paragraph wrapping to three lines gets here at i = 2, and
                // its third line is joined to the second before eliding. For "a\nb\nc" it is i = 0
                // of the third paragraph, so nothing is joined and the second line becomes "b…".
                clampLast(i > 0 ? lines.mid(i).join(QString()) : QString());
                return result;
            }
            result.lines << lines.at(i);
        }
    }
    // Everything laid out fits, but the text went on beyond the part that could show.
    if (textCut && !result.lines.isEmpty())
        clampLast(QString());
    return result;
}

QStringList ClampedLabel::visibleLines(int width) const
{
    return layoutFor(width).lines;
}

int ClampedLabel::heightForWidth(int width) const
{
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    const int horizontal = contentsMargins().left() + contentsMargins().right();
    // An empty text still gets the height of one line, so the label does not collapse.
    const qsizetype lines = qMax<qsizetype>(1, layoutFor(width - horizontal).lines.size());
    return qCeil(lines * QFontMetricsF(font()).lineSpacing()) + margins;
}

QSize ClampedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Natural width of the longest paragraph that can show, capped so that long texts wrap.
    qreal natural = 0;
    const QStringView visible = Labels::visiblePart(m_text, m_maximumLines, naturalWidthCap);
    for (const QStringView paragraph : visible.split(QLatin1Char('\n'))) {
        if (natural >= naturalWidthCap)
            break;
        // The cut at 401 characters bounds the measuring of a very long paragraph.
        natural = qMax(natural, metrics.horizontalAdvance(paragraph.left(naturalWidthCap + 1).toString()));
    }
    // A natural width of 120.3 gives 121 + 1 = 122, and anything from 399 up gives 400. The
    // margins are added on top because heightForWidth takes them off again before wrapping.
    const int width =
        qMin(qCeil(natural) + 1, naturalWidthCap) + contentsMargins().left() + contentsMargins().right();
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    const QFontMetricsF metrics(font());
    return {qCeil(metrics.horizontalAdvance(QStringLiteral("M…"))),
            qCeil(metrics.lineSpacing()) + contentsMargins().top() + contentsMargins().bottom()};
}

bool ClampedLabel::isClamped() const
{
    return layoutFor(contentsRect().width()).clamped;
}

void ClampedLabel::updateToolTip()
{
    // An empty string removes a tooltip left from when the text was still cut.
    setToolTip(isClamped() ? Labels::toolTip(m_text) : QString());
}

void ClampedLabel::relayout()
{
    updateToolTip();
    updateGeometry();
    update();
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    const Layout layout = layoutFor(area.width());
    const QFontMetricsF metrics(font());
    qreal y = area.top();
    for (const QString &line : layout.lines) {
        // y stays fractional, so rounding does not add up from line to line; heightForWidth
        // likewise rounds only the total.
        const QRectF box(area.left(), y, area.width(), metrics.lineSpacing());
        painter.drawText(
            box, int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

void ClampedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange)
        relayout();
}

void ClampedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can cut or free the text without any change to the size hint, so the geometry is
    // left alone.
    updateToolTip();
}
