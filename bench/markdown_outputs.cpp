// Prints what the markdown parser makes of many texts, one line per text: its number and a hash of
// every block (kind, level, text, info, cells) and of the inline runs, links and shown text of
// every block's text and cell, and of the whole text read as one inline text. Two builds of the
// parser must print the same lines; bench/markdown-compare.sh builds this program against the
// parser of an older commit and of the working tree and compares the two.
//
//   markdown_outputs [--random COUNT] [FILE...]
//
// Each FILE is split into messages at the byte offsets of FILE.offsets when there is one (as
// agent_markdown_corpus.py writes them), else read whole. Then COUNT (default 200,000) seeded
// random texts made mostly of markup characters, with CJK text, emoji and line breaks among them.

#include "conversation/markdown/InlineParser.h"
#include "conversation/markdown/MarkdownParser.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// An order-dependent running digest: each byte is mixed into one 64-bit state, so the same values
// fed in another order give another result, save for a chance collision. It serves to compare two
// runs, where a collision would hide a difference.
class Hash
{
public:
    // The xor comes before the multiplication, so each byte influences all later steps. The
    // unsigned product wraps modulo 2^64, which is well defined. With size 0 the loop never
    // touches the pointer, so an empty view may carry a null one.
    void add(const void *data, size_t size)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i) {
            m_value ^= bytes[i];
            m_value *= 0x100000001b3ULL;
        }
    }
    // Feeds the eight bytes as they lie in memory, so hashes are comparable only between machines
    // of the same byte order.
    void add(qint64 number) { add(&number, sizeof number); }
    void add(QStringView text)
    {
        // The length goes in first to mark where a text ends. The cells "a", "bc" feed 1, a, 2, bc
        // and the cells "ab", "c" feed 2, ab, 1, c; without the lengths both would feed the same
        // bytes.
        add(qint64(text.size()));
        add(text.data(), size_t(text.size()) * sizeof(QChar));
    }
    quint64 value() const { return m_value; }

private:
    // Also the result when nothing was added. Changing it or the multiplier changes the printed
    // hashes, so two programs being compared must share both.
    quint64 m_value = 0xcbf29ce484222325ULL;
};

// Adds one inline parse to the hash. Link targets pass through MarkdownParser::rewriteTarget on
// the way, so a change in the rewriting shows up as well as one in the parsing.
void addInline(Hash &hash, const QString &text)
{
    const InlineText result = InlineParser::parse(text, &MarkdownParser::rewriteTarget);
    hash.add(result.text);
    // Each list is preceded by its count, so that the end of the runs cannot be confused with the
    // start of the links.
    hash.add(qint64(result.runs.size()));
    for (const InlineRun &run : result.runs) {
        hash.add(qint64(run.start));
        hash.add(qint64(run.length));
        hash.add(qint64(run.styles.toInt()));
        hash.add(qint64(run.link));
    }
    hash.add(qint64(result.links.size()));
    for (const InlineLink &link : result.links) {
        hash.add(link.target);
        hash.add(link.title);
        hash.add(qint64(link.image));
    }
}

// Condenses all that both parsers make of one text into one number. The counts of blocks, rows and
// cells go in before their contents, so a different division of the same text gives a different
// hash.
quint64 outputs(const QString &text)
{
    Hash hash;
    const MarkdownBlocks blocks = MarkdownParser::parse(text);
    hash.add(qint64(blocks.size()));
    for (const MarkdownBlock &block : blocks) {
        hash.add(qint64(block.kind()));
        hash.add(qint64(block.level()));
        hash.add(block.textView());
        hash.add(block.info());
        hash.add(qint64(block.rowCount()));
        for (int r = 0; r < block.rowCount(); ++r) {
            hash.add(qint64(block.cellCount(r)));
            for (int c = 0; c < block.cellCount(r); ++c) {
                // The view and the string copy of a cell come from separate accessors. Hashing the
                // one and parsing the other covers both.
                hash.add(block.cellView(r, c));
                addInline(hash, block.cell(r, c));
            }
        }
        // A table's inline content was already parsed cell by cell above, and code is not read as
        // inline markup. Their raw text still counts through textView().
        if (block.kind() != MarkdownBlock::Kind::Table && block.kind() != MarkdownBlock::Kind::Code)
            addInline(hash, block.text());
    }
    // Feeds the inline parser text that block parsing would have cut up or stripped, such as
    // fences, list markers and blank lines.
    addInline(hash, text);
    return hash.value();
}

