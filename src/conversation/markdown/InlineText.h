#pragma once
// The styled result of rendering one block's inline markup: the text as shown (markup removed,
// line breaks and runs of spaces kept), runs that cover it without gaps, each with its styles,
// and the links the runs point at. Text without any markup has no runs at all (it is all plain).
// It never carries HTML: views build their layout from the runs.

#include <QFlags>
#include <QList>
#include <QString>

struct InlineLink
{
    // The destination as it reaches the view: file and relative targets already rewritten to
    // "orvane-file:///" + Base64 (MarkdownParser::openTarget turns them back).
    QString target;
    QString title;
    bool image = false; // written ![alt](src): shown as a link named by its alt text, never loaded

    bool operator==(const InlineLink &other) const = default;
};

struct InlineRun
{
    enum Style { Plain = 0, Strong = 1, Emphasis = 2, Strike = 4, Code = 8 };
    Q_DECLARE_FLAGS(Styles, Style)

    qsizetype start = 0;
    qsizetype length = 0;
    Styles styles;
    int link = -1; // index into InlineText::links, -1 outside links

    bool operator==(const InlineRun &other) const = default;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(InlineRun::Styles)

Q_DECLARE_TYPEINFO(InlineLink, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(InlineRun, Q_PRIMITIVE_TYPE);

struct InlineText
{
    QString text;
    QList<InlineRun> runs; // in order, adjacent, together covering `text`; none: all plain
    QList<InlineLink> links;

    bool operator==(const InlineText &other) const = default;
};
