/*
 * Reads a block's texts back out of the source through its record's offsets, and builds the lists
 * that hold those records. A parser fills a MarkdownBlocksBuilder in source order, and finish()
 * closes the row index and hands the data to a MarkdownBlocks, which keeps it const.
 * MarkdownBlocks::joined() splices two such lists into one by shifting the second's positions.
 */
#include "conversation/markdown/MarkdownBlock.h"

QStringView MarkdownBlock::textView() const
{
    const Data::Record &record = d->records[m_index];
    // A table's start and length count rows, not characters, so slicing the source with them would
    // give unrelated text.
    if (record.kind == Kind::Table)
        return {};
    return QStringView(d->source).sliced(record.start, record.length);
}

QString MarkdownBlock::text() const
{
    const QStringView text = textView();
    // A block that is the whole source shares it.
    if (text.size() == d->source.size())
        return d->source;
    return text.toString();
}

QString MarkdownBlock::info() const
{
    const Data::Record &record = d->records[m_index];
    switch (record.kind) {
    case Kind::Code: {
        // Only code() sets this. Its record leaves info at 0, where the code itself starts, so
        // reading on would return the first line of code as the language.
        if (d->language)
            return *d->language;
        // The rest of the fence's line, without the blanks at its end.
        QStringView rest = QStringView(d->source).sliced(record.info);
        const qsizetype lineEnd = rest.indexOf(u'\n');
        if (lineEnd >= 0)
            rest.truncate(lineEnd);
        while (!rest.isEmpty() && Data::isBlank(rest.back()))
            rest.chop(1);
        return rest.toString();
    }
    // For "12. tea" at offset 0, info is 0 and start is 4: 4 - 1 - 0 = 3 characters, "12.".
    case Kind::List:
        // The marker, up to the one space before the text.
        return QStringView(d->source).sliced(record.info, record.start - 1 - record.info).toString();
    default:
        return {};
    }
}

bool MarkdownBlock::operator==(const MarkdownBlock &other) const
{
    if (m_index != other.m_index || kind() != other.kind() || level() != other.level() ||
        textView() != other.textView() || rowCount() != other.rowCount())
        return false;
    if ((kind() == Kind::Code || kind() == Kind::List) && info() != other.info())
        return false;
    // Rows are compared for tables only, as rowCount() is 0 for other kinds; equal counts were
    // checked above, so r is valid in both.
    for (int r = 0; r < rowCount(); ++r) {
        if (cellCount(r) != other.cellCount(r))
            return false;
        for (int c = 0; c < cellCount(r); ++c)
            if (cellView(r, c) != other.cellView(r, c))
                return false;
    }
    return true;
}

MarkdownBlocks::MarkdownBlocks() = default;

MarkdownBlocks::MarkdownBlocks(std::shared_ptr<const MarkdownBlock::Data> data) : d(std::move(data)) {}

MarkdownBlocks MarkdownBlocks::code(const QString &text, const QString &language)
{
    auto data = std::make_shared<MarkdownBlock::Data>();
    // Cut so that every offset and length fits a record's quint32.
    data->source = text.size() > MarkdownBlock::Data::maximumSource
                       ? text.first(MarkdownBlock::Data::maximumSource)
                       : text;
    data->language = language;
    MarkdownBlock::Data::Record record;
    record.kind = MarkdownBlock::Kind::Code;
    record.length = quint32(data->source.size());
    data->records.append(record);
    return MarkdownBlocks(std::move(data));
}

