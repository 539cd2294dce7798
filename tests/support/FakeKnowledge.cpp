/*
 * Keeps a small knowledge library in memory and serves it two ways: HTTP endpoints read and save
 * items and device selections, and device commands scan, export and sync. The handlers work on the
 * object's own lists at request time, so what a test edits, or an earlier request saved, is what
 * the next one sees. Saves use optimistic locking: the caller names the revision it started from
 * and is refused if the stored one differs. A sync then compares nothing; it writes a fresh status
 * from the device's selection and the current library.
 */
#include "FakeKnowledge.h"

#include "model/Json.h"

#include <QJsonArray>

namespace {

using HttpReply = FakeService::HttpReply;
using Reply = FakeService::Reply;

QJsonArray array(const QList<QJsonObject> &objects)
{
    QJsonArray list;
    for (const QJsonObject &object : objects)
        list.append(object);
    return list;
}

// A record without a revision counts as 0, so it takes a first save based on 0.
int revisionOf(const QJsonObject &record)
{
    return int(json::integer(record, QStringLiteral("revision")).value_or(0));
}

// Returns the same optional type as the success replies, since the handlers below declare no
// return type and all their returns must agree. The default status 409 is used for revision
// conflicts.
std::optional<HttpReply> refusal(const QString &text, int status = 409)
{
    return HttpReply::json(QJsonObject{{QStringLiteral("error"), text}}, status);
}

} // namespace

