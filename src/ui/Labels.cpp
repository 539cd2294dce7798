#include "ui/Labels.h"

#include <QTextDocument>

namespace Labels {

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
    QString plain = bounded(text, accessibleLimit);
    for (QChar &c : plain)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return plain;
}

QString asWritten(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace Labels
