/*
 * Reads and builds the JSON records of the knowledge library, keeping no state between calls. The
 * revision number ties the functions together: matchImport() and previewOf() put the library
 * item's revision into the record to be edited, editorKey() makes it part of the editor's
 * identity, and saveRequest() sends it as the base of the publish. Selections become a flat set of
 * ticks in selectionKeys() and records again in selectionFor(). selectionPending() and
 * resultLine() compare what a device reported with what is current.
 */
#include "knowledge/KnowledgeRecords.h"

#include "model/Json.h"

#include <QJsonArray>
#include <algorithm>

namespace knowledge {

namespace {

const QString keyId = QStringLiteral("id");
const QString keyRevision = QStringLiteral("revision");
const QString keyPreview = QStringLiteral("previewRevision");

// The widest range a double holds every integer of: anything beyond is not exact.
constexpr qint64 exactLimit = qint64(1) << 53;

// A missing number is written as "0", so the keys built from it keep the same number of parts.
QString decimal(const QJsonObject &record, const QString &key)
{
    return QString::number(integer(record, key));
}

} // namespace

// The limit is 9007199254740992; one more than that would round to the same double, and two
// different revisions would look equal.
std::optional<qint64> optionalInteger(const QJsonObject &record, const QString &key)
{
    return json::integer(record, key, -exactLimit, exactLimit);
}

qint64 integer(const QJsonObject &record, const QString &key)
{
    return optionalInteger(record, key).value_or(0);
}

QString kindLabel(const QJsonObject &item)
{
    return json::string(item, QStringLiteral("kind")) == QLatin1String("skill") ? QStringLiteral("技能")
                                                                                : QStringLiteral("上下文");
}

// A skill at revision 3 with the scope "team" reads "技能 · v3 · team".
QString itemSubtitle(const QJsonObject &item)
{
    return kindLabel(item) + QStringLiteral(" · v") + decimal(item, keyRevision) + QStringLiteral(" · ") +
           json::string(item, QStringLiteral("scope"));
}

// Without an "id" its editor key is ":0:0", and saveRequest() sends it with the base revision 0.
QJsonObject newContextItem()
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("context")},
                       {QStringLiteral("name"), QString()},
                       {QStringLiteral("title"), QString()},
                       {QStringLiteral("scope"), QString()},
                       {keyRevision, 0},
                       {QStringLiteral("files"),
                        QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("context.md")},
                                               {QStringLiteral("data"), QString()}}}}};
}

// An item "a1" at revision 4 has the key "a1:4:0"; a preview of its version 2 has "a1:4:2", so
// moving between them opens another editor.
QString editorKey(const QJsonObject &item)
{
    return json::string(item, keyId) + QLatin1Char(':') + decimal(item, keyRevision) + QLatin1Char(':') +
           decimal(item, keyPreview);
}

QString deviceKey(const QJsonObject &device)
{
    return json::string(device, keyId) + QLatin1Char(':') + decimal(device, keyRevision);
}

// Taking over the library item's identity makes a later publish build on that item. If the export
// says revision 1 and the matching item is "k7" at revision 5, the result is "k7" at 5 and
// saveRequest() sends the base revision 5. Only the first match counts.
QJsonObject matchImport(QJsonObject exported, const QList<QJsonObject> &items)
{
    const QString kind = json::string(exported, QStringLiteral("kind"));
    const QString name = json::string(exported, QStringLiteral("name"));
    for (const QJsonObject &item : items) {
        if (json::string(item, QStringLiteral("kind")) != kind ||
            json::string(item, QStringLiteral("name")) != name)
            continue;
        for (const QString &key : {keyId, keyRevision}) {
            if (item.contains(key))
                exported.insert(key, item.value(key));
            else
                exported.remove(key);
        }
        break;
    }
    return exported;
}

// The order matters: the version's own revision must be copied before the item's replaces it.
// Version 2 of an item now at revision 5 gets "previewRevision" 2 and "revision" 5, so publishing
// the old content still names 5 as its base.
QJsonObject previewOf(QJsonObject version, const QJsonObject &item)
{
    if (version.contains(keyRevision))
        version.insert(keyPreview, version.value(keyRevision));
    else
        version.remove(keyPreview);
    if (item.contains(keyRevision))
        version.insert(keyRevision, item.value(keyRevision));
    else
        version.remove(keyRevision);
    return version;
}

