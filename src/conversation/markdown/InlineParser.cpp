#include "conversation/markdown/InlineParser.h"

#include <QHash>
#include <QStringView>
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The parse follows CommonMark's inline algorithm: one left-to-right scan makes a linked list of
// text pieces (always ranges of the source, so nothing is copied until the end), delimiter runs
// go on a delimiter stack and "[" / "![" on a bracket stack; emphasis is resolved with the
// "openers bottom" bounds and links as their "]" arrives. Every search that could be repeated
// from many starting points (the closing backtick run, the closing quote of a title) is memoised
// so that no input makes the scan quadratic.

namespace {

constexpr int maximumParenDepth = 32; // nesting of "(" in a bare link destination, as CommonMark
constexpr int maximumSchemeLength = 32;

bool isAsciiPunctuation(char16_t c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Flanking looks at whole code points: an emoji or a character outside the basic plane is one
// character of its own category, not two surrogate halves that would pass for letters.
bool isWhitespace(char32_t c)
{
    return c == ' ' || c == '\n' || c == '\t' || QChar::isSpace(c);
}

bool isPunctuation(char32_t c)
{
    if (c < 0x80)
        return isAsciiPunctuation(char16_t(c));
    return QChar::isPunct(c) || QChar::isSymbol(c);
}

struct Node
{
    enum Kind : quint8 { Text, Code, Delimiter, Open, Close, LinkOpen, LinkClose };
    Kind kind = Text;
    InlineRun::Style style = InlineRun::Plain; // Open / Close
    char16_t character = 0;                    // Delimiter
    qsizetype start = 0;
    qsizetype length = 0; // Text, Code: the source range; Delimiter: characters still shown
    int link = -1;        // LinkOpen / LinkClose
    int previous = -1;
    int next = -1;
};

struct Delimiter
{
    int node;
    char16_t character;
    int length; // of the whole run as written (the rule of three reads it)
    bool canOpen;
    bool canClose;
    int previous;
    int next;
};

// A run of "[" (or of "![") written one after another: they share their text node and the
// delimiters below them, so one entry stands for all of them and a text of thousands of "[" costs
// one entry, not thousands.
struct Bracket
{
    qsizetype position; // of the first "[" or "![" of the run in the source
    int count;          // brackets in the run still open
    int node;           // the text node holding them (text merges into one node)
    bool image;
    int delimiterBottom; // the last delimiter when the run was met (-1: none)

    qsizetype step() const { return image ? 2 : 1; }
    // The run's last bracket: the one a "]" meets first.
    qsizetype top() const { return position + (count - 1) * step(); }
};

// The characters that may start markup ("\\", "`", "*", "_", "~", "[", "!", "]", "<"), as bits
// of their codes; every other character is text.
bool isSpecial(char16_t c)
{
    constexpr quint64 below64 = 0x1000040200000000ULL;
    constexpr quint64 from64 = 0x40000001b8000000ULL;
    return c < 64 ? (below64 >> c) & 1 : c < 128 && ((from64 >> (c - 64)) & 1);
}

// The first special character at or after `from`, or `size`. Most of a text is prose: it is
// looked through eight characters at a time where the processor can.
// Inline: a short text (a table cell) is looked through without a call.
[[gnu::always_inline]] inline qsizetype nextSpecial(const char16_t *data, qsizetype from, qsizetype size)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const auto same = [](__m128i chunk, char16_t c) {
        return _mm_cmpeq_epi16(chunk, _mm_set1_epi16(short(c)));
    };
    for (; i + 8 <= size; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(same(chunk, u'\\'), same(chunk, u'`')),
                                      _mm_or_si128(same(chunk, u'*'), same(chunk, u'_'))),
                         _mm_or_si128(_mm_or_si128(_mm_or_si128(same(chunk, u'~'), same(chunk, u'[')),
                                                   _mm_or_si128(same(chunk, u'!'), same(chunk, u']'))),
                                      same(chunk, u'<')));
        if (const auto mask = unsigned(_mm_movemask_epi8(found)))
            return i + std::countr_zero(mask) / 2;
    }
#endif
    while (i < size && !isSpecial(data[i]))
        ++i;
    return i;
}

class Parser
{
public:
    Parser(const QString &source, QString (*rewrite)(const QString &)) : m_source(source), m_rewrite(rewrite)
    {
        m_nodes.reserve(16);
        m_lastShortBacktickRun.fill(-1);
    }