// Pieces that random texts are made of: markup in every combination the grammar knows, and the
// text around it.
const QList<QString> &pieces()
{
    // Built once and shared by all random texts. An entry listed twice, such as "*" or "[", is
    // drawn twice as often. Adding, removing or moving an entry changes which piece an index
    // picks, and with it the texts a given seed yields.
    static const QList<QString> list{"*",
                                     "*",
                                     "**",
                                     "_",
                                     "__",
                                     "~",
                                     "~~",
                                     "`",
                                     "``",
                                     "```",
                                     "[",
                                     "[",
                                     "]",
                                     "]",
                                     "![",
                                     "(",
                                     ")",
                                     "\"",
                                     "'",
                                     "<",
                                     ">",
                                     "\\",
                                     "\\",
                                     "!",
                                     "|",
                                     "-",
                                     "#",
                                     "# ",
                                     ":",
                                     "@",
                                     ".",
                                     "/",
                                     " ",
                                     " ",
                                     "  ",
                                     "\t",
                                     "\n",
                                     "\n",
                                     "\n\n",
                                     "a",
                                     "b",
                                     "word",
                                     "中文",
                                     "，",
                                     "😀",
                                     QString(QChar(0xa0)),
                                     QString(QChar(0x3000)),
                                     "http:",
                                     "https://x.y/z",
                                     "mailto:a@b.c",
                                     "a@b",
                                     "./p.md",
                                     "../x",
                                     "/abs",
                                     "file:x",
                                     "C:\\d",
                                     "](",
                                     "](x)",
                                     "](<a b>)",
                                     " \"t\")",
                                     "- ",
                                     "1. ",
                                     "2) ",
                                     "> ",
                                     "---",
                                     "|---|---|",
                                     "| a | b |",
                                     "```cpp\n",
                                     "~~~\n",
                                     "\r",
                                     "&amp;",
                                     "<b>",
                                     "\\*"};
    return list;
}

// Joins 0 to 60 randomly drawn pieces, so the empty text occurs too. The limit counts pieces, not
// characters. The C++ standard does not fix how the distributions use the generator, so equal
// texts from equal seeds need the same standard library.
QString randomText(std::mt19937 &random)
{
    const QList<QString> &list = pieces();
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<int> piece(0, int(list.size()) - 1);
    QString text;
    for (int n = length(random); n > 0; --n)
        text += list[piece(random)];
    return text;
}

} // namespace

// Prints the texts of the files first, in argument order, then the random ones.
int main(int argc, char **argv)
{
    int count = 200000;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        // A "--random" without a value after it falls through and is taken as a file name. A value
        // that is not a number becomes 0, which means no random texts.
        if (QByteArray(argv[i]) == "--random" && i + 1 < argc)
            count = QByteArray(argv[++i]).toInt();
        else
            files.push_back(QString::fromLocal8Bit(argv[i]));
    }
    // Runs on across the files and the random texts, so two outputs match line by line only when
    // both runs got the same arguments.
    qint64 number = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QByteArray all = file.readAll();
        // Without an offsets file the single start 0 and the end added below make the whole file
        // one text.
        std::vector<qsizetype> offsets{0};
        QFile offsetFile(path + ".offsets");
        if (offsetFile.open(QIODevice::ReadOnly)) {
            offsets.clear();
            // Blank lines, such as the one after a final newline, are skipped, since they would
            // otherwise read as offset 0.
            for (const QByteArray &line : offsetFile.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    offsets.push_back(line.trimmed().toLongLong());
        }
        // The end of the file closes the last text. Offsets 0 and 120 in a file of 300 bytes give
        // the texts 0 to 119 and 120 to 299. An empty offsets file leaves only this entry, and so
        // no text.
        offsets.push_back(all.size());
        // The bytes are cut before they are decoded, because the offsets count UTF-8 bytes and not
        // characters.
        for (size_t i = 0; i + 1 < offsets.size(); ++i)
            std::printf("%lld %016llx\n", static_cast<long long>(number++),
                        static_cast<unsigned long long>(
                            outputs(QString::fromUtf8(all.mid(offsets[i], offsets[i + 1] - offsets[i])))));
    }
    // The fixed seed lets two builds of this program draw the same texts.
    std::mt19937 random(20261214);
    for (int i = 0; i < count; ++i)
        std::printf("%lld %016llx\n", static_cast<long long>(number++),
                    static_cast<unsigned long long>(outputs(randomText(random))));
    return 0;
}
