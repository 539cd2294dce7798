#include "store/DraftAutosave.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"

#include <QDateTime>
#include <memory>

// Saves and removals are handed to the repository's writer thread, which tells later how each
// ended. Those reports reach this object through callbacks holding a weak reference to a
// token that `m_notify` alone owns, so the token dies with this object and a report arriving
// after that touches nothing of it.

namespace {
const QString msgDraftSaveFailed = QStringLiteral("草稿保存失败，请勿退出：");
const QString msgAcceptedNotCleared = QStringLiteral("已发送，但草稿清理失败：");

// The caller's notify, owned by the DraftAutosave's `m_notify` and by nothing else.
struct Life
{
    DraftAutosave::Notify notify;
};

struct Notifier
{
    std::shared_ptr<Life> life;
    void operator()(const QString &notice) const { life->notify(notice); }
};

std::weak_ptr<Life> lifeOf(const DraftAutosave::Notify &notify)
{
    const Notifier *notifier = notify.target<Notifier>();
    return notifier ? std::weak_ptr<Life>(notifier->life) : std::weak_ptr<Life>();
}

bool failed(const DraftRepository::Completion &completion)
{
    return completion.outcome == DraftRepository::Outcome::Failed;
}

// How a save ended: a failure is told; the record stays known, as the composer holds it, and
// the composer's next change writes it again.
DraftRepository::Report saveReport(std::weak_ptr<Life> life)
{
    return [life](const DraftRepository::Completion &completion) {
        const std::shared_ptr<Life> alive = life.lock();
        if (alive && failed(completion))
            alive->notify(msgDraftSaveFailed + completion.error);
    };
}

// How a removal ended: when it failed the draft is still on disk, so it is known again in
// `drafts` (unless its key was written anew since, or its device has been locked), and the
// failure is told after `prefix`. A removal with no prefix fails silently.
DraftRepository::Report removalReport(std::weak_ptr<Life> life, QHash<QString, SavedDraft> *drafts,
                                      const DraftRepository *repository, SavedDraft previous, QString prefix)
{
    return [=](const DraftRepository::Completion &completion) {
        const std::shared_ptr<Life> alive = life.lock();
        if (!alive || !failed(completion) || prefix.isEmpty())
            return;
        if (!drafts->contains(previous.key) && repository->hasKey(previous.device))
            drafts->insert(previous.key, previous);
        alive->notify(prefix + completion.error);
    };
}
} // namespace

DraftAutosave::DraftAutosave(DraftRepository &repository, Notify notify)
    : m_repository(repository), m_notify(Notifier{std::make_shared<Life>(Life{std::move(notify)})})
{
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
    try {
        if (composer.text.isEmpty() && composer.attachments.isEmpty()) {
            const auto existing = m_drafts.constFind(key);
            if (existing != m_drafts.constEnd()) {
                m_repository.remove(
                    key, composer.account,
                    removalReport(lifeOf(m_notify), &m_drafts, &m_repository, *existing, msgDraftSaveFailed));
                m_drafts.erase(existing);
            }
            return true;
        }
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
        const auto existing = m_drafts.constFind(key);
        if (existing != m_drafts.constEnd() && existing->hasSameContent(record))
            return true;
        // A draft file of this key that was not loaded could not be read: writing now would
        // replace what the user wrote before with what the empty composer started anew.
        if (existing == m_drafts.constEnd() && m_repository.hasDraftFile(key, composer.account)) {
            m_notify(msgDraftSaveFailed + QStringLiteral("这个会话已有一份无法读取的草稿，原文件已保留"));
            return false;
        }
        m_repository.save(record, composer.attachments, composer.account, saveReport(lifeOf(m_notify)));
        m_drafts.insert(key, record);
        return true;
    } catch (...) {
        m_notify(msgDraftSaveFailed + describe(std::current_exception()));
        return false;
    }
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
    const auto found = m_drafts.constFind(composer.key());
    if (found == m_drafts.constEnd())
        return std::nullopt;
    return *found;
}

QList<Attachment> DraftAutosave::attachmentsOf(const SavedDraft &draft, const QString &account)
{
    try {
        return m_repository.attachments(draft, account);
    } catch (...) {
        m_notify(QStringLiteral("草稿附件读取失败，原文件已保留：") + describe(std::current_exception()));
        return {};
    }
}

void DraftAutosave::clearAccepted(const QString &key, const QString &text, const QList<Attachment> &images,
                                  const QString &account)
{
    const auto found = m_drafts.constFind(key);
    if (found == m_drafts.constEnd() || found->text != text)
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
        m_repository.remove(
            key, account,
            removalReport(lifeOf(m_notify), &m_drafts, &m_repository, *found, msgAcceptedNotCleared));
        m_drafts.erase(found);
    } catch (...) {
        m_notify(msgAcceptedNotCleared + describe(std::current_exception()));
    }
}

void DraftAutosave::discard(const QString &key, const QString &account)
{
    try {
        m_repository.remove(key, account);
    } catch (...) {
        // an orphaned sealed copy is harmless; the composer holds the text
    }
    m_drafts.remove(key);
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
    m_drafts = drafts;
    if (!loaded.failures.isEmpty())
        m_notify(msgLoadFailed + loaded.failures.join(QStringLiteral("；")));
}

void DraftAutosave::rememberLatestForReopen()
{
    std::optional<SavedDraft> latest;
    for (const SavedDraft &saved : std::as_const(m_drafts))
        if (!latest || latest->updated < saved.updated)
            latest = saved;
    m_pendingReopen = latest;
}

void DraftAutosave::forgetDevice(const QString &device)
{
    m_drafts.removeIf([&](const auto &entry) { return entry.value().device == device; });
    m_pendingReopen.reset();
}
