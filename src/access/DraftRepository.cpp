/*
 * Holds the keys of unlocked devices and stands between callers and the draft files on disk.
 * Saving and removing become jobs for m_writer, while sealing, loading and fetching pictures run
 * in the calling thread. Both sides share m_files, so the paths that seal, load, move files aside
 * or forget what was learnt flush the writer first. Every job carries its own copies of the data
 * and keys it needs. m_queued remembers the newest job of each draft until that job completes, and
 * m_reports holds the callbacks waiting for their tickets.
 */
#include "access/DraftRepository.h"

#include "access/Crypto.h"
#include "model/RelayError.h"

#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <cstring>
#include <memory>

namespace {

const QString sealedSuffix = QStringLiteral("sealed");
const QString jsonSuffix = QStringLiteral("json");

RelayError lockedError()
{
    return RelayError(QStringLiteral("草稿已锁定"));
}

RelayError invalidImageRecord()
{
    return RelayError(QStringLiteral("草稿附件记录无效"));
}

// The writer's own copy of the keys a job needs, wiped when the job is done with.
struct LentKeys
{
    DraftFiles::Keys keys;

    // Copying is forbidden so that the job and its copies share one instance through a shared_ptr;
    // the bytes are wiped once, when the last holder lets go.
    LentKeys() = default;
    LentKeys(const LentKeys &) = delete;
    LentKeys &operator=(const LentKeys &) = delete;
    ~LentKeys()
    {
        for (auto &[device, key] : keys)
            explicit_bzero(key.data(), key.size());
    }
};

} // namespace

DraftRepository::DraftRepository(QString root)
    : m_files(std::move(root)), m_writer([this](const Completion &completion) { completed(completion); })
{
}

// The order matters: reports are dropped before the flush, so completions arriving during it find
// no callback to run, and the keys are wiped only after the queued work is done.
DraftRepository::~DraftRepository()
{
    // Whoever asked to be told may be gone already; the writes themselves are finished.
    m_reports.clear();
    m_writer.flush();
    clearKeys();
}

QString DraftRepository::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/top.plevo.orvane.macos/Drafts-v1");
}

bool DraftRepository::hasKey(const QString &device) const
{
    return m_keys.find(device) != m_keys.end();
}

// The reference points into m_keys, so it must not be used after removeKey() or clearKeys() has
// erased the entry. An absent key is an exception here, not an empty result; callers that want to
// skip a locked device ask hasKey() first.
const DraftRepository::Key &DraftRepository::keyOf(const QString &device) const
{
    const auto found = m_keys.find(device);
    if (found == m_keys.end())
        throw lockedError();
    return found->second;
}

void DraftRepository::setKey(const QString &device, const QByteArray &key)
{
    // Checked before anything changes: a key that is not exactly 32 bytes leaves the installed key
    // and the remembered file state as they were.
    if (key.size() != qsizetype(sizeof(Key)))
        throw RelayError(msgInvalidGrant);
    // Queued jobs may still be using m_files, so they must finish before forget() empties its
    // tables.
    m_writer.flush();
    // What was read under an older key is forgotten with it.
    m_files.forget();
    Key &slot = m_keys[device];
    std::copy(key.cbegin(), key.cend(), slot.begin());
}

void DraftRepository::removeKey(const QString &device)
{
    const auto found = m_keys.find(device);
    if (found == m_keys.end())
        return;
    m_writer.flush();
    // Wiped before the erase, since freeing the map node alone would leave the key bytes in
    // memory.
    explicit_bzero(found->second.data(), found->second.size());
    m_keys.erase(found);
    m_files.forget();
}

void DraftRepository::clearKeys()
{
    m_writer.flush();
    for (auto &[device, key] : m_keys)
        explicit_bzero(key.data(), key.size());
    m_keys.clear();
    m_files.forget();
}

QString DraftRepository::hash(const QString &text)
{
    return crypto::sha256Hex(text.toUtf8());
}

