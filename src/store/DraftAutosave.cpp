#include "store/DraftAutosave.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"

#include <QDateTime>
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

// What the writer's reports read and change: the callbacks, the drafts known here, and for
// each key the latest job handed over and, once a save of it failed, what to write again.
struct DraftAutosave::Writes
{
    struct Unwritten
    {
        SavedDraft record;
        QList<Attachment> attachments;
        QString account;
    };

    Notify notify;
    Recovered recovered;
    QHash<QString, SavedDraft> drafts;
    QHash<QString, quint64> latestJob; // by key, until that job's report arrives
    QHash<QString, Unwritten> unwritten;
    quint64 jobs = 0;
    bool failureTold = false; // a save failure was told and no write has ended it yet

    // A job of `key` is handed over: reports of earlier jobs of that key no longer decide
    // whether it is unwritten.
    quint64 handedOver(const QString &key)
    {
        latestJob.insert(key, ++jobs);
        return jobs;
    }
    // The latest job of `key` ended well: nothing of it is left to write again.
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

// Hands `record` to the writer. A failed write keeps the record known, as the composer holds it,
// and marks it unwritten, so the next save writes it again.
void DraftAutosave::write(const SavedDraft &record, const QList<Attachment> &attachments,
                          const QString &account)
{
    const std::weak_ptr<Writes> weak = m_writes;
    const QString key = record.key;
    const quint64 job = m_writes->handedOver(key);
    Writes::Unwritten retry{record, attachments, account};
    m_repository.save(record, attachments, account,
                      [weak, key, job, retry](const DraftRepository::Completion &completion) {
                          const std::shared_ptr<Writes> writes = weak.lock();
                          if (!writes)
                              return;
                          if (!failed(completion)) {
                              writes->ended(key, job);
                              return;
                          }
                          if (writes->latestJob.value(key) == job) {
                              writes->latestJob.remove(key);
                              writes->unwritten.insert(key, retry);
                          }
                          writes->failureTold = true;
                          if (writes->notify)
                              writes->notify(msgSaveFailed + completion.error, NoticeKind::DraftNotSaved);
                      });
    m_writes->drafts.insert(key, record);
}

// Hands the removal of `previous`'s files to the writer. When it fails the draft is still on
// disk, so it is known again (unless its key was written anew since, or its device has been
// locked), and the failure is told after `failurePrefix`; with no prefix it fails silently.
void DraftAutosave::removeStored(const SavedDraft &previous, const QString &account,
                                 const QString &failurePrefix, NoticeKind failureKind)
{
    const std::weak_ptr<Writes> weak = m_writes;
    const quint64 job = m_writes->handedOver(previous.key);
    const DraftRepository *repository = &m_repository;
    m_repository.remove(previous.key, account,
                        [weak, job, previous, repository, failurePrefix,
                         failureKind](const DraftRepository::Completion &completion) {
                            const std::shared_ptr<Writes> writes = weak.lock();
                            if (!writes)
                                return;
                            if (!failed(completion)) {
                                writes->ended(previous.key, job);
                                return;
                            }
                            if (failurePrefix.isEmpty())
                                return;
                            if (!writes->drafts.contains(previous.key) && repository->hasKey(previous.device))
                                writes->drafts.insert(previous.key, previous);
                            if (failureKind == NoticeKind::DraftNotSaved)
                                writes->failureTold = true;
                            if (writes->notify)
                                writes->notify(failurePrefix + completion.error, failureKind);
                        });
    m_writes->unwritten.remove(previous.key);
    m_writes->drafts.remove(previous.key);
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
    QHash<QString, SavedDraft> &drafts = m_writes->drafts;
    bool saved = true;
    try {
        if (composer.text.isEmpty() && composer.attachments.isEmpty()) {
            const auto existing = drafts.constFind(key);
            if (existing != drafts.constEnd())
                removeStored(*existing, composer.account, msgSaveFailed, NoticeKind::DraftNotSaved);
        } else {
            SavedDraft record;
            record.key = key;
            record.device = *selection.device;
            record.provider = wireName(selection.agent);
            record.thread = selection.thread;
            record.creating = selection.creating;
            record.text = composer.text;
            record.images = m_repository.imageRecords(composer.attachments);
            record.project = composer.project;
            record.sourceThread = selection.sourceThread;
            record.model = composer.model;
            record.effort = composer.effort;
            record.updated = QDateTime::currentDateTimeUtc();
            const auto existing = drafts.constFind(key);
            const bool written = !m_writes->unwritten.contains(key);
            if (existing != drafts.constEnd() && existing->hasSameContent(record) && written) {
                // on disk already
            } else if (existing == drafts.constEnd() && m_repository.hasDraftFile(key, composer.account)) {
                // A draft file of this key that was not loaded could not be read: writing now
                // would replace what the user wrote before with what the empty composer started anew.
                notify(msgSaveFailed + QStringLiteral("这个会话已有一份无法读取的草稿，原文件已保留"));
                saved = false;
            } else {
                write(record, composer.attachments, composer.account);
            }
        }
    } catch (...) {
        notify(msgSaveFailed + describe(std::current_exception()), NoticeKind::DraftNotSaved);
        saved = false;
    }
    retryUnwritten(composer.account);
    return saved;
}

void DraftAutosave::retryUnwritten(const QString &account)
{
    QList<Writes::Unwritten> again;
    for (const Writes::Unwritten &draft : std::as_const(m_writes->unwritten))
        if (draft.account == account && !m_writes->latestJob.contains(draft.record.key) &&
            m_repository.hasKey(draft.record.device))
            again.append(draft);
    for (const Writes::Unwritten &draft : std::as_const(again)) {
        try {
            write(draft.record, draft.attachments, draft.account);
        } catch (...) {
            notify(msgSaveFailed + describe(std::current_exception()), NoticeKind::DraftNotSaved);
        }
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
        removeStored(*found, account, msgAcceptedNotCleared, NoticeKind::Other);
    } catch (...) {
        notify(msgAcceptedNotCleared + describe(std::current_exception()));
    }
}

void DraftAutosave::discard(const QString &key, const QString &account)
{
    try {
        m_repository.remove(key, account);
    } catch (...) {
        // an orphaned sealed copy is harmless; the composer holds the text
    }
    m_writes->drafts.remove(key);
    m_writes->unwritten.remove(key);
    m_writes->latestJob.remove(key);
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
    // What failed to reach the disk is newer than what the disk holds.
    for (const Writes::Unwritten &draft : std::as_const(m_writes->unwritten))
        if (draft.account == account)
            drafts.insert(draft.record.key, draft.record);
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
    m_writes->drafts.removeIf([&](const auto &entry) { return entry.value().device == device; });
    m_writes->unwritten.removeIf([&](const auto &entry) { return entry.value().record.device == device; });
    m_pendingReopen.reset();
}

void DraftAutosave::forgetAll()
{
    m_writes->drafts.clear();
    m_writes->unwritten.clear();
}
