/*
 * Builds the request fields for a rename or move and filters the sections offered as destinations.
 */
#include "workspace/ThreadEdit.h"

#include "model/Json.h"

#include <QTextBoundaryFinder>

namespace {
constexpr int nameLimit = 120;
// A section the computer keeps for itself; it is never offered as a destination.
const QString reservedSection = QStringLiteral("01984de2-8f74-7c91-a3b2-5c5e937cf318");
} // namespace

QString ThreadEdit::leadingCharacters(const QString &text, int limit)
{
    // Counts graphemes, not QChars, so a letter with a combining accent is one step and is never
    // split. With limit 2, "abc" stops at position 2 and gives "ab"; with limit 5 the finder runs
    // out of boundaries and the whole text is returned.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (count < limit) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++count;
    }
    return text.left(finder.position());
}

QJsonObject ThreadEdit::renameFields(const QString &name)
{
    return {{QStringLiteral("name"), leadingCharacters(name, nameLimit)}};
}

QJsonObject ThreadEdit::sectionFields(const QString &section)
{
    return {{QStringLiteral("sectionId"),
             section.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(section)}};
}

QList<QJsonObject> ThreadEdit::offeredSections(const QJsonObject &reply)
{
    QList<QJsonObject> result;
    for (const QJsonObject &row : json::rows(reply, QStringLiteral("sections")))
        if (json::string(row, QStringLiteral("id")) != reservedSection)
            result.append(row);
    return result;
}

bool ThreadEdit::canRename(const QString &name)
{
    // Trimming serves only this test; renameFields() sends the surrounding spaces.
    return !name.trimmed().isEmpty();
}