// Accepts exactly 64 hex digits, the length of a SHA-256 in hex, in either letter case. A slash or
// a dot is refused wherever it stands, so an accepted name is always a single path component.
bool DraftRepository::isBlobName(const QString &name)
{
    if (name.size() != 64)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// The digest is cached by attachment id, so an id must keep the same bytes for as long as it is in
// use; changed data under an old id would still get the old digest.
QString DraftRepository::imageHash(const Attachment &attachment)
{
    const auto found = m_imageHashes.constFind(attachment.id);
    if (found != m_imageHashes.constEnd())
        return *found;
    const QString digest = crypto::sha256Hex(attachment.data);
    // The whole cache is dropped at the limit instead of evicting single entries; a dropped digest
    // is simply computed again from the data.
    if (m_imageHashes.size() >= imageHashLimit)
        m_imageHashes.clear();
    m_imageHashes.insert(attachment.id, digest);
    return digest;
}

QList<SavedDraft::Image> DraftRepository::imageRecords(const QList<Attachment> &attachments)
{
    QList<SavedDraft::Image> records;
    records.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        records.append(SavedDraft::Image{attachment.name, attachment.mime, imageHash(attachment)});
    return records;
}

// The separator keeps pairs apart: without it, account "ab" with key "c" and account "a" with key
// "bc" would share one entry.
QString DraftRepository::queuedName(const QString &account, const QString &draftKey)
{
    return account + QLatin1Char('\n') + draftKey;
}

// Throws before anything is queued when the device has no key. The digests are computed here, in
// the order of the attachments, so the job never touches m_imageHashes.
quint64 DraftRepository::save(const SavedDraft &draft, const QList<Attachment> &attachments,
                              const QString &account, Report report)
{
    if (!hasKey(draft.device))
        throw RelayError(QStringLiteral("请先解锁电脑后保存草稿"));
    QStringList digests;
    digests.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        digests.append(imageHash(attachment));
    auto key = std::make_shared<LentKeys>();
    key->keys.emplace(draft.device, keyOf(draft.device));
    DraftFiles *files = &m_files;
    const quint64 ticket =
        m_writer.submit(account, draft.key, [files, draft, attachments, digests, account, key] {
            files->write(draft, attachments, digests, account, key->keys.begin()->second);
        });
    // Replaces the entry of an earlier job for the same draft, so hasDraftFile() answers for the
    // latest request.
    m_queued.insert(queuedName(account, draft.key), Queued{ticket, false});
    if (report)
        m_reports.insert(ticket, std::move(report));
    return ticket;
}

DraftRepository::Sealed DraftRepository::seal(const SavedDraft &draft, const QList<Attachment> &attachments,
                                              const QString &account)
{
    const Key &key = keyOf(draft.device);
    QStringList digests;
    digests.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        digests.append(imageHash(attachment));
    // The files are this thread's once the writer is idle.
    m_writer.flush();
    return m_files.seal(draft, attachments, digests, account, key);
}

// Needs no key: the job carries only bytes that are already sealed, so it can be queued after the
// device's key has been removed.
quint64 DraftRepository::saveSealed(const Sealed &sealed, const QString &account, Report report)
{
    DraftFiles *files = &m_files;
    const quint64 ticket = m_writer.submit(account, sealed.draftKey,
                                           [files, sealed, account] { files->writeSealed(sealed, account); });
    m_queued.insert(queuedName(account, sealed.draftKey), Queued{ticket, false});
    if (report)
        m_reports.insert(ticket, std::move(report));
    return ticket;
}

// Works from the sealed bytes in memory, without the writer or the disk. A missing key and a
// failed opening both give nullopt, so the caller cannot tell them apart.
std::optional<std::pair<SavedDraft, QList<Attachment>>> DraftRepository::open(const Sealed &sealed,
                                                                              const QString &account) const
{
    const auto key = m_keys.find(sealed.device);
    if (key == m_keys.end())
        return std::nullopt;
    try {
        return DraftFiles::openSealed(sealed, account, key->second);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

quint64 DraftRepository::remove(const QString &draftKey, const QString &account, Report report)
{
    // The draft's device is learnt from its file when the removal runs; every key installed now
    // goes along, as the device's blobs are collected only with its key.
    auto keys = std::make_shared<LentKeys>();
    keys->keys = m_keys;
    DraftFiles *files = &m_files;
    const quint64 ticket = m_writer.submit(account, draftKey, [files, draftKey, account, keys] {
        files->remove(draftKey, account, keys->keys);
    });
    m_queued.insert(queuedName(account, draftKey), Queued{ticket, true});
    if (report)
        m_reports.insert(ticket, std::move(report));
    return ticket;
}

bool DraftRepository::hasDraftFile(const QString &draftKey, const QString &account) const
{
    // The newest queued job decides before the disk does. With a save as ticket 7 and a removal as
    // ticket 8 still pending, the answer is false even while the file exists.
    const auto queued = m_queued.constFind(queuedName(account, draftKey));
    if (queued != m_queued.constEnd())
        return !queued->removal;
    return m_files.exists(draftKey, account);
}

void DraftRepository::completed(const Completion &completion)
{
    const QString name = queuedName(completion.account, completion.draftKey);
    const auto queued = m_queued.constFind(name);
    // Only the newest job may clear the entry. If ticket 7 completes while the entry holds ticket
    // 8, the entry stays, because 8 has yet to run.
    if (queued != m_queued.constEnd() && queued->ticket == completion.ticket)
        m_queued.erase(queued);
    // Taken out of the table before it is called, so a report runs at most once; a ticket without
    // one yields an empty function and is skipped.
    const Report report = m_reports.take(completion.ticket);
    if (report)
        report(completion);
}

QStringList DraftRepository::keepAside(const QString &draftKey, const QString &account)
{
    // A save still in the queue could otherwise write the draft file again after it was renamed.
    m_writer.flush();
    return m_files.keepAside(draftKey, account);
}

void DraftRepository::flush()
{
    m_writer.flush();
}

// Reads sealed drafts first and then converts plain ones, because the second pass depends on which
// keys the first one opened. A missing folder gives an empty result and an unlistable one throws,
// whereas trouble with a single file goes into failures and the rest still load.
DraftRepository::LoadResult DraftRepository::load(const QString &account)
{
    m_writer.flush();
    const QString accountFolder = m_files.folder(account);
    if (!QFileInfo::exists(accountFolder))
        return {};
    const std::optional<QStringList> entries = DraftFiles::list(accountFolder);
    if (!entries)
        throw PlatformError(QStringLiteral("无法读取草稿文件夹"));

    LoadResult result;
    // Keyed by draft key, so each draft appears once and the returned list is sorted by that key.
    QMap<QString, SavedDraft> drafts;
    const auto report = [&result](const std::exception &error) { result.failures.append(describe(error)); };

    for (const QString &entry : *entries) {
        if (!DraftFiles::hasSuffix(entry, sealedSuffix))
            continue;
        try {
            const SealedDraft sealed =
                SealedDraft::decode(DraftFiles::readFile(accountFolder + QLatin1Char('/') + entry));
            if (!hasKey(sealed.device))
                continue; // stays on disk for a later unlock
            SavedDraft draft = DraftFiles::openDraft(sealed, keyOf(sealed.device), account, entry);
            drafts.insert(draft.key, std::move(draft));
        } catch (const std::exception &error) {
            report(error);
        }
    }

    for (const QString &entry : *entries) {
        if (!DraftFiles::hasSuffix(entry, jsonSuffix))
            continue;
        const QString path = accountFolder + QLatin1Char('/') + entry;
        try {
            const SavedDraft legacy = SavedDraft::decode(DraftFiles::readFile(path));
            if (!hasKey(legacy.device))
                continue;
            if (drafts.contains(legacy.key)) {
                // The sealed form won; the plain one is only a leftover.
                DraftFiles::removeFile(path);
                continue;
            }
            // A sealed file of this key that did not open is kept as it is, not replaced by
            // the conversion; the plain draft waits beside it.
            if (QFileInfo::exists(accountFolder + QLatin1Char('/') + DraftFiles::sealedName(legacy.key)))
                continue;
            // All names are checked before the first read, since each becomes part of a path
            // below.
            for (const SavedDraft::Image &image : legacy.images) {
                if (!isBlobName(image.blob))
                    throw invalidImageRecord();
            }
            QList<Attachment> attachments;
            for (const SavedDraft::Image &image : legacy.images) {
                Attachment attachment;
                attachment.id = QUuid::createUuid();
                attachment.name = image.name;
                attachment.mime = image.mime;
                attachment.data = DraftFiles::readFile(accountFolder + QLatin1Char('/') + image.blob +
                                                       QLatin1String(".blob"));
                attachments.append(std::move(attachment));
            }
            // The converted record names the blobs the conversion writes, so every image that
            // could be read survives it. The writer is idle: the conversion is written here.
            SavedDraft converted = legacy;
            // The blob names are computed afresh from the bytes just read, not carried over from
            // the plain record.
            converted.images = imageRecords(attachments);
            QStringList digests;
            for (const SavedDraft::Image &image : std::as_const(converted.images))
                digests.append(image.blob);
            // The draft joins the result only once it is written; if writing throws, it is
            // reported as a failure instead. This pass does not delete the plain file: if it is
            // still there at the next load and the sealed form opens, the branch above removes it.
            m_files.write(converted, attachments, digests, account, keyOf(converted.device));
            drafts.insert(converted.key, converted);
        } catch (const std::exception &error) {
            report(error);
        }
    }

    // Must follow the conversion, which reads the plain blobs. Drafts left in plain form, such as
    // those of a locked device, still name theirs, so those blobs stay.
    m_files.collectLegacyBlobs(account);
    result.drafts = drafts.values();
    return result;
}

// Gives all pictures in the order of the record or throws; there is no partial list. A draft
// without images returns an empty list and needs neither a key nor a flush.
QList<Attachment> DraftRepository::attachments(const SavedDraft &draft, const QString &account)
{
    // Every name is checked before any file is touched: a record can never point outside the
    // device's blob folder.
    for (const SavedDraft::Image &image : draft.images) {
        if (!isBlobName(image.blob))
            throw invalidImageRecord();
    }
    // A blob handed to the writer may not be on disk yet.
    if (!draft.images.isEmpty())
        m_writer.flush();
    const QString blobFolder = m_files.blobs(account, draft.device);
    QList<Attachment> result;
    for (const SavedDraft::Image &image : draft.images) {
        const Key &key = keyOf(draft.device);
        Attachment attachment;
        // Ids are new on every call, so the digest cache does not recognise these attachments and
        // hashes them once more when they are saved.
        attachment.id = QUuid::createUuid();
        attachment.name = image.name;
        attachment.mime = image.mime;
        // The context must match the one used for sealing: account, device and digest together, so
        // a blob copied under another name or device does not open.
        attachment.data = DraftFiles::open(
            DraftFiles::readFile(blobFolder + QLatin1Char('/') + image.blob + QLatin1String(".sealed")), key,
            DraftFiles::blobContext(account, draft.device, image.blob));
        result.append(std::move(attachment));
    }
    return result;
}
