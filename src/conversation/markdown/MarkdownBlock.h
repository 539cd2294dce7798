#pragma once
// The blocks of a markdown text as the line grammar of MarkdownParser produces them: headings,
// fenced code, list items, paragraphs, quote lines, tables and rules.
//
// `MarkdownBlocks` is an implicitly shared, unchangeable list. It keeps the text it was parsed
// from and one small record per block: where the block's text lies in the source, never a string
// of its own, so a text of thousands of short blocks (or a table of thousands of cells) costs a
// few bytes for each rather than a few heap strings. A `MarkdownBlock` is a handle on one entry,
// valid while the list it came from (or a copy of it) lives; its texts are made when asked for.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

class MarkdownBlocks;

class MarkdownBlock
{
public:
    enum class Kind : quint8 { Heading, Code, List, Paragraph, Quote, Table, Rule };

    // The block's position in its list, counted from 0.
    int id() const { return int(m_index); }
    inline Kind kind() const;
    // Heading: the level, 1 to 6; 0 for every other kind.
    inline int level() const;
    // The block's text; "" for tables and rules. textView() is the same characters, valid while
    // the list lives.
    QString text() const;
    QStringView textView() const;
    // Code: the fence's language text as written (may be empty, may start with a space).
    // List: the item's marker without spaces ("-", "*", "+", "12.", "2)"). Empty otherwise.
    QString info() const;
    // Table rows, header first, not padded to the header's width: none for other kinds. A cell
    // outside its row is "".
    inline int rowCount() const;
    inline int cellCount(int row) const;
    QString cell(int row, int column) const { return cellView(row, column).toString(); }
    inline QStringView cellView(int row, int column) const;

    // The same kind, level, texts and cells at the same position, whatever text each came from.
    bool operator==(const MarkdownBlock &other) const;

    // What the parser records of a list (below).
    struct Data;

private:
    friend class MarkdownBlocks;
    MarkdownBlock(const Data *data, qsizetype index) : d(data), m_index(index) {}
    inline qsizetype firstCell(int row) const;

    const Data *d;
    qsizetype m_index;
};

class MarkdownBlocks
{
public:
    class const_iterator
    {
    public:
        MarkdownBlock operator*() const { return MarkdownBlock(d, m_index); }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator &other) const = default;

    private:
        friend class MarkdownBlocks;
        const_iterator(const MarkdownBlock::Data *data, qsizetype index) : d(data), m_index(index) {}
        const MarkdownBlock::Data *d;
        qsizetype m_index;
    };

    MarkdownBlocks();
    // One code block of `text`, its language `language`, as written.
    static MarkdownBlocks code(const QString &text, const QString &language);
    // The blocks of `source` as `head`, parsed from a text equal to its first characters, then
    // `tail`, parsed from its characters from `tailStart` on (MarkdownStream: a text parsed
    // again only from where its grammar starts afresh).
    static MarkdownBlocks joined(const QString &source, const MarkdownBlocks &head,
                                 const MarkdownBlocks &tail, qsizetype tailStart);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    MarkdownBlock operator[](qsizetype index) const { return MarkdownBlock(d.get(), index); }
    MarkdownBlock first() const { return (*this)[0]; }
    MarkdownBlock last() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(d.get(), 0); }
    const_iterator end() const { return const_iterator(d.get(), size()); }

    bool operator==(const MarkdownBlocks &other) const;

private:
    friend class MarkdownBlocksBuilder;
    explicit MarkdownBlocks(std::shared_ptr<const MarkdownBlock::Data> data);

    std::shared_ptr<const MarkdownBlock::Data> d;
};

// What the parser records of each block. Offsets are counted in UTF-16 units from the start of
// the source (a source is never longer than `maximumSource`).
struct MarkdownBlock::Data
{
    static constexpr qsizetype maximumSource = 0x7fffffff;