MarkdownBlocks MarkdownBlocks::joined(const QString &source, const MarkdownBlocks &head,
                                      const MarkdownBlocks &tail, qsizetype tailStart)
{
    using Data = MarkdownBlock::Data;
    auto data = std::make_shared<Data>();
    data->source = source;
    // A list with tables ends its rows with one more entry, the end of the last row's cells:
    // each part's goes, and the whole gets its own.
    if (head.d) {
        data->records = head.d->records;
        data->rows = head.d->rows;
        if (!data->rows.isEmpty())
            data->rows.removeLast();
        data->cells = head.d->cells;
    }
    // Taken once the head's closing entry is gone and before the tail is added. With one row of
    // two cells in each part, the head leaves rows [0] and three cells entries, so the shifts are
    // 1 and 3, and the result is rows [0, 3, 6].
    const auto rowShift = quint32(data->rows.size());
    const auto cellShift = quint32(data->cells.size());
    const auto shift = quint32(tailStart);
    if (tail.d) {
        // Copied by value: the tail's own records may be shared with other lists and must stay as
        // they are.
        for (Data::Record record : tail.d->records) {
            if (record.kind == MarkdownBlock::Kind::Table) {
                record.start += rowShift;
            } else {
                record.start += shift;
                if (record.kind == MarkdownBlock::Kind::Code || record.kind == MarkdownBlock::Kind::List)
                    record.info += shift;
            }
            data->records.append(record);
        }
        // Stops before the tail's closing entry, and does nothing when the tail has no rows.
        for (qsizetype i = 0; i + 1 < tail.d->rows.size(); ++i)
            data->rows.append(tail.d->rows[i] + cellShift);
        for (const quint32 cell : tail.d->cells)
            data->cells.append(cell + shift);
    }
    if (!data->rows.isEmpty())
        data->rows.append(quint32(data->cells.size()));
    return MarkdownBlocks(std::move(data));
}

qsizetype MarkdownBlocks::size() const
{
    // A default-constructed list has no data and counts as empty, so its iterators never reach the
    // null pointer.
    return d ? d->records.size() : 0;
}

bool MarkdownBlocks::operator==(const MarkdownBlocks &other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (!((*this)[i] == other[i]))
            return false;
    return true;
}

MarkdownBlocksBuilder::MarkdownBlocksBuilder(const QString &source)
    : m_data(std::make_shared<MarkdownBlock::Data>())
{
    // Shares the caller's characters instead of copying them. offset() subtracts pointers, so the
    // views passed in must point into this same buffer.
    m_data->source = source;
}

void MarkdownBlocksBuilder::add(MarkdownBlock::Kind kind, QStringView text, int level)
{
    MarkdownBlock::Data::Record record;
    record.kind = kind;
    record.level = quint8(level);
    // An empty view may point nowhere, so its offset is not taken and start stays 0.
    if (!text.isEmpty()) {
        record.start = offset(text);
        record.length = quint32(text.size());
    }
    m_data->records.append(record);
}

void MarkdownBlocksBuilder::addCode(QStringView text, QStringView languageStart)
{
    add(MarkdownBlock::Kind::Code, text);
    // Needs add() to have run first: last() is the record it appended.
    m_data->records.last().info = offset(languageStart);
}

void MarkdownBlocksBuilder::addList(QStringView marker, QStringView text)
{
    MarkdownBlock::Data::Record record;
    record.kind = MarkdownBlock::Kind::List;
    record.info = offset(marker);
    // Taken even for an empty text, since info() finds the marker's end from it; the view must
    // point into the source.
    record.start = offset(text);
    record.length = quint32(text.size());
    m_data->records.append(record);
}

void MarkdownBlocksBuilder::startTable()
{
    MarkdownBlock::Data::Record record;
    record.kind = MarkdownBlock::Kind::Table;
    // The length starts at 0 and endRow() raises it on the last record, so a table's rows must be
    // finished before another block is added.
    record.start = quint32(m_data->rows.size());
    m_data->records.append(record);
}

MarkdownBlocks MarkdownBlocksBuilder::finish()
{
    // The end of the last table's last row; a text without tables has no rows at all.
    if (!m_data->rows.isEmpty())
        m_data->rows.append(quint32(m_data->cells.size()));
    // The data is moved out, so the builder can't be used afterwards.
    return MarkdownBlocks(std::move(m_data));
}