FakeKnowledge::FakeKnowledge(FakeService &service, QObject *parent) : QObject(parent)
{
    // The lists are read on each request, and empty ones still appear in the reply as empty
    // arrays.
    service.onHttp(QStringLiteral("/api/knowledge"), [this](const FakeService::HttpRequest &) {
        return std::optional(HttpReply::json(QJsonObject{{QStringLiteral("items"), array(items)},
                                                         {QStringLiteral("devices"), array(devices)}}));
    });
    service.onHttp(QStringLiteral("/api/knowledge/save"), [this](const FakeService::HttpRequest &request) {
        QJsonObject record = request.json();
        // A missing base becomes -1, which matches neither a new item (0) nor a stored one counted
        // up from there, so a save that forgets it is refused.
        const int base = int(json::integer(record, QStringLiteral("baseRevision")).value_or(-1));
        // Both fields belong to the request only. Removing them keeps them out of the stored item
        // and out of the reply.
        record.remove(QStringLiteral("baseRevision"));
        record.remove(QStringLiteral("previewRevision"));
        QString id = json::string(record, QStringLiteral("id"));
        // Points into items, so nothing may be added to the list while it is in use. The append
        // below happens only when it is null.
        QJsonObject *current = id.isEmpty() ? nullptr : item(id);
        // An item that isn't stored counts as revision 0. An unknown id sent with base 0 is
        // therefore accepted as new, and its id is replaced by a generated one.
        if ((current ? revisionOf(*current) : 0) != base)
            return refusal(conflictText);
        if (!current) {
            id = QStringLiteral("k%1").arg(nextId++);
            record.insert(QStringLiteral("id"), id);
            record.insert(QStringLiteral("revision"), 1);
            items.append(record);
            return std::optional(HttpReply::json(record));
        }
        // The old record has to be copied before it is overwritten below, and goes to the front so
        // the newest version comes first. Saving the example "s-deploy" with base 3 leaves
        // versions 3, 2, 1 and stores revision 4.
        versions[id].prepend(*current);
        // Overrides any revision the client sent. The record is then replaced as a whole, so a
        // field left out of the request, such as "owner", is gone from the stored item.
        record.insert(QStringLiteral("revision"), base + 1);
        *current = record;
        return std::optional(HttpReply::json(record));
    });
    service.onHttp(
        QStringLiteral("/api/knowledge/versions"), [this](const FakeService::HttpRequest &request) {
            const QString id = json::string(request.json(), QStringLiteral("id"));
            // Only replaced versions are listed, not the current one. An id without history gives
            // an empty array, not an error.
            return std::optional(
                HttpReply::json(QJsonObject{{QStringLiteral("versions"), array(versions.value(id))}}));
        });
    service.onHttp(QStringLiteral("/api/knowledge/device"), [this](const FakeService::HttpRequest &request) {
        const QJsonObject body = request.json();
        QJsonObject *record = device(json::string(body, QStringLiteral("device")));
        // Existence comes first, so an unknown device gets 404 even when its base revision is
        // wrong as well.
        if (!record)
            return refusal(QStringLiteral("电脑不存在或已解除绑定"), 404);
        if (json::integer(body, QStringLiteral("baseRevision")).value_or(-1) != revisionOf(*record))
            return refusal(QStringLiteral("同步选择已在别处修改，请刷新后再保存"));
        // Only the selection and the revision change. The old "status" stays until a sync, so
        // saving d1 from the example puts the device at revision 3 while its status still says 2.
        // A request without "selection" removes the key, as inserting an undefined value does in
        // QJsonObject.
        record->insert(QStringLiteral("selection"), body.value(QStringLiteral("selection")));
        record->insert(QStringLiteral("revision"), revisionOf(*record) + 1);
        return std::optional(HttpReply::json(QJsonObject{{QStringLiteral("ok"), true}}));
    });

    service.onCommand(QStringLiteral("knowledgeScan"), [this](const QJsonObject &request) {
        const QString id = json::string(request, QStringLiteral("deviceId"));
        // A device with no entry gives an empty list rather than an error, unlike "knowledgeSync".
        return std::optional(Reply::ok(QJsonObject{{QStringLiteral("sources"), array(sources.value(id))}}));
    });
    service.onCommand(QStringLiteral("knowledgeExport"), [this](const QJsonObject &request) {
        const QString key = json::string(request, QStringLiteral("sourceKey"));
        // Looked up by source key alone; the device id in the request plays no part.
        if (!exports.contains(key))
            return std::optional(Reply::fail(QStringLiteral("来源不存在或已被移动")));
        return std::optional(Reply::ok(QJsonObject{{QStringLiteral("item"), exports.value(key)}}));
    });
    service.onCommand(QStringLiteral("knowledgeSync"), [this](const QJsonObject &request) {
        QJsonObject *record = device(json::string(request, QStringLiteral("deviceId")));
        if (!record)
            return std::optional(Reply::fail(QStringLiteral("电脑不存在或已解除绑定")));
        // The report is built from the record before it is stored in it, and it replaces the whole
        // previous status, including any conflicts.
        record->insert(QStringLiteral("status"), report(*record));
        return std::optional(Reply::ok(QJsonObject{{QStringLiteral("ok"), true}}));
    });
}

// Base64 carries the content byte for byte, so CRLF line ends and bytes that aren't valid UTF-8
// survive the trip through JSON. "executable" is written only when true, so a plain file has no
// such key.
QJsonObject FakeKnowledge::file(const QString &path, const QByteArray &bytes, bool executable)
{
    QJsonObject record{{QStringLiteral("path"), path},
                       {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}};
    if (executable)
        record.insert(QStringLiteral("executable"), true);
    return record;
}

// The reverse of file(). This decoding skips characters outside the Base64 alphabet instead of
// failing.
QByteArray FakeKnowledge::bytes(const QJsonObject &file)
{
    return QByteArray::fromBase64(json::string(file, QStringLiteral("data")).toLatin1());
}

QByteArray FakeKnowledge::runScript()
{
    // The bytes e9 and a9 stand alone, which is not valid UTF-8, and the lines end in CRLF. Code
    // that passes the script through a UTF-8 string or normalises line ends changes it, and a byte
    // comparison shows that. The letter "p" and the space end the hex escapes; a hex digit there
    // would be read as part of them.
    return QByteArray("#!/bin/sh\r\n# d\xe9ploiement \xa9 2026\r\nexec ./deploy.sh \"$@\"\r\n");
}

