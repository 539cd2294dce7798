#pragma once
// The text of one knowledge file as the editor shows it, and the way back to the file's bytes.
// A file is text exactly when its "data" is strict standard Base64 of valid UTF-8 without a
// NUL; anything else is kept as it is and never rewritten. The editor shows a text as lines;
// `rejoin` puts edited lines back together so that everything the user did not touch stays
// exact: each unchanged leading and trailing line keeps its own line ending (CR LF, LF or CR),
// new and changed lines take the file's prevailing ending, and a missing final newline stays
// missing. The editor's document also breaks its blocks at U+2029, U+FDD0 and U+FDD1, so these
// end lines here too and are kept as those lines' endings (never counted as the prevailing
// one). Characters such as non-breaking spaces and a byte-order mark pass through untouched.

#include <QString>
#include <QStringList>
#include <optional>

class KnowledgeFileText
{
public:
    // The text a file's "data" holds, or nothing when the file is to be kept as binary: "data"
    // must be strict standard Base64 with its "=" padding.
    static std::optional<QString> decode(const QString &data);
    // The UTF-8 bytes of `text` in standard Base64 with "=" padding and no line breaks.
    static QString encode(const QString &text);

    explicit KnowledgeFileText(const QString &text);

    // The text split at its line endings, without them: what the editor shows line by line.
    const QStringList &lines() const { return m_lines; }
    // The file's text after editing: `edited` are the editor's lines.
    QString rejoin(const QStringList &edited) const;

private:
    QStringList m_lines;
    QStringList m_endings; // the ending after each line; the last line's is always ""
    QString m_prevailing;  // the ending new lines get
};
