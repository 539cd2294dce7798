#include "store/DraftAutosave.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>
#include <memory>

// Saves and removals are handed to the repository's writer thread, which tells later how each
// ended. Those reports reach this object's `Writes` through weak references, so a report
// arriving after this object is gone touches nothing of it.

namespace {
const QString msgAcceptedNotCleared = QStringLiteral("已发送，但草稿清理失败：");

bool failed(const DraftRepository::Completion &completion)
{
    return completion.outcome == DraftRepository::Outcome::Failed;
}
} // namespace

// A draft whose write or removal failed, to do again.
struct DraftAutosave::Unwritten
{
    // The draft to write; for a removal, the draft whose files are to go. Once its device
    // has locked, only its key and device.
    SavedDraft record;
    QList<Attachment> attachments;
    QString account;
    bool removal = false;
    QString failurePrefix; // how the removal's failure is told
    // Its device has locked since: no text or picture of it is held any more. A draft to
    // write is then held as its key sealed it, and written as it is.
    bool locked = false;
    std::shared_ptr<const DraftRepository::Sealed> sealed;
};

// What the writer's reports read and change: the callbacks, the drafts known here, and for
// each key the latest job handed over and, once a write or removal of it failed, what to do again.
struct DraftAutosave::Writes
{

    Notify notify;
    Recovered recovered;
    QHash<QString, SavedDraft> drafts;
    QHash<QString, quint64> latestJob; // by key, until that job's report arrives
    QHash<QString, Unwritten> unwritten;
    // Keys with a draft file on disk that was never read here (it could not be): it is moved
    // aside before anything writes or removes the key's files.
    QSet<QString> unread;
    QString lastFailure; // the notice of the latest failure
    quint64 jobs = 0;
    bool failureTold = false; // a failure was told and no write has ended it yet

    // A job of `key` is handed over: reports of earlier jobs of that key no longer decide
    // whether it is unwritten.
    quint64 handedOver(const QString &key)
    {
        latestJob.insert(key, ++jobs);
        return jobs;
    }
    // The latest job of `key` ended well: nothing of it is left to do again.
    void ended(const QString &key, quint64 job)
    {
        const auto latest = latestJob.constFind(key);
        if (latest == latestJob.constEnd() || *latest != job)
            return;
        latestJob.erase(latest);
        unwritten.remove(key);
        if (unwritten.isEmpty() && failureTold) {
            failureTold = false;
            if (recovered)
                recovered();
        }
    }
    // A job of `key` failed: unless a later one has been handed over since, `again` is what is
    // left to do. The failure is told with `notice`.
    void failedJob(const QString &key, quint64 job, const Unwritten &again, const QString &notice)
    {
        const auto latest = latestJob.constFind(key);
        if (latest != latestJob.constEnd() && *latest == job) {
            latestJob.erase(latest);
            unwritten.insert(key, again);
        }
        failureTold = true;
        lastFailure = notice;
        if (notify)
            notify(notice, NoticeKind::DraftNotSaved);
    }
    // How the writer's report of a write ends it: a failure leaves `again` to do.
    static DraftRepository::Report writeReport(const std::shared_ptr<Writes> &shared, quint64 job,
                                               const Unwritten &again)
    {
        const std::weak_ptr<Writes> weak = shared;
        return [weak, job, again](const DraftRepository::Completion &completion) {
            const std::shared_ptr<Writes> writes = weak.lock();
            if (!writes)
                return;
            if (failed(completion))
                writes->failedJob(again.record.key, job, again, msgSaveFailed + completion.error);
            else
                writes->ended(again.record.key, job);
        };
    }
    // Whether a draft other than `key`'s is still not on disk.
    bool othersUnwritten(const QString &key) const
    {
        return unwritten.size() > (unwritten.contains(key) ? 1 : 0);
    }
};

DraftAutosave::DraftAutosave(DraftRepository &repository, Notify notify, Recovered recovered)
    : m_repository(repository), m_writes(std::make_shared<Writes>())
{
    m_writes->notify = std::move(notify);
    m_writes->recovered = std::move(recovered);
}

DraftAutosave::~DraftAutosave() = default;

void DraftAutosave::notify(const QString &notice, NoticeKind kind) const
{
    if (m_writes->notify)
        m_writes->notify(notice, kind);
}

