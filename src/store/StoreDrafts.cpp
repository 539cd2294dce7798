// The store's side of draft autosave: what the composer holds, handed to DraftAutosave, and
// a loaded draft put back into the composer's fields without saving it again meanwhile.

#include "store/Store.h"

DraftAutosave::Composer Store::composer() const
{
    DraftAutosave::Composer now;
    if (m_authenticated)
        now.account = m_account;
    now.unlocked = isUnlocked(m_deviceID);
    now.draft.key = draftKey();
    now.draft.device = m_deviceID.value_or(QString());
    now.draft.provider = wireName(m_provider);
    now.draft.thread = m_threadID;
    now.draft.creating = m_creating;
    now.draft.text = m_draft;
    now.draft.project = m_projectID;
    now.draft.sourceThread = m_sourceThreadID;
    now.draft.model = m_modelID;
    now.draft.effort = m_effort;
    now.attachments = m_attachments;
    return now;
}

bool Store::saveDraft()
{
    return m_drafts->save(composer());
}

void Store::loadDraft()
{
    // What the last selection handed to the writer is on disk before another one is shown.
    m_drafts->waitForWrites();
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