    // Space, tab and the other Unicode space separators; never a line break, so "\r" stays.
    static bool isBlank(QChar c)
    {
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t')
            return true;
        // Every other space separator lies from U+00A0 to U+3000: the letters of most scripts, CJK
        // included, need no look-up (trimming every cell of a table asks this twice per cell).
        if (u < 0xa0 || u > 0x3000)
            return false;
        return c.category() == QChar::Separator_Space;
    }

    struct Record
    {
        // Table: the index of its first row in `rows`, and its number of rows. Otherwise: where
        // its text starts and how long it is.
        quint32 start = 0;
        quint32 length = 0;
        // Code: where the fence's line goes on after the fence characters (the language runs to
        // the end of that line, without the blanks there). List: where the marker starts (it runs
        // to the space before the text).
        quint32 info = 0;
        Kind kind = Kind::Paragraph;
        quint8 level = 0;
    };

    QString source;
    QList<Record> records;
    // For every table row, the index in `cells` of its first cell; one more at the end.
    QList<quint32> rows;
    // For every cell, where it starts in the source, and after each row's last cell one more:
    // one past where that cell ends. A cell runs to the next one's start less its "|", without
    // the blanks at either end.
    QList<quint32> cells;
    // A code block made by MarkdownBlocks::code: its language.
    std::optional<QString> language;
};

Q_DECLARE_TYPEINFO(MarkdownBlock::Data::Record, Q_RELOCATABLE_TYPE);

// Asked for every block and every cell of a table: inline.
MarkdownBlock::Kind MarkdownBlock::kind() const
{
    return d->records[m_index].kind;
}

int MarkdownBlock::level() const
{
    return d->records[m_index].level;
}

int MarkdownBlock::rowCount() const
{
    const Data::Record &record = d->records[m_index];
    return record.kind == Kind::Table ? int(record.length) : 0;
}

qsizetype MarkdownBlock::firstCell(int row) const
{
    return d->rows[d->records[m_index].start + row];
}

int MarkdownBlock::cellCount(int row) const
{
    if (row < 0 || row >= rowCount())
        return 0;
    return int(firstCell(row + 1) - firstCell(row)) - 1;
}

QStringView MarkdownBlock::cellView(int row, int column) const
{
    const Data::Record &record = d->records[m_index];
    if (record.kind != Kind::Table || row < 0 || quint32(row) >= record.length || column < 0)
        return {};
    const qsizetype first = firstCell(row);
    if (first + column + 1 >= firstCell(row + 1))
        return {};
    const qsizetype cell = first + column;
    const QChar *from = d->source.constData() + d->cells[cell];
    const QChar *to = d->source.constData() + d->cells[cell + 1] - 1;
    while (from < to && Data::isBlank(*from))
        ++from;
    while (to > from && Data::isBlank(to[-1]))
        --to;
    return QStringView(from, to);
}

// Fills a list block by block (MarkdownParser).
class MarkdownBlocksBuilder
{
public:
    explicit MarkdownBlocksBuilder(const QString &source);

    void reserve(qsizetype blocks) { m_data->records.reserve(blocks); }
    // `text` and `info` are stretches of the source.
    void add(MarkdownBlock::Kind kind, QStringView text, int level = 0);
    void addCode(QStringView text, QStringView languageStart);
    void addList(QStringView marker, QStringView text);
    // A table: startTable(), then for each row startRow(), addCell() for each cell (as it lies
    // between its bars, blanks included) and endRow().
    void startTable();
    void startRow() { m_data->rows.append(quint32(m_data->cells.size())); }
    void addCell(QStringView text)
    {
        m_data->cells.append(offset(text));
        m_cellEnd = offset(text) + quint32(text.size());
    }
    void endRow()
    {
        m_data->cells.append(m_cellEnd + 1);
        ++m_data->records.last().length;
    }

    MarkdownBlocks finish();

private:
    quint32 offset(QStringView text) const { return quint32(text.data() - m_data->source.constData()); }

    std::shared_ptr<MarkdownBlock::Data> m_data;
    quint32 m_cellEnd = 0; // of the last cell added
};