// A key whose draft file was never read here has that file moved aside before its files are
// written or removed, and the user is told once. Throws when the move fails; the file then
// stays where it is, still unread, and is moved aside by the next attempt.
void DraftAutosave::keepUnreadAside(const QString &key, const QString &account)
{
    if (!m_writes->unread.contains(key))
        return;
    const QStringList kept = m_repository.keepAside(key, account);
    m_writes->unread.remove(key);
    // A draft still not on disk keeps its notice: that one tells the user not to quit.
    if (!kept.isEmpty() && !m_writes->othersUnwritten(key))
        notify(msgKeptAside);
}

// Hands `record` to the writer. The record is known from now on, as the composer holds it; a
// write that fails, here or on the writer's thread, marks it unwritten, so the next save
// writes it again. False when it failed here (then told).
bool DraftAutosave::write(const SavedDraft &record, const QList<Attachment> &attachments,
                          const QString &account)
{
    const QString key = record.key;
    // A draft file of this key that is not known here could not be read: it is kept, not replaced.
    if (!m_writes->drafts.contains(key) && m_repository.hasDraftFile(key, account))
        m_writes->unread.insert(key);
    const quint64 job = m_writes->handedOver(key);
    m_writes->drafts.insert(key, record);
    const Unwritten again{record, attachments, account, false, {}, false, {}};
    try {
        keepUnreadAside(key, account);
        m_repository.save(record, attachments, account, Writes::writeReport(m_writes, job, again));
    } catch (...) {
        m_writes->failedJob(key, job, again, msgSaveFailed + describe(std::current_exception()));
        return false;
    }
    return true;
}

// Hands the writer a draft sealed before its device locked, to write as it is: no key is
// needed. Known drafts are not touched (those of a locked device are not known). False when it
// failed here (then told).
bool DraftAutosave::writeSealed(const Unwritten &draft)
{
    const QString key = draft.record.key;
    const quint64 job = m_writes->handedOver(key);
    try {
        keepUnreadAside(key, draft.account);
        m_repository.saveSealed(*draft.sealed, draft.account, Writes::writeReport(m_writes, job, draft));
    } catch (...) {
        m_writes->failedJob(key, job, draft, msgSaveFailed + describe(std::current_exception()));
        return false;
    }
    return true;
}

// Hands the removal of `previous`'s files to the writer. When it fails the draft is still on
// disk: it is known again (unless its key was written anew since, or its device has been
// locked since it was asked for: `locked`), the failure is told after `failurePrefix`, and the
// removal stays to be done again, like a write that failed. A removal needs no key. False when
// it failed here.
bool DraftAutosave::removeStored(const SavedDraft &previous, const QString &account,
                                 const QString &failurePrefix, bool locked)
{
    const QString key = previous.key;
    const quint64 job = m_writes->handedOver(key);
    const Unwritten again{previous, {}, account, true, failurePrefix, locked, {}};
    // What was left to do for the key is this removal now, and it stays left to do until the
    // removal has ended well.
    if (m_writes->unwritten.contains(key))
        m_writes->unwritten.insert(key, again);
    m_writes->drafts.remove(key);
    const DraftRepository *repository = &m_repository;
    const auto stillThere = [repository, previous, locked](Writes &writes) {
        if (!locked && !writes.drafts.contains(previous.key) && repository->hasKey(previous.device))
            writes.drafts.insert(previous.key, previous);
    };
    try {
        keepUnreadAside(key, account);
        const std::weak_ptr<Writes> weak = m_writes;
        m_repository.remove(
            key, account, [weak, key, job, again, stillThere](const DraftRepository::Completion &completion) {
                const std::shared_ptr<Writes> writes = weak.lock();
                if (!writes)
                    return;
                if (!failed(completion)) {
                    writes->ended(key, job);
                    return;
                }
                stillThere(*writes);
                writes->failedJob(key, job, again, again.failurePrefix + completion.error);
            });
    } catch (...) {
        stillThere(*m_writes);
        m_writes->failedJob(key, job, again, failurePrefix + describe(std::current_exception()));
        return false;
    }
    return true;
}