    // `plain`: how many characters at the start are known to hold no special character.
    InlineText run(qsizetype plain)
    {
        const qsizetype size = m_source.size();
        const QChar *data = m_source.constData();
        qsizetype i = plain;
        if (plain > 0)
            appendText(0, plain);
        while (i < size) {
            const char16_t c = data[i].unicode();
            switch (c) {
            case '\\':
                i = escape(i);
                break;
            case '`':
                i = codeSpan(i);
                break;
            case '*':
            case '_':
            case '~':
                i = delimiterRun(i);
                break;
            case '[': {
                // A run of "[" is one bracket entry: the first is pushed, the rest join it.
                qsizetype end = i + 1;
                while (end < size && data[end].unicode() == '[')
                    ++end;
                pushBracket(i, 1, false);
                if (end - i > 1) {
                    appendText(i + 1, end - i - 1);
                    m_brackets.back().count += int(end - i - 1);
                    m_bracketCount += end - i - 1;
                }
                i = end;
                break;
            }
            case '!':
                if (i + 1 < size && data[i + 1].unicode() == '[') {
                    pushBracket(i, 2, true);
                    i += 2;
                } else {
                    appendText(i, 1);
                    i += 1;
                }
                break;
            case ']':
                // A "]" followed by another opens no link (none has "(" after it): each of a run
                // but the last closes a bracket as text.
                while (i + 1 < size && data[i + 1].unicode() == ']') {
                    if (!m_brackets.empty())
                        popBracket();
                    appendText(i, 1);
                    ++i;
                }
                i = closeBracket(i);
                break;
            case '<':
                i = autolink(i);
                break;
            default: {
                const qsizetype end = nextSpecial(QStringView(m_source).utf16(), i + 1, size);
                appendText(i, end - i);
                i = end;
            }
            }
        }
        processEmphasis(-1);
        return output();
    }

private:
    // The code point that ends just before `i`, and the one that starts at `i`; the text's edges
    // count as a line break.
    char32_t codePointBefore(qsizetype i) const
    {
        if (i <= 0)
            return u'\n';
        const QChar low = m_source.at(i - 1);
        if (low.isLowSurrogate() && i >= 2 && m_source.at(i - 2).isHighSurrogate())
            return QChar::surrogateToUcs4(m_source.at(i - 2), low);
        return low.unicode();
    }
    char32_t codePointAt(qsizetype i) const
    {
        if (i >= m_source.size())
            return u'\n';
        const QChar high = m_source.at(i);
        if (high.isHighSurrogate() && i + 1 < m_source.size() && m_source.at(i + 1).isLowSurrogate())
            return QChar::surrogateToUcs4(high, m_source.at(i + 1));
        return high.unicode();
    }

    int append(Node node)
    {
        const int index = int(m_nodes.size());
        node.previous = m_tail;
        node.next = -1;
        if (m_tail >= 0)
            m_nodes[m_tail].next = index;
        else
            m_head = index;
        m_tail = index;
        m_nodes.push_back(node);
        return index;
    }

    void insertAfter(int at, Node node)
    {
        const int index = int(m_nodes.size());
        node.previous = at;
        node.next = m_nodes[at].next;
        if (node.next >= 0)
            m_nodes[node.next].previous = index;
        else
            m_tail = index;
        m_nodes[at].next = index;
        m_nodes.push_back(node);
    }

    void insertBefore(int at, Node node)
    {
        const int index = int(m_nodes.size());
        node.next = at;
        node.previous = m_nodes[at].previous;
        if (node.previous >= 0)
            m_nodes[node.previous].next = index;
        else
            m_head = index;
        m_nodes[at].previous = index;
        m_nodes.push_back(node);
    }

    void appendText(qsizetype start, qsizetype length)
    {
        // Neighbouring source ranges merge, which keeps plain prose to a handful of nodes.
        if (m_tail >= 0) {
            Node &last = m_nodes[m_tail];
            if (last.kind == Node::Text && last.start + last.length == start) {
                last.length += length;
                return;
            }
        }
        append(Node{Node::Text, InlineRun::Plain, 0, start, length});
    }

