/*
 * Runs the knowledge library's operations through the relay and keeps their results for listeners
 * of its signals. scan(), publish() and the like wrap a coroutine and hand it to perform(), which
 * lets one run at a time; run() awaits it, turns an error into the status text and clears the busy
 * flag. Publishing, saving a selection and syncing end in refreshAfter(), which reloads items and
 * devices before reporting success. The store may be deleted during an await, so a weak pointer is
 * checked before members are touched again.
 */
#include "knowledge/KnowledgeStore.h"

#include "knowledge/KnowledgeRecords.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/CommandChannel.h"
#include "relay/Relay.h"

#include <QJsonArray>

namespace {

const QString keyId = QStringLiteral("id");
const QString keyDeviceId = QStringLiteral("deviceId");
const QString msgUnreadableFiles = QStringLiteral("部分文件无法读取，未发布新版本");

// Requests are built outside the coroutines: GCC 12 cannot compile a braced list of pairs in a
// coroutine body ("array used as initializer").
QJsonObject deviceRequest(const QString &deviceId)
{
    return QJsonObject{{keyDeviceId, deviceId}};
}

QJsonObject exportRequest(const QJsonObject &source, const QString &deviceId)
{
    return QJsonObject{{keyDeviceId, deviceId},
                       {QStringLiteral("sourceKey"), json::string(source, QStringLiteral("key"))}};
}

QJsonObject versionsRequest(const QJsonObject &item)
{
    return QJsonObject{{keyId, json::string(item, keyId)}};
}

// The base revision is the one in the device record the caller holds, 0 if it has none. An empty
// selection is still sent, as an empty array.
QJsonObject selectionRequest(const QJsonObject &device, const QList<QJsonObject> &selection)
{
    QJsonArray entries;
    for (const QJsonObject &entry : selection)
        entries.append(entry);
    return QJsonObject{
        {QStringLiteral("device"), json::string(device, keyId)},
        {QStringLiteral("baseRevision"), knowledge::integer(device, QStringLiteral("revision"))},
        {QStringLiteral("selection"), entries}};
}

} // namespace

KnowledgeStore::KnowledgeStore(Relay *relay, QObject *parent) : QObject(parent), m_relay(relay) {}

Relay *KnowledgeStore::relay() const
{
    return m_relay;
}

// Unlike setStatus() and setBusy(), this signals even when the record is equal to the one already
// open, as setVersions() does for its list.
void KnowledgeStore::setEditing(std::optional<QJsonObject> record)
{
    m_editing = std::move(record);
    Q_EMIT editingChanged();
}

void KnowledgeStore::setVersions(QList<QJsonObject> versions)
{
    m_versions = std::move(versions);
    Q_EMIT versionsChanged();
}

void KnowledgeStore::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void KnowledgeStore::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Meant to be called inside the coroutines: there the exception is stored in the task and reaches
// the catch in run(), which shows it as the status.
Relay &KnowledgeStore::relayOrFail() const
{
    if (!m_relay)
        throw RelayError(CommandChannel::msgNotConnected);
    return *m_relay;
}

// A request made while another runs is dropped, not queued.
void KnowledgeStore::perform(Operation work)
{
    if (m_busy)
        return;
    // Must come before run(): a coroutine starts at once and may finish before run() returns, for
    // example when there is no relay. Set afterwards, the flag would stay true and block every
    // later operation.
    setBusy(true);
    // The returned task is discarded and the coroutine goes on by itself. Nobody awaits it, so
    // run() has to catch every exception of the work.
    run(std::move(work));
}

