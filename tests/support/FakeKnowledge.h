#pragma once
// The service's knowledge library and the computers' knowledge commands, on top of a
// FakeService. The API "knowledge" lists `items` and `devices`; "knowledge/save" stores an item
// as a new revision (a new item gets an id) and keeps the previous record among its versions,
// refusing a "baseRevision" that is not the item's current revision; "knowledge/versions"
// lists an item's earlier versions, newest first; "knowledge/device" saves a computer's
// selection under a new revision, again checked against "baseRevision". The commands
// "knowledgeScan" (a computer's `sources`), "knowledgeExport" (the record of `exports` under
// the source key) and "knowledgeSync" (writes the computer's report) answer per device.
// Requests are recorded by the FakeService; tests script failures on it directly (its newest
// handler wins).

#include "FakeService.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class FakeKnowledge : public QObject
{
    Q_OBJECT

public:
    explicit FakeKnowledge(FakeService &service, QObject *parent = nullptr);

    QList<QJsonObject> items;
    QHash<QString, QList<QJsonObject>> versions; // by item id, newest first
    QList<QJsonObject> devices;
    QHash<QString, QList<QJsonObject>> sources; // by device id
    QHash<QString, QJsonObject> exports;        // the "item" of "knowledgeExport", by source key
    int nextId = 1;                             // new items are "k<nextId>"
    QString conflictText = QStringLiteral("资料已有更新版本，请刷新后再发布");

    // A file record with the bytes in Base64 ("executable" only when true).
    static QJsonObject file(const QString &path, const QByteArray &bytes, bool executable = false);
    // The bytes of a file record's "data".
    static QByteArray bytes(const QJsonObject &file);

    // The library the acceptance scenario starts from: the skill "deploy" (revision 3, with
    // README.md, SKILL.md and the executable, non-UTF-8 "run.sh") and a context item "团队约定"
    // (revision 1), two earlier versions of "deploy", the computers d1 "工作站" and d2 "笔记本",
    // and two sources on d1 ("deploy" again and a new skill "review").
    void fillExample();
    static QByteArray runScript(); // run.sh: a shell script with Latin-1 bytes, not UTF-8

private:
    QJsonObject *item(const QString &id);
    QJsonObject *device(const QString &id);
    QJsonObject report(const QJsonObject &device) const;
};