    qsizetype escape(qsizetype i)
    {
        const QChar next = i + 1 < m_source.size() ? m_source.at(i + 1) : QChar();
        if (next.unicode() < 0x80 && isAsciiPunctuation(next.unicode())) {
            append(Node{Node::Text, InlineRun::Plain, 0, i + 1, 1});
            return i + 2;
        }
        if (next.unicode() == '\n') { // a backslash at the end of a line is a line break
            append(Node{Node::Text, InlineRun::Plain, 0, i + 1, 1});
            return i + 2;
        }
        appendText(i, 1);
        return i + 1;
    }

    // Where the next "`" at or after `from` is, or the text's size.
    qsizetype nextBacktick(qsizetype from) const
    {
        const char16_t *data = QStringView(m_source).utf16();
        const qsizetype size = m_source.size();
        while (from < size && data[from] != u'`')
            ++from;
        return from;
    }

    // The first run of exactly `length` backticks that starts at or after `from`, the end of an
    // opener. The search walks forward from the opener: when it finds the closer, the code span
    // takes in all it walked over; when it finds none, it has looked at the whole rest of the
    // text, and the last run of each length seen there is kept, so that every later opener
    // without a closer fails at once. Each character is walked over at most twice.
    qsizetype closingBackticks(qsizetype from, qsizetype length)
    {
        if (m_backticksScanned && lastBacktickRun(length) < from)
            return -1;
        const qsizetype size = m_source.size();
        const QChar *data = m_source.constData();
        for (qsizetype i = nextBacktick(from); i < size;) {
            qsizetype end = i + 1;
            while (end < size && data[end].unicode() == '`')
                ++end;
            if (end - i == length)
                return i;
            if (!m_backticksScanned)
                rememberBacktickRun(i, end - i);
            i = nextBacktick(end);
        }
        m_backticksScanned = true;
        return -1;
    }

    void rememberBacktickRun(qsizetype position, qsizetype length)
    {
        if (length < qsizetype(m_lastShortBacktickRun.size()))
            m_lastShortBacktickRun[size_t(length)] = position;
        else
            m_lastLongBacktickRun.insert(length, position);
    }

    qsizetype lastBacktickRun(qsizetype length) const
    {
        if (length < qsizetype(m_lastShortBacktickRun.size()))
            return m_lastShortBacktickRun[size_t(length)];
        return m_lastLongBacktickRun.value(length, -1);
    }