// Replaces items and devices outright but only inserts into versions, sources and exports, so
// other keys a test put there before remain.
void FakeKnowledge::fillExample()
{
    // Mixes cases that are easy to damage: CRLF text, a last line without a newline, a no-break
    // space, an executable script, and an "owner" field that has to come back in a save to be
    // kept.
    const QJsonObject deploy{
        {QStringLiteral("id"), QStringLiteral("s-deploy")},
        {QStringLiteral("kind"), QStringLiteral("skill")},
        {QStringLiteral("name"), QStringLiteral("deploy")},
        {QStringLiteral("title"), QStringLiteral("deploy")},
        {QStringLiteral("scope"), QString()},
        {QStringLiteral("revision"), 3},
        {QStringLiteral("owner"), QStringLiteral("u-17")},
        {QStringLiteral("files"),
         QJsonArray{
             file(QStringLiteral("README.md"), "# deploy\r\n\r\n发布到预发环境。\r\n"),
             file(QStringLiteral("SKILL.md"),
                  "---\nname: deploy\n---\n部署前先运行测试，再执行 run.sh。\n最后检查\u00a0健康状态。"),
             file(QStringLiteral("run.sh"), runScript(), true)}}};
    const QJsonObject context{
        {QStringLiteral("id"), QStringLiteral("c-team")},
        {QStringLiteral("kind"), QStringLiteral("context")},
        {QStringLiteral("name"), QStringLiteral("team")},
        {QStringLiteral("title"), QStringLiteral("团队约定")},
        {QStringLiteral("scope"), QStringLiteral("orvane-desktop")},
        {QStringLiteral("revision"), 1},
        {QStringLiteral("files"),
         QJsonArray{file(QStringLiteral("context.md"), "提交信息用中文；每个改动都要有测试。\n")}}};
    items = {deploy, context};

    // Each older version starts as a copy of the next newer one, so v1 inherits the single
    // SKILL.md of v2 and differs only in revision and title.
    QJsonObject v2 = deploy;
    v2.insert(QStringLiteral("revision"), 2);
    v2.insert(QStringLiteral("files"), QJsonArray{file(QStringLiteral("SKILL.md"), "部署前先运行测试。\n")});
    QJsonObject v1 = v2;
    v1.insert(QStringLiteral("revision"), 1);
    v1.insert(QStringLiteral("title"), QStringLiteral("部署"));
    // Newest first, the same order that a save keeps by prepending.
    versions.insert(QStringLiteral("s-deploy"), {v2, v1});

    // On d1 one skill has two outcomes: applied at revision 3 for codex, and a conflict at 2 for
    // claude. d2 has never reported, so it has no "status", and its first selection must be saved
    // with base 0.
    devices = {
        QJsonObject{
            {QStringLiteral("id"), QStringLiteral("d1")},
            {QStringLiteral("name"), QStringLiteral("工作站")},
            {QStringLiteral("revision"), 2},
            {QStringLiteral("selection"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s-deploy")},
                                    {QStringLiteral("providers"), QJsonArray{"codex", "claude"}}}}},
            {QStringLiteral("status"),
             QJsonObject{{QStringLiteral("revision"), 2},
                         {QStringLiteral("results"),
                          QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s-deploy")},
                                                 {QStringLiteral("state"), QStringLiteral("applied")},
                                                 {QStringLiteral("revision"), 3},
                                                 {QStringLiteral("provider"), QStringLiteral("codex")},
                                                 {QStringLiteral("error"), QString()}},
                                     QJsonObject{{QStringLiteral("id"), QStringLiteral("s-deploy")},
                                                 {QStringLiteral("state"), QStringLiteral("conflict")},
                                                 {QStringLiteral("revision"), 2},
                                                 {QStringLiteral("provider"), QStringLiteral("claude")},
                                                 {QStringLiteral("error"),
                                                  QStringLiteral("本机 SKILL.md 已被修改")}}}}}}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("d2")},
                    {QStringLiteral("name"), QStringLiteral("笔记本")},
                    {QStringLiteral("revision"), 0},
                    {QStringLiteral("selection"), QJsonArray()}}};

    // The keys match those in exports below, so each scanned source can be exported. d2 has no
    // entry and scans as empty.
    sources.insert(QStringLiteral("d1"),
                   {QJsonObject{{QStringLiteral("key"), QStringLiteral("codex:skills/deploy")},
                                {QStringLiteral("title"), QStringLiteral("deploy")},
                                {QStringLiteral("provider"), QStringLiteral("codex")},
                                {QStringLiteral("kind"), QStringLiteral("skill")}},
                    QJsonObject{{QStringLiteral("key"), QStringLiteral("claude:skills/review")},
                                {QStringLiteral("title"), QStringLiteral("代码评审")},
                                {QStringLiteral("provider"), QStringLiteral("claude")},
                                {QStringLiteral("kind"), QStringLiteral("skill")}}});
    // This export brings its own id and revision 9, neither of which is in the library; the next
    // one has no id or revision. An importer has to cope with both.
    exports.insert(QStringLiteral("codex:skills/deploy"),
                   QJsonObject{{QStringLiteral("id"), QStringLiteral("local-1")},
                               {QStringLiteral("kind"), QStringLiteral("skill")},
                               {QStringLiteral("name"), QStringLiteral("deploy")},
                               {QStringLiteral("title"), QStringLiteral("deploy（本机）")},
                               {QStringLiteral("scope"), QString()},
                               {QStringLiteral("revision"), 9},
                               {QStringLiteral("files"),
                                QJsonArray{file(QStringLiteral("SKILL.md"), "本机版本的部署步骤。\n")}}});
    // Saving this item with base 0 creates a new entry under a generated id at revision 1.
    exports.insert(QStringLiteral("claude:skills/review"),
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("skill")},
                               {QStringLiteral("name"), QStringLiteral("review")},
                               {QStringLiteral("title"), QStringLiteral("代码评审")},
                               {QStringLiteral("scope"), QString()},
                               {QStringLiteral("files"),
                                QJsonArray{file(QStringLiteral("SKILL.md"), "逐行阅读改动，先看测试。\n")}}});
}

