#pragma once
// One block of a markdown text as the line grammar of MarkdownParser produces it: a heading,
// fenced code, a list item, a paragraph, a quote line, a table or a rule. Plain value; `id` is
// the block's position in its list, counted from 0.

#include <QList>
#include <QString>
#include <QStringList>

struct MarkdownBlock
{
    // Narrow, with the level, so that the three fit in one word: a text of thousands of short
    // blocks holds thousands of these.
    enum class Kind : quint8 { Heading, Code, List, Paragraph, Quote, Table, Rule };

    int id = 0;
    Kind kind = Kind::Paragraph;
    // Heading: the level, 1 to 6; 0 for every other kind.
    qint16 level = 0;
    // Code: the fence's language text as written (may be empty, may start with a space).
    // List: the item's marker without spaces ("-", "*", "+", "12.", "2)"). Empty otherwise.
    QString info;
    // The block's text; "" for tables and rules.
    QString text;
    // Table rows, header first, not padded to the header's width; empty for other kinds.
    QList<QStringList> cells;

    bool operator==(const MarkdownBlock &other) const = default;
};

Q_DECLARE_TYPEINFO(MarkdownBlock, Q_RELOCATABLE_TYPE);

using MarkdownBlocks = QList<MarkdownBlock>;
