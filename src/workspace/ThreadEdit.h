#pragma once
// A pending rename or move of one thread, handed from the thread actions to the edit panel,
// and the fields the panel sends for it. Every request carries a fresh id.

#include "model/Conversation.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

struct ThreadEdit
{
    QUuid id = QUuid::createUuid();
    Conversation row;
    QString device;
    QString action; // "rename" or "section"

    // The first `limit` user-perceived characters of `text`.
    static QString leadingCharacters(const QString &text, int limit);
    // {"name": the first 120 user-perceived characters of `name`, untrimmed}
    static QJsonObject renameFields(const QString &name);
    // {"sectionId": `section`}, or a JSON null when `section` is empty (out of every section)
    static QJsonObject sectionFields(const QString &section);
    // The rows of a "sections" reply that may be offered, in reply order.
    static QList<QJsonObject> offeredSections(const QJsonObject &reply);
    // Whether "保存" may be pressed for a rename of `name`.
    static bool canRename(const QString &name);
};
