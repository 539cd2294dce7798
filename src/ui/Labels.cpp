#include "ui/Labels.h"

#include <QFontMetrics>
#include <QTextDocument>

namespace Labels {

namespace {
// A line holds at most this many characters per pixel of width (or this many in all, for a
// narrow line): see visiblePart.
constexpr int minimumCharactersPerLine = 256;

// Line breaks and other control characters as spaces: one line.
QString oneLine(QStringView text)
{
    QString line = text.toString();
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}
} // namespace

QStringView visiblePart(const QString &text, int lines, int width)
{
    if (lines <= 0)
        return text;
    const qsizetype limit = qsizetype(lines) * qMax(minimumCharactersPerLine, width) + 1;
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return QStringView(text).left(keep);
}

QString elided(const QString &text, const QFontMetrics &metrics, int width)
{
    const QStringView visible = visiblePart(text, 1, width);
    QString line = metrics.elidedText(oneLine(visible), Qt::ElideRight, width);
    // Cut before shaping and the visible part happened to fit: mark the cut anyway.
    if (visible.size() < text.size() && !line.endsWith(QChar(0x2026))) {
        while (!line.isEmpty() && metrics.horizontalAdvance(line + QChar(0x2026)) > width)
            line.chop(1);
        line += QChar(0x2026);
    }
    return line;
}

QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *wrapped(const QString &text, Fonts::Role role, QWidget *parent)
{
    auto *label = plain(text, parent);
    label->setWordWrap(true);
    label->setFont(Fonts::font(role));
    return label;
}

QLabel *caption(const QString &text, QWidget *parent, Theme::Role colour)
{
    auto *label = plain(text, parent);
    label->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(label, colour);
    return label;
}

QString bounded(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = qMax<qsizetype>(0, limit - 1);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

QString clamped(const QString &text, int lines, qsizetype characters)
{
    qsizetype end = qMin(text.size(), characters);
    // The line break that would start one line too many ends the text.
    qsizetype at = -1;
    for (int line = 0; line < qMax(1, lines); ++line) {
        at = text.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0 || at >= end)
            break;
    }
    if (at >= 0 && at < end)
        end = at;
    if (end >= text.size())
        return text;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    QString shown = text.left(end);
    while (shown.endsWith(QLatin1Char('\r')) || shown.endsWith(QLatin1Char(' ')))
        shown.chop(1);
    return shown + QChar(0x2026);
}

void setClamped(QLabel *label, const QString &text, int lines, qsizetype characters)
{
    const QString shown = clamped(text, lines, characters);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : Labels::toolTip(text));
}

QString toolTip(const QString &text)
{
    const QString tip = bounded(text, toolTipLimit);
    // Qt shows a tooltip as rich text exactly when this guess says so; such a text is handed
    // over as rich text built from its escaped self, which shows every character as written.
    if (!Qt::mightBeRichText(tip))
        return tip;
    // Blanks and line breaks kept, long lines still wrapped.
    QString escaped = tip.toHtmlEscaped();
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    escaped.replace(QLatin1Char('\r'), QStringLiteral("<br/>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + escaped + QStringLiteral("</p>");
}

QString accessible(const QString &text)
{
    return oneLine(bounded(text, accessibleLimit));
}

QString asWritten(const QString &text)
{
    return oneLine(bounded(text, buttonTextLimit)).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace Labels
