// The store's side of the conversation: what the conversation sync asks of it (the selection,
// the devices' state, the catalogue, notices), what follows a new state of the open thread,
// and the projects and models a new thread is created with.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

namespace {
// Both for a selection that names a device.
QJsonObject projectsFields(const Selection &selection)
{
    return QJsonObject{{QStringLiteral("deviceId"), *selection.device},
                       {QStringLiteral("provider"), wireName(selection.agent)}};
}

QJsonObject modelsFields(const Selection &selection)
{
    return QJsonObject{{QStringLiteral("deviceId"), *selection.device}};
}

bool anyAnswered(const Snapshot &snapshot)
{
    for (const ChatItem &item : snapshot.items)
        for (const ChatQuestion &question : item.questions)
            if (question.answered)
                return true;
    return false;
}
} // namespace

void Store::subscribe()
{
    m_conversation->subscribe();
}

void Store::loadOlderConversation()
{
    m_conversation->pages().load();
}

QList<Conversation> Store::preloadCandidates(const QString &device, const QList<Conversation> &rows) const
{
    return m_conversation->preloads().candidates(device, rows);
}

// ---- What the conversation sync tells the store ----------------------------------------------

bool Store::selectionWritable() const
{
    return writable();
}

void Store::conversationNotice(const QString &notice)
{
    setNotice(notice);
}

void Store::openStateArrived(const Snapshot &next)
{
    // A state that came live from the computer answers a notice that the computer or its desktop
    // could not be reached, and an answer waiting for the desktop once the desktop shows it.
    const bool live = !json::flag(next.raw, QStringLiteral("cached"));
    if (live && (m_noticeKind == NoticeKind::DeviceDisconnected ||
                 m_noticeKind == NoticeKind::DesktopTimeout || m_noticeKind == NoticeKind::RestoredNotOpened))
        setNotice(QStringLiteral("连接已恢复，已同步最新会话；此前未确认的操作不会自动重发"),
                  NoticeKind::Other);
    if (m_noticeKind == NoticeKind::AnswerAwaitingDesktop && anyAnswered(next))
        setNotice(QStringLiteral("回复已由桌面确认"), NoticeKind::Other);
    // The thread's own model and effort are shown, but they are the computer's settings, not
    // something the user wrote: a state is never a reason to write the draft (the next edit,
    // or leaving the thread, saves them along with it).
    const auto filling = m_drafts->fillingComposer();
    const QString model = json::string(next.raw, QStringLiteral("model"));
    if (!model.isEmpty())
        setModelID(model);
    const QString effort = json::string(next.raw, QStringLiteral("effort"));
    if (!effort.isEmpty())
        setEffort(effort);
}

// ---- Projects and models ---------------------------------------------------------------------

QCoro::Task<> Store::loadMetadata()
{
    const auto selected = device();
    if (!isUnlocked(m_selection.device) || !m_selection.device || !m_connected || !selected ||
        !selected->online)
        co_return;
    const QPointer<Store> self(this);
    const Selection asked = m_selection;
    const QUuid token = m_metadata->startLoad();
    const QUuid session = m_session;
    QJsonObject projectsReply;
    QJsonObject modelsReply;
    try {
        projectsReply = co_await m_relay->command(QStringLiteral("projects"), projectsFields(asked));
        if (!self)
            co_return;
        if (asked.agent == Agent::Codex)
            modelsReply = co_await m_relay->command(QStringLiteral("models"), modelsFields(asked));
    } catch (...) {
        // A session that ended meanwhile has said why; its requests' failures say nothing more.
        if (self && m_session == session)
            setNotice(QStringLiteral("项目或模型加载失败：") + describe(std::current_exception()));
        co_return;
    }
    if (!self || !m_selection.sameAgentAs(asked) || !m_metadata->current(token))
        co_return;
    m_metadata->setLists(json::rows(projectsReply, QStringLiteral("projects")),
                         json::rows(modelsReply, QStringLiteral("models")));
    if (!m_metadata->offersModel(m_modelID))
        selectModel(m_metadata->firstModel());
    if (!m_metadata->keepsProject(m_projectID))
        setProjectID(QString());
    m_metadata->markReady();
}