    qsizetype codeSpan(qsizetype i)
    {
        qsizetype end = i;
        while (end < m_source.size() && m_source.at(end).unicode() == '`')
            ++end;
        const qsizetype length = end - i;
        const qsizetype closing = closingBackticks(end, length);
        if (closing < 0) {
            appendText(i, length);
            return end;
        }
        qsizetype start = end;
        qsizetype stop = closing;
        // One space or line break on each side is padding when both are there and the code is not
        // only spaces and line breaks.
        const auto padding = [this](qsizetype k) {
            const char16_t c = m_source.at(k).unicode();
            return c == ' ' || c == '\n';
        };
        if (stop - start >= 2 && padding(start) && padding(stop - 1)) {
            bool onlySpaces = true;
            for (qsizetype k = start; k < stop && onlySpaces; ++k)
                onlySpaces = padding(k);
            if (!onlySpaces) {
                ++start;
                --stop;
            }
        }
        append(Node{Node::Code, InlineRun::Code, 0, start, stop - start});
        return closing + length;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const char16_t c = m_source.at(i).unicode();
        qsizetype end = i;
        while (end < m_source.size() && m_source.at(end).unicode() == c)
            ++end;
        const qsizetype length = end - i;
        if (c == '~' && length != 2) {
            appendText(i, length);
            return end;
        }
        const char32_t before = codePointBefore(i);
        const char32_t after = codePointAt(end);
        const bool leftFlanking =
            !isWhitespace(after) && (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhitespace(before) && (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        if (c == '_') {
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        const int node = append(Node{Node::Delimiter, InlineRun::Plain, c, i, length});
        if (canOpen || canClose) {
            const int index = int(m_delimiters.size());
            m_delimiters.push_back(Delimiter{node, c, int(length), canOpen, canClose, m_lastDelimiter, -1});
            if (m_lastDelimiter >= 0)
                m_delimiters[m_lastDelimiter].next = index;
            m_lastDelimiter = index;
        }
        return end;
    }

    void pushBracket(qsizetype i, qsizetype length, bool image)
    {
        appendText(i, length);
        ++m_bracketCount;
        if (!m_brackets.empty()) {
            Bracket &last = m_brackets.back();
            if (last.image == image && last.top() + last.step() == i && last.node == m_tail &&
                last.delimiterBottom == m_lastDelimiter) {
                ++last.count;
                return;
            }
        }
        m_brackets.push_back(Bracket{i, 1, m_tail, image, m_lastDelimiter});
    }

    void removeDelimiter(int index)
    {
        Delimiter &d = m_delimiters[index];
        if (d.previous >= 0)
            m_delimiters[d.previous].next = d.next;
        if (d.next >= 0)
            m_delimiters[d.next].previous = d.previous;
        else
            m_lastDelimiter = d.previous;
    }

    // Source ranges only: strings are made once the link is certain, so failed attempts cost
    // no allocation.
    struct Destination
    {
        qsizetype targetStart = 0;
        qsizetype targetEnd = 0;
        qsizetype titleStart = -1;
        qsizetype titleEnd = -1;
        qsizetype end = -1; // just after the closing ")"; -1: no inline link here
    };

    qsizetype skipSpaces(qsizetype i) const
    {
        bool newline = false;
        while (i < m_source.size()) {
            const char16_t c = m_source.at(i).unicode();
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '\n' && !newline) {
                newline = true;
                ++i;
            } else {
                break;
            }
        }
        return i;
    }

    // The source from `start` to `end` with each backslash before ASCII punctuation dropped: copied
    // in one piece when there is none, else piece by piece between them.
    QString unescaped(qsizetype start, qsizetype end) const
    {
        const QChar *data = m_source.constData();
        qsizetype k = start;
        while (k < end && data[k].unicode() != '\\')
            ++k;
        if (k == end)
            return QString(data + start, end - start);
        QString result;
        result.reserve(end - start);
        qsizetype piece = start;
        for (; k < end; ++k) {
            if (data[k].unicode() == '\\' && k + 1 < end && isAsciiPunctuation(data[k + 1].unicode())) {
                result.append(data + piece, k - piece);
                piece = ++k; // the escaped character starts the next piece, and is never an escape
            }
        }
        result.append(data + piece, end - piece);
        return result;
    }

    // The next unescaped `quote` at or after `from`; remembered, since a later attempt that starts
    // inside the same stretch would find the same character.
    qsizetype nextQuote(qsizetype from, char16_t quote)
    {
        QuoteSearch &memo = quote == '"' ? m_doubleQuote : quote == '\'' ? m_singleQuote : m_parenthesis;
        if (memo.from >= 0 && from >= memo.from && (memo.found < 0 || from <= memo.found))
            return memo.found;
        qsizetype k = from;
        const qsizetype size = m_source.size();
        while (k < size) {
            const char16_t c = m_source.at(k).unicode();
            if (c == '\\' && k + 1 < size) {
                k += 2;
                continue;
            }
            if (c == quote)
                break;
            ++k;
        }
        memo.from = from;
        memo.found = k < size ? k : -1;
        return memo.found;
    }

    // An inline link's "(destination "title")" starting at the "(" at `i`.
    Destination destination(qsizetype i)
    {
        Destination result;
        const qsizetype size = m_source.size();
        if (i >= size || m_source.at(i).unicode() != '(')
            return result;
        qsizetype k = skipSpaces(i + 1);
        if (k < size && m_source.at(k).unicode() == '<') {
            qsizetype end = k + 1;
            while (end < size) {
                const char16_t c = m_source.at(end).unicode();
                if (c == '\\' && end + 1 < size) {
                    end += 2;
                    continue;
                }
                if (c == '>' || c == '<' || c == '\n')
                    break;
                ++end;
            }
            if (end >= size || m_source.at(end).unicode() != '>')
                return result;
            result.targetStart = k + 1;
            result.targetEnd = end;
            k = end + 1;
        } else {
            qsizetype end = k;
            int depth = 0;
            while (end < size) {
                const char16_t c = m_source.at(end).unicode();
                if (c == '\\' && end + 1 < size && isAsciiPunctuation(m_source.at(end + 1).unicode())) {
                    end += 2;
                    continue;
                }
                // Spaces and controls of ASCII end it; other spaces (a no-break space) belong to it.
                if (c <= ' ' || c == 0x7f)
                    break;
                if (c == '(') {
                    if (++depth > maximumParenDepth)
                        return result;
                } else if (c == ')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++end;
            }
            if (depth != 0)
                return result;
            result.targetStart = k;
            result.targetEnd = end;
            k = end;
        }
        const qsizetype afterTarget = k;
        k = skipSpaces(k);
        if (k < size && k > afterTarget) {
            const char16_t open = m_source.at(k).unicode();
            const char16_t close = open == '(' ? ')' : open;
            if (open == '"' || open == '\'' || open == '(') {
                const qsizetype end = nextQuote(k + 1, close);
                if (end < 0)
                    return result;
                result.titleStart = k + 1;
                result.titleEnd = end;
                k = skipSpaces(end + 1);
            }
        }
        if (k >= size || m_source.at(k).unicode() != ')')
            return result;
        result.end = k + 1;
        return result;
    }

    void popBracket()
    {
        if (--m_brackets.back().count == 0)
            m_brackets.pop_back();
        --m_bracketCount;
        m_linkFloor = qMin(m_linkFloor, m_bracketCount);
    }

    qsizetype closeBracket(qsizetype i)
    {
        if (m_brackets.empty()) {
            appendText(i, 1);
            return i + 1;
        }
        const Bracket run = m_brackets.back();
        const qsizetype openerPosition = run.top();
        // After a link, the "[" below it can no longer open one (no links inside links); "![" can.
        const bool active = run.image || m_bracketCount > m_linkFloor;
        const Destination link = active ? destination(i + 1) : Destination{};
        popBracket();
        if (link.end < 0) {
            appendText(i, 1);
            return i + 1;
        }
        const int index = int(m_links.size());
        QString target = unescaped(link.targetStart, link.targetEnd);
        QString title = link.titleStart >= 0 ? unescaped(link.titleStart, link.titleEnd) : QString();
        m_links.push_back(InlineLink{m_rewrite ? m_rewrite(target) : target, title, run.image});

        // The bracket lies inside a text node: the node keeps what came before it, the link
        // starts in its place and the rest of the node's text follows as a node of its own.
        const int holder = run.node;
        const qsizetype holderEnd = m_nodes[holder].start + m_nodes[holder].length;
        const qsizetype textStart = openerPosition + run.step();
        m_nodes[holder].length = openerPosition - m_nodes[holder].start;
        if (holderEnd > textStart)
            insertAfter(holder, Node{Node::Text, InlineRun::Plain, 0, textStart, holderEnd - textStart});
        insertAfter(holder, Node{Node::LinkOpen, InlineRun::Plain, 0, openerPosition, 0, index});
        append(Node{Node::LinkClose, InlineRun::Plain, 0, i, 0, index});
        processEmphasis(run.delimiterBottom);
        if (!run.image)
            m_linkFloor = m_bracketCount;
        return link.end;
    }

    qsizetype autolink(qsizetype i)
    {
        const qsizetype size = m_source.size();
        qsizetype k = i + 1;
        // scheme:rest with a scheme of 2 to 32 characters
        qsizetype schemeEnd = k;
        if (schemeEnd < size && m_source.at(schemeEnd).unicode() < 0x80 &&
            m_source.at(schemeEnd).isLetter()) {
            ++schemeEnd;
            while (schemeEnd < size && schemeEnd - k <= maximumSchemeLength) {
                const char16_t c = m_source.at(schemeEnd).unicode();
                if (!(c < 0x80 && (QChar(c).isLetterOrNumber() || c == '+' || c == '.' || c == '-')))
                    break;
                ++schemeEnd;
            }
        }
        bool email = false;
        if (schemeEnd - k < 2 || schemeEnd >= size || m_source.at(schemeEnd).unicode() != ':')
            email = true;
        qsizetype end = email ? k : schemeEnd + 1;
        while (end < size) {
            const char16_t c = m_source.at(end).unicode();
            if (c <= ' ' || c == '<' || c == '>')
                break;
            ++end;
        }
        if (end >= size || m_source.at(end).unicode() != '>' || end == k) {
            appendText(i, 1);
            return i + 1;
        }
        QString target = m_source.mid(k, end - k);
        if (email) {
            const qsizetype at = target.indexOf(u'@');
            if (at <= 0 || at == target.size() - 1 || target.indexOf(u'@', at + 1) >= 0 ||
                target.contains(u'\\')) {
                appendText(i, 1);
                return i + 1;
            }
            target.prepend(u"mailto:");
        }
        const int index = int(m_links.size());
        m_links.push_back(InlineLink{m_rewrite ? m_rewrite(target) : target, {}, false});
        append(Node{Node::LinkOpen, InlineRun::Plain, 0, i, 0, index});
        append(Node{Node::Text, InlineRun::Plain, 0, k, end - k});
        append(Node{Node::LinkClose, InlineRun::Plain, 0, end, 0, index});
        return end + 1;
    }

    void processEmphasis(int bottom)
    {
        // Where the search for an opener may stop, per character, closer length mod 3 and whether
        // the closer can also open: CommonMark's bound that keeps this linear.
        std::array<int, 3 * 3 * 2> openersBottom;
        openersBottom.fill(bottom);
        const auto key = [](const Delimiter &d) {
            const int c = d.character == '*' ? 0 : d.character == '_' ? 1 : 2;
            return (c * 3 + d.length % 3) * 2 + (d.canOpen ? 1 : 0);
        };

        int current = bottom >= 0 ? m_delimiters[bottom].next : firstDelimiter();
        while (current >= 0) {
            Delimiter &closer = m_delimiters[current];
            if (!closer.canClose) {
                current = closer.next;
                continue;
            }
            int opener = closer.previous;
            bool found = false;
            const int stop = openersBottom[key(closer)];
            while (opener >= 0 && opener != bottom && opener != stop) {
                const Delimiter &d = m_delimiters[opener];
                if (d.character == closer.character && d.canOpen) {
                    const bool oddMatch = (d.canClose || closer.canOpen) &&
                                          (d.length + closer.length) % 3 == 0 &&
                                          !(d.length % 3 == 0 && closer.length % 3 == 0);
                    if (closer.character == '~' || !oddMatch) {
                        found = true;
                        break;
                    }
                }
                opener = d.previous;
            }
            if (!found) {
                openersBottom[key(closer)] = closer.previous;
                const int next = closer.next;
                if (!closer.canOpen)
                    removeDelimiter(current);
                current = next;
                continue;
            }
            Node &openNode = m_nodes[m_delimiters[opener].node];
            Node &closeNode = m_nodes[closer.node];
            qsizetype use = 1;
            InlineRun::Style style = InlineRun::Emphasis;
            if (closer.character == '~') {
                use = 2;
                style = InlineRun::Strike;
            } else if (openNode.length >= 2 && closeNode.length >= 2) {
                use = 2;
                style = InlineRun::Strong;
            }
            openNode.length -= use;
            closeNode.length -= use;
            const int openNodeIndex = m_delimiters[opener].node;
            const int closeNodeIndex = closer.node;
            insertAfter(openNodeIndex, Node{Node::Open, style});
            insertBefore(closeNodeIndex, Node{Node::Close, style});
            // Delimiters between the two can no longer match anything.
            for (int between = m_delimiters[opener].next; between >= 0 && between != current;) {
                const int next = m_delimiters[between].next;
                removeDelimiter(between);
                between = next;
            }
            if (m_nodes[openNodeIndex].length == 0)
                removeDelimiter(opener);
            if (m_nodes[closeNodeIndex].length == 0) {
                const int next = m_delimiters[current].next;
                removeDelimiter(current);
                current = next;
            }
        }
        // What is left above the bottom stays text.
        while (m_lastDelimiter >= 0 && m_lastDelimiter != bottom)
            removeDelimiter(m_lastDelimiter);
    }

    int firstDelimiter() const
    {
        int first = m_lastDelimiter;
        while (first >= 0 && m_delimiters[first].previous >= 0)
            first = m_delimiters[first].previous;
        return first;
    }

    InlineText output() const
    {
        InlineText result;
        result.links = m_links;
        // What is shown is pieces of the source, none twice: it fits in the source's size, and is
        // written straight into the string, which is cut to its length at the end.
        result.text.resize(m_source.size());
        char16_t *const shown = reinterpret_cast<char16_t *>(result.text.data());
        qsizetype written = 0;
        result.runs.reserve(qsizetype(m_nodes.size())); // at most one run per node
        int strong = 0;
        int emphasis = 0;
        int strike = 0;
        // The links open around the current node; -1 for a link inside an image's alt text, which
        // is plain alt text (the image wins).
        std::vector<int> links;
        int images = 0;
        std::vector<bool> used(m_links.size(), false);
        for (int n = m_head; n >= 0; n = m_nodes[n].next) {
            const Node &node = m_nodes[n];
            switch (node.kind) {
            case Node::Open:
            case Node::Close: {
                const int step = node.kind == Node::Open ? 1 : -1;
                if (node.style == InlineRun::Strong)
                    strong += step;
                else if (node.style == InlineRun::Emphasis)
                    emphasis += step;
                else
                    strike += step;
                continue;
            }
            case Node::LinkOpen:
                if (images > 0) {
                    links.push_back(-1);
                } else {
                    links.push_back(node.link);
                    used[size_t(node.link)] = true;
                    if (m_links[node.link].image)
                        ++images;
                }
                continue;
            case Node::LinkClose:
                if (!links.empty()) {
                    if (links.back() >= 0 && m_links[links.back()].image)
                        --images;
                    links.pop_back();
                }
                continue;
            default:
                break;
            }
            if (node.length <= 0)
                continue;
            InlineRun::Styles styles;
            if (strong > 0)
                styles |= InlineRun::Strong;
            if (emphasis > 0)
                styles |= InlineRun::Emphasis;
            if (strike > 0)
                styles |= InlineRun::Strike;
            if (node.kind == Node::Code)
                styles |= InlineRun::Code;
            const int link = images > 0      ? *std::find_if(links.begin(), links.end(),
                                                             [this](int l) { return l >= 0 && m_links[l].image; })
                             : links.empty() ? -1
                                             : links.back();
            // A delimiter's characters still shown are the first of its run in the source.
            std::copy_n(QStringView(m_source).utf16() + node.start, node.length, shown + written);
            if (!result.runs.isEmpty() && result.runs.last().styles == styles &&
                result.runs.last().link == link)
                result.runs.last().length += node.length;
            else
                result.runs.append(InlineRun{written, node.length, styles, link});
            written += node.length;
        }
        result.text.truncate(written);
        // Links swallowed by an image's alt text are dropped; the rest keep their order.
        if (std::find(used.begin(), used.end(), false) != used.end()) {
            std::vector<int> renumbered(used.size(), -1);
            result.links.clear();
            for (size_t l = 0; l < used.size(); ++l) {
                if (used[l]) {
                    renumbered[l] = int(result.links.size());
                    result.links.append(m_links[qsizetype(l)]);
                }
            }
            for (InlineRun &run : result.runs)
                if (run.link >= 0)
                    run.link = renumbered[size_t(run.link)];
        }
        return result;
    }

    struct QuoteSearch
    {
        qsizetype from = -1;
        qsizetype found = -1;
    };

    const QString &m_source;
    QString (*m_rewrite)(const QString &);
    std::vector<Node> m_nodes;
    int m_head = -1;
    int m_tail = -1;
    std::vector<Delimiter> m_delimiters;
    int m_lastDelimiter = -1;
    std::vector<Bracket> m_brackets;
    qsizetype m_bracketCount = 0; // open brackets, counting every one of each run
    qsizetype m_linkFloor = 0;    // the first this many open brackets lie before a link: they open none
    QList<InlineLink> m_links;
    // Whether a search for a closing run has looked through to the end of the text, and the last
    // run of each length it saw (-1: none).
    bool m_backticksScanned = false;
    std::array<qsizetype, 16> m_lastShortBacktickRun;
    QHash<qsizetype, qsizetype> m_lastLongBacktickRun;
    QuoteSearch m_doubleQuote;
    QuoteSearch m_singleQuote;
    QuoteSearch m_parenthesis;
};

// Kept out of line: a text without markup (thousands of table cells) then pays for no more than
// the look for a special character, not for the parser's set-up.
[[gnu::noinline]] InlineText parseMarkup(const QString &text, QString (*rewrite)(const QString &),
                                         qsizetype plain)
{
    return Parser(text, rewrite).run(plain);
}

} // namespace

InlineText InlineParser::parse(QString text, QString (*rewrite)(const QString &))
{
    // Most pieces of prose and most table cells hold no markup at all: they are shown as they
    // are, sharing the text's data.
    const qsizetype plain = nextSpecial(QStringView(text).utf16(), 0, text.size());
    if (plain == text.size())
        return InlineText{std::move(text), {}, {}};
    return parseMarkup(text, rewrite, plain);
}
