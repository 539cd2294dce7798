// The store's side of draft autosave: what the composer holds, handed to DraftAutosave, and
// a loaded draft put back into the composer's fields without saving it again meanwhile.

#include "store/Store.h"

#include "access/DraftRepository.h"

DraftAutosave::Composer Store::composer() const
{
    DraftAutosave::Composer now;
    if (m_authenticated)
        now.account = m_account;
    now.unlocked = isUnlocked(m_selection.device);
    now.selection = m_selection;
    now.text = m_draft;
    now.attachments = m_attachments;
    now.project = m_projectID;
    now.model = m_modelID;
    now.effort = m_effort;
    return now;
}

bool Store::saveDraft()
{
    return m_drafts->save(composer());
}

bool Store::writeDraftsBeforeQuit()
{
    saveDraft();
    if (m_authenticated)
        m_drafts->retryUnwritten(m_account);
    m_draftRepository->flush();
    if (!m_drafts->hasUnwritten())
        return true;
    // The window stays open once: the notice says why, whatever was shown since the failure.
    if (m_noticeKind != NoticeKind::DraftNotSaved)
        setNotice(m_drafts->unwrittenNotice(), NoticeKind::DraftNotSaved);
    return false;
}

void Store::loadDraft()
{
    // What the last selection handed to the draft writer is on disk before another is shown.
    m_draftRepository->flush();
    const std::optional<SavedDraft> saved = m_drafts->draftFor(composer());
    {
        const auto filling = m_drafts->fillingComposer();
        setDraft(saved ? saved->text : QString());
        if (saved) {
            setAttachments(m_drafts->attachmentsOf(*saved, m_account));
            setProjectID(saved->project);
            setSourceThreadID(saved->sourceThread);
            setModelID(saved->model);
            setEffort(saved->effort);
        } else {
            setAttachments({});
        }
    }
    m_drafts->markLoaded(draftKey());
}

void Store::clearAcceptedDraft(const QString &key, const QString &text, const QList<Attachment> &images)
{
    m_drafts->clearAccepted(key, text, images, m_account);
}