bool filesReadable(const QJsonObject &item)
{
    const QJsonValue files = item.value(QStringLiteral("files"));
    if (files.isUndefined() || files.isNull())
        return true;
    if (!files.isArray())
        return false;
    const QJsonArray list = files.toArray();
    // An empty list passes, since there is no entry that could be lost.
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &file) { return file.isObject(); });
}

QJsonObject saveRequest(const QJsonObject &item)
{
    QJsonObject body = item;
    // Replaces a "baseRevision" the record may already hold, and is 0 for a record without a
    // usable revision.
    body.insert(QStringLiteral("baseRevision"), integer(item, keyRevision));
    return body;
}

// An entry "a1" with the providers "x" and "y" gives "a1|x" and "a1|y"; repeated entries collapse
// in the set. The "|" form must match the one selectionFor() looks up.
QSet<QString> selectionKeys(const QJsonObject &device)
{
    QSet<QString> keys;
    for (const QJsonObject &entry : json::rows(device, QStringLiteral("selection"))) {
        const QString id = json::string(entry, keyId);
        for (const QString &provider : json::strings(entry, QStringLiteral("providers")))
            keys.insert(id + QLatin1Char('|') + provider);
    }
    return keys;
}

// The set has no order of its own, so the order comes from the items and the matrix agents, and
// the same ticks give the same list each time. Ticks for an id that is not among the items are
// left out.
QList<QJsonObject> selectionFor(const QList<QJsonObject> &items, const QSet<QString> &selected)
{
    QList<QJsonObject> selection;
    for (const QJsonObject &item : items) {
        const QString id = json::string(item, keyId);
        QJsonArray providers;
        for (const Agent agent : matrixAgents)
            if (const QString provider = wireName(agent); selected.contains(id + QLatin1Char('|') + provider))
                providers.append(provider);
        if (!providers.isEmpty())
            selection.append(QJsonObject{{keyId, id}, {QStringLiteral("providers"), providers}});
    }
    return selection;
}

// Compares the optional values rather than integer(), so that absent and 0 stay different: a
// device at revision 0 without a reported revision is pending, while one with neither number is
// not.
bool selectionPending(const QJsonObject &device)
{
    const QJsonObject report = json::object(device, QStringLiteral("status"));
    return optionalInteger(report, keyRevision) != optionalInteger(device, keyRevision);
}

QString resultLine(const QJsonObject &result, const QList<QJsonObject> &items)
{
    const QString id = json::string(result, keyId);
    const QJsonObject *match = nullptr;
    for (const QJsonObject &item : items) {
        if (json::string(item, keyId) == id) {
            match = &item;
            break;
        }
    }
    const QString state = json::string(result, QStringLiteral("state"));
    QString label;
    if (state == QLatin1String("applied")) {
        // Applied at revision 3 while the library is at 4 reads "待更新". For an item no longer in
        // the library there is no current revision, so a result that carries one reads the same.
        const std::optional<qint64> current = match ? optionalInteger(*match, keyRevision) : std::nullopt;
        label = optionalInteger(result, keyRevision) != current ? QStringLiteral("待更新")
                                                                : QStringLiteral("已应用");
    } else if (state == QLatin1String("disabled")) {
        label = QStringLiteral("已停用");
    } else if (state == QLatin1String("blocked")) {
        label = QStringLiteral("应用未启用");
    } else if (state == QLatin1String("conflict")) {
        label = QStringLiteral("冲突，已保留本机内容");
    } else {
        // A state not known here is shown as it came rather than hidden.
        label = state;
    }
    // The id stands in for the title when the library has no such item.
    QString line = (match ? json::string(*match, QStringLiteral("title")) : id) + QStringLiteral(" · ") +
                   json::string(result, QStringLiteral("provider")) + QStringLiteral("：") + label;
    const QString error = json::string(result, QStringLiteral("error"));
    if (!error.isEmpty())
        line += QStringLiteral(" — ") + error;
    return line;
}

} // namespace knowledge