// Returns the stored record itself, so writing through the pointer changes the library. It holds
// only until items is changed or reassigned, so look it up again after that.
QJsonObject *FakeKnowledge::item(const QString &id)
{
    for (QJsonObject &record : items)
        if (json::string(record, QStringLiteral("id")) == id)
            return &record;
    return nullptr;
}

// Works like item(), on the devices list: the handlers write the new selection and status through
// the pointer it returns.
QJsonObject *FakeKnowledge::device(const QString &id)
{
    for (QJsonObject &record : devices)
        if (json::string(record, QStringLiteral("id")) == id)
            return &record;
    return nullptr;
}

// Builds one row per selected item and provider, each marked as applied. If the example "s-deploy"
// has been saved as revision 4, d1 gets two rows with revision 4, for codex and claude, and its
// earlier conflict is gone.
QJsonObject FakeKnowledge::report(const QJsonObject &record) const
{
    QJsonArray results;
    for (const QJsonObject &entry : json::rows(record, QStringLiteral("selection"))) {
        const QString id = json::string(entry, QStringLiteral("id"));
        // Stays 0 when the selected id is not in the library; the rows are still added.
        int revision = 0;
        for (const QJsonObject &libraryItem : items)
            if (json::string(libraryItem, QStringLiteral("id")) == id)
                revision = revisionOf(libraryItem);
        // A selection entry without providers adds no rows.
        for (const QString &provider : json::strings(entry, QStringLiteral("providers")))
            results.append(QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("state"), QStringLiteral("applied")},
                                       {QStringLiteral("revision"), revision},
                                       {QStringLiteral("provider"), provider},
                                       {QStringLiteral("error"), QString()}});
    }
    // Repeats the device's own revision, so after a sync the status matches the selection it was
    // made from.
    return QJsonObject{{QStringLiteral("revision"), record.value(QStringLiteral("revision"))},
                       {QStringLiteral("results"), results}};
}
