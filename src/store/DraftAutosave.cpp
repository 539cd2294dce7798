#include "store/DraftAutosave.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
const QString msgDraftLoadFailed = QStringLiteral("草稿读取失败，原文件已保留：");

// Whether the account holds a draft file for the key on disk. The repository names a draft
// file by the hashes of the account and the key (sealed, or plain in the older form).
bool draftFileExists(const DraftRepository &repository, const QString &account, const QString &key)
{
    const QString base = repository.root() + QLatin1Char('/') + DraftRepository::hash(account) +
                         QLatin1Char('/') + DraftRepository::hash(key);
    return QFileInfo::exists(base + QLatin1String(".sealed")) ||
           QFileInfo::exists(base + QLatin1String(".json"));
}
} // namespace

DraftAutosave::DraftAutosave(DraftRepository &repository, Notify notify)
    : m_repository(repository), m_notify(std::move(notify))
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
            if (m_drafts.contains(key)) {
                m_repository.remove(key, composer.account);
                m_drafts.remove(key);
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
        if (existing == m_drafts.constEnd() && draftFileExists(m_repository, composer.account, key)) {
            m_notify(QStringLiteral("草稿保存失败，请勿退出：这个会话已有一份无法读取的草稿，原文件已保留"));
            return false;
        }
        m_repository.save(record, composer.attachments, composer.account);
        m_drafts.insert(key, record);
        return true;
    } catch (...) {
        m_notify(QStringLiteral("草稿保存失败，请勿退出：") + describe(std::current_exception()));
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
        m_repository.remove(key, account);
        m_drafts.remove(key);
    } catch (...) {
        m_notify(QStringLiteral("已发送，但草稿清理失败：") + describe(std::current_exception()));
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