QCoro::Task<> KnowledgeStore::run(Operation work)
{
    // `work` lives in this frame until the operation ends, with whatever it captured.
    const QPointer<KnowledgeStore> self(this);
    try {
        co_await work();
    } catch (...) {
        if (self)
            setStatus(describe(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// Touches neither the status nor the busy flag, and passes errors to its caller. The lists are
// replaced only once the reply is there, so a failed request leaves the old ones in place.
QCoro::Task<> KnowledgeStore::refresh()
{
    const QPointer<KnowledgeStore> self(this);
    const QJsonObject reply = co_await relayOrFail().api(QStringLiteral("knowledge"));
    if (!self)
        co_return;
    m_items = json::rows(reply, QStringLiteral("items"));
    // A slot called directly from here sees the new items beside the old devices.
    Q_EMIT itemsChanged();
    m_devices = json::rows(reply, QStringLiteral("devices"));
    Q_EMIT devicesChanged();
}

// By now the operation itself has succeeded, so a failing reload must not look like a failure of
// the whole. The error keeps the success text in front, as in "已发布 … v4；刷新失败：…".
QCoro::Task<> KnowledgeStore::refreshAfter(QString done)
{
    const QPointer<KnowledgeStore> self(this);
    try {
        co_await refresh();
    } catch (...) {
        if (!self)
            co_return;
        throw RelayError(done + QStringLiteral("；刷新失败：") + describe(std::current_exception()));
    }
    if (self)
        setStatus(done);
}

void KnowledgeStore::scan(const QString &deviceId)
{
    // The lambda copies its arguments and the coroutine takes them by value, here and in the
    // operations below. A reference could dangle once the caller has returned and the coroutine is
    // still waiting.
    perform([this, deviceId] { return doScan(deviceId); });
}

QCoro::Task<> KnowledgeStore::doScan(QString deviceId)
{
    const QPointer<KnowledgeStore> self(this);
    const QJsonObject reply =
        co_await relayOrFail().command(QStringLiteral("knowledgeScan"), deviceRequest(deviceId));
    if (!self)
        co_return;
    m_sources = json::rows(reply, QStringLiteral("sources"));
    Q_EMIT sourcesChanged();
    setStatus(QStringLiteral("发现 %1 份可导入资料").arg(m_sources.size()));
}

void KnowledgeStore::importSource(const QJsonObject &source, const QString &deviceId)
{
    perform([this, source, deviceId] { return doImport(source, deviceId); });
}

QCoro::Task<> KnowledgeStore::doImport(QJsonObject source, QString deviceId)
{
    const QPointer<KnowledgeStore> self(this);
    const QJsonObject reply =
        co_await relayOrFail().command(QStringLiteral("knowledgeExport"), exportRequest(source, deviceId));
    if (!self)
        co_return;
    const QJsonValue item = reply.value(QStringLiteral("item"));
    // Throwing before anything is set leaves the open record and its versions as they were.
    if (!item.isObject())
        throw RelayError(QStringLiteral("设备未返回资料"));
    // Matching uses the items of the last refresh, so the import takes the revision known then.
    setEditing(knowledge::matchImport(item.toObject(), m_items));
    // The versions listed so far belong to the record that was open before.
    setVersions({});
    setStatus(QStringLiteral("预览导入，尚未发布"));
}

void KnowledgeStore::publish(const QJsonObject &item)
{
    perform([this, item] { return doPublish(item); });
}

QCoro::Task<> KnowledgeStore::doPublish(QJsonObject item)
{
    // Publishing replaces the item's files with the list sent: a list the client could not read
    // whole would drop the files it could not read.
    if (!knowledge::filesReadable(item))
        throw RelayError(msgUnreadableFiles);
    const QPointer<KnowledgeStore> self(this);
    const QJsonObject saved =
        co_await relayOrFail().api(QStringLiteral("knowledge/save"), knowledge::saveRequest(item));
    if (!self)
        co_return;
    // Done before the reload so that the editor holds the new revision even if the reload fails.
    // After a publish that returned revision 4, the next one names 4 as its base.
    setEditing(saved);
    co_await refreshAfter(QStringLiteral("已发布 ") + json::string(saved, QStringLiteral("title")) +
                          QStringLiteral(" v") +
                          QString::number(knowledge::integer(saved, QStringLiteral("revision"))));
}

void KnowledgeStore::history(const QJsonObject &item)
{
    perform([this, item] { return doHistory(item); });
}

QCoro::Task<> KnowledgeStore::doHistory(QJsonObject item)
{
    const QPointer<KnowledgeStore> self(this);
    const QJsonObject reply =
        co_await relayOrFail().api(QStringLiteral("knowledge/versions"), versionsRequest(item));
    if (!self)
        co_return;
    // Versions are set first, so a listener to editingChanged() already finds the list that goes
    // with the record. If the request fails, neither changes.
    setVersions(json::rows(reply, QStringLiteral("versions")));
    setEditing(item);
}

void KnowledgeStore::saveSelection(const QJsonObject &device, const QList<QJsonObject> &selection)
{
    perform([this, device, selection] { return doSaveSelection(device, selection); });
}

// The reply is not read. The reload brings the device's record back, and the next save takes its
// base revision from such a record.
QCoro::Task<> KnowledgeStore::doSaveSelection(QJsonObject device, QList<QJsonObject> selection)
{
    const QPointer<KnowledgeStore> self(this);
    co_await relayOrFail().api(QStringLiteral("knowledge/device"), selectionRequest(device, selection));
    if (!self)
        co_return;
    co_await refreshAfter(QStringLiteral("同步选择已保存，在线电脑将在一分钟内拉取"));
}

void KnowledgeStore::sync(const QString &deviceId)
{
    perform([this, deviceId] { return doSync(deviceId); });
}

// The reply is ignored here too: the success text says only that the request went through, and the
// reloaded records are what the user is asked to check.
QCoro::Task<> KnowledgeStore::doSync(QString deviceId)
{
    const QPointer<KnowledgeStore> self(this);
    co_await relayOrFail().command(QStringLiteral("knowledgeSync"), deviceRequest(deviceId));
    if (!self)
        co_return;
    co_await refreshAfter(QStringLiteral("同步请求完成，请核对各项结果"));
}
