#include "knowledge/KnowledgeFileText.h"

#include "model/Base64.h"

#include <QByteArray>
#include <QHash>
#include <QStringDecoder>

std::optional<QString> KnowledgeFileText::decode(const QString &data)
{
    const std::optional<QByteArray> bytes = base64::strict(data);
    if (!bytes)
        return std::nullopt;
    // A byte-order mark is kept as a character, so it is written back as it came.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

QString KnowledgeFileText::encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

namespace {
// Characters the editor's text document starts a new block at, besides CR and LF: the paragraph
// separator and the two frame markers. Each is a line break of its own here, kept as its line's
// ending, so the editor's blocks and these lines always agree.
bool documentBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}
} // namespace

KnowledgeFileText::KnowledgeFileText(const QString &text)
{
    QHash<QString, int> counts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (documentBreak(c)) {
            m_lines.append(text.mid(start, i - start));
            m_endings.append(QString(c));
            start = i + 1;
            continue;
        }
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        const bool pair =
            c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n');
        const QString ending = pair ? QStringLiteral("\r\n") : QString(c);
        m_lines.append(text.mid(start, i - start));
        m_endings.append(ending);
        ++counts[ending];
        if (pair)
            ++i;
        start = i + 1;
    }
    m_lines.append(text.mid(start));
    m_endings.append(QString());

    m_prevailing = QStringLiteral("\n");
    int most = 0;
    for (const QString &ending : {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        if (counts.value(ending) > most) {
            most = counts.value(ending);
            m_prevailing = ending;
        }
    }
}

QString KnowledgeFileText::rejoin(const QStringList &edited) const
{
    const qsizetype before = m_lines.size();
    const qsizetype after = edited.size();
    // Lines equal from the start and from the end (not overlapping) are the untouched ones.
    qsizetype head = 0;
    while (head < before && head < after && m_lines.at(head) == edited.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < before - head && tail < after - head &&
           m_lines.at(before - 1 - tail) == edited.at(after - 1 - tail))
        ++tail;

    const bool sameCount = before == after;
    QString text;
    qsizetype length = 0;
    for (const QString &line : edited)
        length += line.size() + 2;
    text.reserve(length);
    for (qsizetype i = 0; i < after; ++i) {
        text += edited.at(i);
        if (i == after - 1)
            break;
        // Lines edited in place (as many lines as before) keep their own endings; inserted
        // lines take the prevailing one, as does a line typed after the original last line,
        // which has no ending of its own.
        if ((i < head || sameCount) && i < before - 1)
            text += m_endings.at(i);
        else if (i >= after - tail)
            text += m_endings.at(before - (after - i));
        else
            text += m_prevailing;
    }
    return text;
}