bool DraftAutosave::save(const Composer &composer)
{
    if (!composer.unlocked || m_filling)
        return false;
    const Selection &selection = composer.selection;
    if (composer.account.isEmpty() || !selection.device)
        return false;
    if (!selection.creating && !selection.thread)
        return false;
    const QString key = composer.key();
    const auto existing = m_writes->drafts.constFind(key);
    if (composer.text.isEmpty() && composer.attachments.isEmpty()) {
        bool saved = true;
        if (existing != m_writes->drafts.constEnd())
            saved = removeStored(SavedDraft(*existing), composer.account, msgSaveFailed);
        retryUnwritten(composer.account, key);
        return saved;
    }
    SavedDraft record;
    record.key = key;
    record.device = *selection.device;
    record.provider = wireName(selection.agent);
    record.thread = selection.thread;
    record.creating = selection.creating;
    record.text = composer.text;
    record.project = composer.project;
    record.sourceThread = selection.sourceThread;
    record.model = composer.model;
    record.effort = composer.effort;
    record.updated = QDateTime::currentDateTimeUtc();
    bool saved = true;
    try {
        record.images = m_repository.imageRecords(composer.attachments);
        const bool written = !m_writes->unwritten.contains(key);
        if (!(existing != m_writes->drafts.constEnd() && existing->hasSameContent(record) && written))
            saved = write(record, composer.attachments, composer.account); // else on disk already
    } catch (...) {
        // Nothing was handed over: what the composer holds is known, and left to write.
        m_writes->drafts.insert(key, record);
        const quint64 job = m_writes->handedOver(key);
        m_writes->failedJob(key, job,
                            Unwritten{record, composer.attachments, composer.account, false, {}, false, {}},
                            msgSaveFailed + describe(std::current_exception()));
        saved = false;
    }
    retryUnwritten(composer.account, key);
    return saved;
}

void DraftAutosave::retryUnwritten(const QString &account, const std::optional<QString> &except)
{
    QList<Unwritten> again;
    // What was held across a lock of its device needs no key: it is sealed, or a removal.
    for (const Unwritten &draft : std::as_const(m_writes->unwritten))
        if (draft.account == account && draft.record.key != except &&
            !m_writes->latestJob.contains(draft.record.key) &&
            (draft.locked || m_repository.hasKey(draft.record.device)))
            again.append(draft);
    for (Unwritten &draft : again) {
        if (draft.removal) {
            removeStored(draft.record, draft.account, draft.failurePrefix, draft.locked);
            continue;
        }
        if (draft.sealed) {
            writeSealed(draft);
            continue;
        }
        try {
            draft.record.images = m_repository.imageRecords(draft.attachments);
        } catch (...) {
            const quint64 job = m_writes->handedOver(draft.record.key);
            m_writes->failedJob(draft.record.key, job, draft,
                                msgSaveFailed + describe(std::current_exception()));
            continue;
        }
        write(draft.record, draft.attachments, draft.account);
    }
}

bool DraftAutosave::hasUnwritten() const
{
    return !m_writes->unwritten.isEmpty();
}

void DraftAutosave::composerChanged(const Composer &composer)
{
    if (m_filling)
        return;
    if (!m_loadedKey || *m_loadedKey != composer.key())
        return;
    save(composer);
}

std::optional<SavedDraft> DraftAutosave::draftFor(const Composer &composer) const
{
    if (!composer.unlocked)
        return std::nullopt;
    const auto found = m_writes->drafts.constFind(composer.key());
    if (found == m_writes->drafts.constEnd())
        return std::nullopt;
    return *found;
}

QList<Attachment> DraftAutosave::attachmentsOf(const SavedDraft &draft, const QString &account)
{
    // The pictures of a draft that is not on disk yet are here, not (all) in its blobs.
    const auto unwritten = m_writes->unwritten.constFind(draft.key);
    if (unwritten != m_writes->unwritten.constEnd() && !unwritten->removal && !unwritten->locked &&
        unwritten->record.images == draft.images) {
        QList<Attachment> pictures = unwritten->attachments;
        for (Attachment &picture : pictures)
            picture.id = QUuid::createUuid();
        return pictures;
    }
    try {
        return m_repository.attachments(draft, account);
    } catch (...) {
        notify(QStringLiteral("草稿附件读取失败，原文件已保留：") + describe(std::current_exception()));
        return {};
    }
}

