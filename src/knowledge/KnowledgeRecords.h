#pragma once
// Plain functions over the knowledge library's JSON records (items, files, devices,
// selections, reports, sources, versions). Records stay the QJsonObjects the service sent, with
// every key kept; these functions only read them or build the few records the client makes.
// None of them fails: a missing or mistyped value reads as "" , 0 or absent.

#include "model/Agent.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace knowledge {

// The agents of the synchronisation matrix, in column order. Selection keys and saved
// selections name them by their wire names.
inline const QList<Agent> matrixAgents{Agent::Codex, Agent::Claude};

// An integer field: a JSON number that is exactly an integer, else nothing.
std::optional<qint64> optionalInteger(const QJsonObject &record, const QString &key);
// The same with 0 for a missing or non-integer value.
qint64 integer(const QJsonObject &record, const QString &key);

// "技能" for the kind "skill", "上下文" for every other value.
QString kindLabel(const QJsonObject &item);
// The library row's second line: kind label, " · v", revision, " · ", scope.
QString itemSubtitle(const QJsonObject &item);

// The record the library creates for a new long-term context item: kind "context", empty
// name, title and scope, revision 0 and one empty "context.md"; no "id".
QJsonObject newContextItem();

// The editor's identity: "id:revision:previewRevision". A record with the same key keeps its
// editor (and the edits in it); another key opens a new one.
QString editorKey(const QJsonObject &item);
// A device card's identity: "id:revision".
QString deviceKey(const QJsonObject &device);

// The record an import opens: the exported record with "id" and "revision" taken from the
// first library item of the same "kind" and "name" (a key that item lacks is removed), or the
// exported record as it came when no item matches.
QJsonObject matchImport(QJsonObject exported, const QList<QJsonObject> &items);

// The record a version preview opens: the version's content, its "revision" moved to
// "previewRevision", and the open item's "revision" (removed when the item has none).
QJsonObject previewOf(QJsonObject version, const QJsonObject &item);

// Whether every file of the item can be read: "files" is missing, null or a list of objects only.
// A list holding anything else (or "files" of another type) cannot be shown nor sent back whole.
bool filesReadable(const QJsonObject &item);

// The publish request: the record with every key it holds and "baseRevision" = its revision.
QJsonObject saveRequest(const QJsonObject &item);

// Selection keys ("id|provider") of every provider of every entry of a device's "selection".
QSet<QString> selectionKeys(const QJsonObject &device);
// The selection to save: for each library item in order, the ticked providers among the
// matrix agents in column order; items without ticks are left out.
QList<QJsonObject> selectionFor(const QList<QJsonObject> &items, const QSet<QString> &selected);

// Whether the device's report has not yet applied the device's selection revision.
bool selectionPending(const QJsonObject &device);
// One report line: "name · provider：label" and " — error" when there is one.
QString resultLine(const QJsonObject &result, const QList<QJsonObject> &items);

} // namespace knowledge
