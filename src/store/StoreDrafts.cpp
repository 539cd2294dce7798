// Draft autosave: every change of the composer is sealed to disk at once under the draft key
// of the current selection, and put back when the user returns to that thread, agent and
// computer. Drafts of a locked device are neither written nor shown.

#include "store/Store.h"

#include "access/DraftRepository.h"
#include "model/RelayError.h"
#include "store/ReentryGuard.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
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

bool Store::saveDraft()
{
    if (!isUnlocked(m_deviceID) || m_restoringDraft)
        return false;
    if (!m_authenticated || m_account.isEmpty() || !m_deviceID)
        return false;
    if (!m_creating && !m_threadID)
        return false;
    const QString key = draftKey();
    try {
        if (m_draft.isEmpty() && m_attachments.isEmpty()) {
            if (m_drafts.contains(key)) {
                m_draftRepository->remove(key, m_account);
                m_drafts.remove(key);
            }
            return true;
        }
        SavedDraft record;
        record.key = key;
        record.device = *m_deviceID;
        record.provider = m_provider;
        record.thread = m_threadID;
        record.creating = m_creating;
        record.text = m_draft;
        record.images = m_draftRepository->imageRecords(m_attachments);
        record.project = m_projectID;
        record.sourceThread = m_sourceThreadID;
        record.model = m_modelID;
        record.effort = m_effort;
        record.updated = QDateTime::currentDateTimeUtc();
        const auto existing = m_drafts.constFind(key);
        if (existing != m_drafts.constEnd() && existing->hasSameContent(record))
            return true;
        // A draft file of this key that was not loaded could not be read: writing now would
        // replace what the user wrote before with what the empty composer started anew.
        if (existing == m_drafts.constEnd() && draftFileExists(*m_draftRepository, m_account, key)) {
            setNotice(QStringLiteral("草稿保存失败，请勿退出：这个会话已有一份无法读取的草稿，原文件已保留"));
            return false;
        }
        m_draftRepository->save(record, m_attachments, m_account);
        m_drafts.insert(key, record);
        return true;
    } catch (...) {
        setNotice(QStringLiteral("草稿保存失败，请勿退出：") + describe(std::current_exception()));
        return false;
    }
}

void Store::loadDraft()
{
    std::optional<SavedDraft> saved;
    if (isUnlocked(m_deviceID)) {
        const auto found = m_drafts.constFind(draftKey());
        if (found != m_drafts.constEnd())
            saved = *found;
    }
    {
        const ReentryGuard restoring(m_restoringDraft);
        setDraft(saved ? saved->text : QString());
        if (saved) {
            try {
                setAttachments(m_draftRepository->attachments(*saved, m_account));
            } catch (...) {
                setAttachments({});
                setNotice(QStringLiteral("草稿附件读取失败，原文件已保留：") +
                          describe(std::current_exception()));
            }
            setProjectID(saved->project);
            setSourceThreadID(saved->sourceThread);
            setModelID(saved->model);
            setEffort(saved->effort);
        } else {
            setAttachments({});
        }
    }
    m_loadedDraftKey = draftKey();
}

void Store::clearAcceptedDraft(const QString &key, const QString &text, const QList<Attachment> &images)
{
    const auto found = m_drafts.constFind(key);
    if (found == m_drafts.constEnd() || found->text != text)
        return;
    try {
        QStringList stored;
        for (const auto &image : found->images)
            stored.append(image.blob);
        QStringList sent;
        for (const auto &image : m_draftRepository->imageRecords(images))
            sent.append(image.blob);
        if (stored != sent)
            return;
        m_draftRepository->remove(key, m_account);
        m_drafts.remove(key);
    } catch (...) {
        setNotice(QStringLiteral("已发送，但草稿清理失败：") + describe(std::current_exception()));
    }
}
