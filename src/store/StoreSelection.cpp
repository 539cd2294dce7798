// Device, agent and thread selection. Each change saves the draft under the old selection,
// resets what belonged to it, renews the generation tokens so late replies are dropped, loads
// the new selection's draft, and only then fetches what the new selection needs.

#include "store/Store.h"

void Store::chooseDevice(const std::optional<QString> &id)
{
    // Only a listed device can be selected; an id from a stale row or menu is ignored.
    if (id && !deviceListed(*id))
        return;
    m_conversation->preloads().clear();
    m_access->forgetReconnectSelection();
    leaveSelection();
    setDeviceID(id);
    setThreadID(std::nullopt);
    m_conversation->setSnapshot(std::nullopt);
    setThreadList(id ? m_catalogue.rowsOf(*id) : QList<Conversation>(), false);
    m_metadata->clear();
    setCreating(false);
    setSourceThreadID(std::nullopt);
    m_metadata->invalidate();
    m_historySearch->invalidate();
    loadDraft();
    if (id)
        refreshSelection(false);
}

void Store::leaveSelection()
{
    saveDraft();
    renewSelection();
}

void Store::renewSelection()
{
    m_selection.generation = QUuid::createUuid();
    m_conversation->pages().end();
}

void Store::chooseProvider(Agent provider)
{
    m_conversation->preloads().clear();
    m_access->forgetReconnectSelection();
    leaveSelection();
    setProvider(provider);
    setThreadID(std::nullopt);
    m_conversation->setSnapshot(std::nullopt);
    setCreating(false);
    m_metadata->unready();
    setSourceThreadID(std::nullopt);
    m_metadata->invalidate();
    m_historySearch->invalidate();
    loadDraft();
    loadMetadata();
}

void Store::chooseThread(const std::optional<QString> &id)
{
    m_access->forgetReconnectSelection();
    if (id == m_selection.thread && !m_selection.creating)
        return;
    leaveSelection();
    setCreating(false);
    setThreadID(id);
    m_conversation->setSnapshot(m_conversation->cache().take(m_selection.conversationKey()));
    loadDraft();
    afterThreadChosen();
}

QCoro::Task<> Store::afterThreadChosen()
{
    const QPointer<Store> self(this);
    try {
        co_await m_conversation->subscribe();
        if (!self || m_metadata->ready())
            co_return;
        co_await loadMetadata();
    } catch (...) {
        // both steps report their own failures
    }
}

void Store::select(const Conversation &row, const QString &device)
{
    // Opening a row of a device that is no longer listed would select a device the workspace
    // cannot show; such a row is stale and ignored.
    if (!deviceListed(device))
        return;
    const Conversation chosen = row; // the row may live in a list the calls below replace
    if (m_selection.device != device)
        chooseDevice(device);
    const Agent agent = chosen.agent();
    if (m_selection.agent != agent)
        chooseProvider(agent);
    chooseThread(chosen.id);
}

void Store::newChat()
{
    if (!writable() || m_busy)
        return;
    m_access->forgetReconnectSelection();
    leaveSelection();
    setSourceThreadID(m_selection.thread);
    setProjectID(m_selection.sourceThread ? QStringLiteral("current") : QString());
    setThreadID(std::nullopt);
    m_conversation->setSnapshot(std::nullopt);
    setCreating(true);
    loadDraft();
    m_metadata->unready();
    loadMetadata();
}

void Store::selectModel(const QString &id)
{
    setModelID(id);
    setEffort(m_metadata->defaultEffort(id).value_or(QString()));
}