void DraftAutosave::clearAccepted(const QString &key, const QString &text, const QList<Attachment> &images,
                                  const QString &account)
{
    const auto found = m_writes->drafts.constFind(key);
    if (found == m_writes->drafts.constEnd() || found->text != text)
        return;
    try {
        QStringList stored;
        for (const auto &image : found->images)
            stored.append(image.blob);
        QStringList sent;
        for (const auto &image : m_repository.imageRecords(images))
            sent.append(image.blob);
        if (stored != sent)
            return;
    } catch (...) {
        notify(msgAcceptedNotCleared + describe(std::current_exception()));
        return;
    }
    removeStored(SavedDraft(*found), account, msgAcceptedNotCleared);
}

void DraftAutosave::discard(const QString &key, const QString &account)
{
    // Only a copy known here goes; a file of the key that was never read is kept.
    const auto found = m_writes->drafts.constFind(key);
    if (found != m_writes->drafts.constEnd())
        removeStored(SavedDraft(*found), account, msgAcceptedNotCleared);
}

void DraftAutosave::reload(const QString &account)
{
    const DraftRepository::LoadResult loaded = m_repository.load(account);
    QHash<QString, SavedDraft> drafts;
    for (const SavedDraft &saved : loaded.drafts) {
        // One file per key is the rule; should two ever share a key, the newer one wins.
        const auto existing = drafts.constFind(saved.key);
        if (existing == drafts.constEnd() || existing->updated < saved.updated)
            drafts.insert(saved.key, saved);
    }
    // A key read now has no unread file any more.
    for (auto key = drafts.keyBegin(); key != drafts.keyEnd(); ++key)
        m_writes->unread.remove(*key);
    // What failed to reach the disk is newer than what the disk holds. A draft sealed as its
    // device locked is itself again once that device's key is back (one sealed under another key
    // stays sealed and is written as it is).
    for (Unwritten &draft : m_writes->unwritten) {
        if (draft.account != account || draft.removal)
            continue;
        if (draft.sealed) {
            auto opened = m_repository.open(*draft.sealed, account);
            if (!opened)
                continue;
            draft =
                Unwritten{std::move(opened->first), std::move(opened->second), account, false, {}, false, {}};
        }
        drafts.insert(draft.record.key, draft.record);
    }
    m_writes->drafts = drafts;
    if (!loaded.failures.isEmpty())
        notify(msgLoadFailed + loaded.failures.join(QStringLiteral("；")));
}

void DraftAutosave::rememberLatestForReopen()
{
    std::optional<SavedDraft> latest;
    for (const SavedDraft &saved : std::as_const(m_writes->drafts))
        if (!latest || latest->updated < saved.updated)
            latest = saved;
    m_pendingReopen = latest;
}

void DraftAutosave::forgetDevice(const QString &device)
{
    // What the writer still holds ends first: every failure of the device's drafts is known.
    m_repository.flush();
    for (auto entry = m_writes->unwritten.begin(); entry != m_writes->unwritten.end();) {
        Unwritten &draft = entry.value();
        if (draft.record.device != device || draft.locked) {
            ++entry;
            continue;
        }
        if (!draft.removal) {
            try {
                draft.sealed = std::make_shared<const DraftRepository::Sealed>(
                    m_repository.seal(draft.record, draft.attachments, draft.account));
            } catch (...) {
                // Without its key nothing can seal it, and no text is kept for a locked device.
                entry = m_writes->unwritten.erase(entry);
                continue;
            }
        }
        SavedDraft named;
        named.key = draft.record.key;
        named.device = draft.record.device;
        draft.record = named;
        draft.attachments.clear();
        draft.locked = true;
        ++entry;
    }
    m_writes->drafts.removeIf([&](const auto &entry) { return entry.value().device == device; });
    m_pendingReopen.reset();
}

void DraftAutosave::forgetAll()
{
    m_writes->drafts.clear();
    m_writes->unwritten.clear();
    m_writes->unread.clear();
}

QString DraftAutosave::unwrittenNotice() const
{
    return m_writes->unwritten.isEmpty() ? QString() : m_writes->lastFailure;
}
