#include "store/DraftAutosave.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"

#include <QDateTime>

namespace {
const QString msgDraftLoadFailed = QStringLiteral("草稿读取失败，原文件已保留：");
const QString msgDraftSaveFailed = QStringLiteral("草稿保存失败，请勿退出：");
const QString msgAcceptedNotCleared = QStringLiteral("已发送，但草稿清理失败：");
} // namespace

DraftAutosave::DraftAutosave(DraftRepository &repository, Notify notify)
    : m_repository(repository), m_notify(std::move(notify))
{
    m_repository.setCompletionHandler([this](const DraftRepository::Completion &completion) {
        completed(completion.ticket, completion.draftKey,
                  completion.outcome == DraftRepository::Outcome::Failed, completion.error);
    });
}

DraftAutosave::~DraftAutosave()
{
    // The repository finishes the writes on its own; nobody is left here to hear of them.
    m_repository.setCompletionHandler({});
}

bool DraftAutosave::save(const Composer &composer)
{
    if (!composer.unlocked || m_filling)
        return false;
    if (composer.account.isEmpty() || composer.draft.device.isEmpty())
        return false;
    if (!composer.draft.creating && !composer.draft.thread)
        return false;
    const QString &key = composer.draft.key;
    try {
        if (composer.draft.text.isEmpty() && composer.attachments.isEmpty()) {
            const auto existing = m_drafts.constFind(key);
            if (existing != m_drafts.constEnd()) {
                const quint64 ticket = m_repository.remove(key, composer.account);
                m_handed.insert(ticket, Handed{Purpose::Empty, *existing});
                m_drafts.erase(existing);
                m_unwritten.remove(key);
            }
            return true;
        }
        SavedDraft record = composer.draft;
        record.images = m_repository.imageRecords(composer.attachments);
        record.updated = QDateTime::currentDateTimeUtc();
        const auto existing = m_drafts.constFind(key);
        if (existing != m_drafts.constEnd() && existing->hasSameContent(record) && !m_unwritten.contains(key))
            return true;
        // A draft file of this key that was not loaded could not be read: writing now would
        // replace what the user wrote before with what the empty composer started anew.
        if (existing == m_drafts.constEnd() && m_repository.hasDraftFile(key, composer.account)) {
            m_notify(msgDraftSaveFailed + QStringLiteral("这个会话已有一份无法读取的草稿，原文件已保留"));
            return false;
        }
        const quint64 ticket = m_repository.save(record, composer.attachments, composer.account);
        m_handed.insert(ticket, Handed{Purpose::Save, {}});
        m_unwritten.remove(key);
        m_drafts.insert(key, record);
        return true;
    } catch (...) {
        m_notify(msgDraftSaveFailed + describe(std::current_exception()));
        return false;
    }
}

void DraftAutosave::waitForWrites()
{
    m_repository.flush();
}

void DraftAutosave::completed(quint64 ticket, const QString &draftKey, bool failed, const QString &error)
{
    const auto found = m_handed.constFind(ticket);
    if (found == m_handed.constEnd())
        return;
    const Handed handed = *found;
    m_handed.erase(found);
    if (!failed)
        return;
    switch (handed.purpose) {
    case Purpose::Save:
        m_unwritten.insert(draftKey);
        m_notify(msgDraftSaveFailed + error);
        break;
    case Purpose::Empty:
    case Purpose::Accepted:
        // The draft is still on disk, so it is known again, unless the composer has written
        // the key anew since or its device has been locked.
        if (!m_drafts.contains(draftKey) && m_repository.hasKey(handed.previous.device))
            m_drafts.insert(draftKey, handed.previous);
        m_notify((handed.purpose == Purpose::Empty ? msgDraftSaveFailed : msgAcceptedNotCleared) + error);
        break;
    case Purpose::Discard:
        break; // an orphaned sealed copy is harmless; the composer holds the text
    }
}

void DraftAutosave::composerChanged(const Composer &composer)
{
    if (m_filling)
        return;
    if (!m_loadedKey || *m_loadedKey != composer.draft.key)
        return;
    save(composer);
}

std::optional<SavedDraft> DraftAutosave::draftFor(const Composer &composer) const
{
    if (!composer.unlocked)
        return std::nullopt;
    const auto found = m_drafts.constFind(composer.draft.key);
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
        const quint64 ticket = m_repository.remove(key, account);
        m_handed.insert(ticket, Handed{Purpose::Accepted, *found});
        m_drafts.erase(found);
        m_unwritten.remove(key);
    } catch (...) {
        m_notify(msgAcceptedNotCleared + describe(std::current_exception()));
    }
}

void DraftAutosave::discard(const QString &key, const QString &account)
{
    try {
        m_handed.insert(m_repository.remove(key, account), Handed{Purpose::Discard, {}});
    } catch (...) {
        // an orphaned sealed copy is harmless; the composer holds the text
    }
    m_drafts.remove(key);
    m_unwritten.remove(key);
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
    m_unwritten.clear();
    if (!loaded.failures.isEmpty())
        m_notify(msgDraftLoadFailed + loaded.failures.join(QStringLiteral("；")));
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

void DraftAutosave::forgetAll()
{
    m_drafts.clear();
    m_unwritten.clear();
}
