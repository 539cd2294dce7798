// The composer's road to the agent: sending a message to the open thread or creating a new
// one, following the command's progress, and the small actions on the running turn (stop,
// answer a question) and on the thread's settings. Nothing here is ever resent: a failure
// leaves the draft in the composer and only reports the error.

#include "store/Store.h"

#include "access/DraftRepository.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/StoreKeys.h"

#include <QJsonArray>

namespace {
// Longer messages are refused by the agents; counted in UTF-16 code units.
constexpr qsizetype maximumMessageLength = 16000;

QString dataUrl(const Attachment &image)
{
    return QStringLiteral("data:") + image.mime + QStringLiteral(";base64,") +
           QString::fromLatin1(image.data.toBase64());
}

QJsonArray imageUrls(const QList<Attachment> &images)
{
    QJsonArray list;
    for (const Attachment &image : images)
        list.append(QJsonObject{{QStringLiteral("url"), dataUrl(image)}});
    return list;
}

// Equal images give equal data URLs; comparing what the URLs are made of spares encoding them.
bool sameImages(const QList<Attachment> &a, const QList<Attachment> &b)
{
    // Compared position by position, so the same images in another order count as a change. The
    // size check also keeps b[i] in range.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].mime != b[i].mime || a[i].data != b[i].data)
            return false;
    return true;
}

// Kept out of the coroutines: GCC 12 destroys class temporaries of ?: in a coroutine twice.
QString actionOf(bool creating)
{
    if (creating)
        return QStringLiteral("create");
    return QStringLiteral("send");
}

QString acceptedNotice(const QJsonObject &reply)
{
    // Only the presence of "delivery" decides; its value is not read.
    if (reply.contains(QStringLiteral("delivery")))
        return Store::submittedText;
    return QStringLiteral("指令已接收");
}

} // namespace

// What one send remembers for its whole life; shared by its progress handler and reply step.
struct Store::SendRecord
{
    // Matched against m_sendOperation to tell whether this send still owns the busy state.
    QUuid token;
    Selection selection; // what was open when it was sent; always names a device
    QString account;
    // Text and attachments are kept as sent, so that a later comparison with the composer shows
    // whether the user went on editing during the send.
    QString text;
    QList<Attachment> attachments;
    bool switched = false; // the first progress packet naming the thread took over

    // Dereferenced unchecked: send() refuses to start without a selected device.
    QString device() const { return *selection.device; }
    // The key the draft had when it was sent, even after the store's own draftKey() has moved to
    // the created thread.
    QString draftKey() const { return selection.draftKey(); }
};

// The fields that tie a command to the open thread, shared by sending to an existing thread,
// stopping and answering. They are read from the live selection, so callers build them before
// their first await.
QJsonObject Store::context() const
{
    QJsonObject fields{{QStringLiteral("deviceId"), m_selection.device.value_or(QString())},
                       {QStringLiteral("threadId"), m_selection.thread.value_or(QString())},
                       {QStringLiteral("controlPhase"), snapshot() && snapshot()->firstTurn()
                                                            ? QStringLiteral("firstTurn")
                                                            : QStringLiteral("desktop")}};
    if (snapshot()) {
        // Names the turn the user was looking at; without an active turn the field is left out
        // rather than sent empty.
        const QString active = json::string(snapshot()->raw, QStringLiteral("activeTurnId"));
        if (!active.isEmpty())
            fields.insert(QStringLiteral("expectedTurnId"), active);
    }
    return fields;
}

void Store::send()
{
    if (!canSend() || !m_selection.device)
        return;
    // Images alone are enough to send; blank text without images is not.
    if (m_draft.trimmed().isEmpty() && m_attachments.isEmpty())
        return;
    // The untrimmed text counts: 16000 units pass, 16001 stop here with the draft untouched.
    if (m_draft.size() > maximumMessageLength) {
        setNotice(QStringLiteral("消息不能超过 16000 字"));
        return;
    }
    doSend();
}

// Sends what `record` captured before the first await. Progress packets reach sendProgress() while
// the command runs and may already move the selection to the created thread and release the busy
// state, so the steps after the reply check what is left to do.
QCoro::Task<> Store::doSend()
{
    saveDraft();
    auto record = std::make_shared<SendRecord>();
    record->token = QUuid::createUuid();
    record->selection = m_selection;
    record->account = m_account;
    record->text = m_draft;
    record->attachments = m_attachments;
    // Makes this send the current one; whoever finishes it first, the reply or a progress packet,
    // resets the token.
    m_sendOperation = record->token;

    QJsonObject request;
    if (!record->selection.creating)
        request = context();
    // A creation starts from an empty request, so the device has to be added here; for an existing
    // thread this overwrites the same value from context().
    request.insert(QStringLiteral("deviceId"), record->device());
    request.insert(QStringLiteral("text"), record->text);
    request.insert(QStringLiteral("images"), imageUrls(record->attachments));
    if (record->selection.creating) {
        // No await has happened yet, so the live selection and settings are still those of the
        // recorded send.
        request.insert(QStringLiteral("provider"), wireName(m_selection.agent));
        request.insert(QStringLiteral("projectId"), m_projectID);
        request.insert(QStringLiteral("model"), m_modelID);
        request.insert(QStringLiteral("effort"), m_effort);
        if (m_selection.sourceThread)
            request.insert(QStringLiteral("sourceThreadId"), *m_selection.sourceThread);
    }
    setBusy(true);
    const QString action = actionOf(record->selection.creating);
    const QPointer<Store> self(this);
    // Uses `this` directly, so it may run only after `self` has been checked. When the token no
    // longer matches, a progress packet has released the busy state or a later send owns it, and
    // nothing is touched.
    const auto cleanUp = [this, record] {
        if (m_sendOperation == record->token) {
            m_sendOperation.reset();
            setBusy(false);
        }
    };

    // A named closure: GCC 12 destroys a lambda temporary that lives across co_await twice.
    const Relay::Progress progress = [self, record](const QJsonObject &packet) {
        if (self)
            self->sendProgress(record, packet);
    };
    QJsonObject reply;
    try {
        reply = co_await m_relay->command(action, request, progress);
    } catch (...) {
        if (!self)
            co_return;
        setNotice(describe(std::current_exception()));
        cleanUp();
        co_return;
    }
    if (!self)
        co_return;
    // A reply that arrives after a change of account must not touch the drafts or selection of the
    // new one.
    if (m_account != record->account || !m_authenticated) {
        cleanUp();
        co_return;
    }
    // Comes before the selection check, so the accepted draft is dealt with under its old key even
    // when the user has opened something else meanwhile.
    clearAcceptedDraft(record->draftKey(), record->text, record->attachments);
    if (!m_selection.sameAs(record->selection)) {
        cleanUp();
        co_return;
    }
    // After a switch, sendProgress() has already handled the composer. Otherwise it is emptied
    // only if it still holds what was sent: "hi" edited to "hi there" during the send stays.
    if (!record->switched && m_draft == record->text && sameImages(m_attachments, record->attachments)) {
        const auto filling = m_drafts->fillingComposer();
        setDraft(QString());
        setAttachments({});
    }
    if (record->selection.creating) {
        // A reply without a thread id keeps the thread already selected, which a progress packet
        // may have set.
        const QString created = json::string(reply, QStringLiteral("threadId"));
        if (!created.isEmpty())
            setThreadID(created);
        setCreating(false);
        setSourceThreadID(std::nullopt);
        // Must follow the setters above: draftKey() now names the created thread, and saveDraft()
        // files whatever is left in the composer there instead of under "new".
        m_drafts->markLoaded(draftKey());
        saveDraft();
        co_await m_conversation->subscribe();
        if (!self)
            co_return;
        co_await doRefreshDevice(record->device(), false);
        if (!self)
            co_return;
    }
    setNotice(acceptedNotice(reply), NoticeKind::MessageAccepted);
    cleanUp();
}

// Handles each progress packet of a send. The first one that names a thread hands the selection,
// draft and busy state over to that thread; it and later ones may then bring a state or message
// for the open thread.
void Store::sendProgress(const std::shared_ptr<SendRecord> &record, const QJsonObject &packet)
{
    if (m_account != record->account || !m_authenticated)
        return;
    const QString thread = json::string(packet, QStringLiteral("threadId"));
    if (!thread.isEmpty() && !record->switched) {
        // Set before any other step, so the handover runs once per send and doSend() knows to
        // leave the composer alone.
        record->switched = true;
        clearAcceptedDraft(record->draftKey(), record->text, record->attachments);
        if (m_selection.sameAs(record->selection)) {
            // Taken before the setters below, while the composer is still in the state the user
            // left it in.
            const bool unchanged = m_draft == record->text && sameImages(m_attachments, record->attachments);
            setThreadID(thread);
            setCreating(false);
            setSourceThreadID(std::nullopt);
            if (unchanged) {
                const auto filling = m_drafts->fillingComposer();
                setDraft(QString());
                setAttachments({});
            }
            m_drafts->markLoaded(draftKey());
            // The edited draft now lives under the created thread's key; the copy under the
            // new-thread key goes. When the key did not change (a plain send) that copy is
            // the edited draft itself and stays.
            if (!unchanged && saveDraft() && draftKey() != record->draftKey()) {
                m_drafts->discard(record->draftKey(), m_account);
            }
        }
        // Frees the composer as soon as the thread is known, without waiting for the reply. With
        // the token reset, the later cleanUp of doSend() does nothing and cannot end the busy
        // state of a newer send.
        if (m_sendOperation == record->token) {
            m_sendOperation.reset();
            setBusy(false);
        }
        // Outside the selection check, so the thread is followed even if the user has moved on.
        subscribeCreated(record->device(), thread);
    }
    // An unset thread never equals a text, so a creation still waiting for its thread id shows
    // nothing from here.
    if (m_selection.sameAs(record->selection) && m_selection.thread == thread) {
        const QJsonValue state = packet.value(QStringLiteral("state"));
        if (state.isObject())
            m_conversation->replaceOpen(record->device(), thread, state.toObject(), record->selection);
        const QString message = json::string(packet, QStringLiteral("message"));
        if (!message.isEmpty())
            setNotice(message, NoticeKind::MessageAccepted);
    }
}

// A coroutine of its own because sendProgress() is a plain function and cannot await. The
// parameters are values, so they live in the frame after the caller's temporaries are gone.
QCoro::Task<> Store::subscribeCreated(QString device, QString thread)
{
    const QPointer<Store> self(this);
    try {
        co_await m_conversation->follow(device, thread);
    } catch (...) {
        if (self)
            setNotice(describe(std::current_exception()));
    }
}

// ---- Stopping and answering ------------------------------------------------------------------

void Store::stop()
{
    if (!writable() || !snapshot() || !snapshot()->canStop() || m_busy)
        return;
    doStop();
}

QCoro::Task<> Store::doStop()
{
    const QPointer<Store> self(this);
    // Fixed before the await, so the success notice goes to the conversation that was stopped,
    // whichever is open by then.
    const QString key = openConversationKey();
    setBusy(true);
    try {
        co_await m_relay->command(QStringLiteral("interrupt"), context());
        if (!self)
            co_return;
        setConversationNotice(key, QStringLiteral("已请求停止当前轮次"), NoticeKind::StopRequested);
    } catch (...) {
        if (!self)
            co_return;
        setNotice(describe(std::current_exception()));
    }
    // Reached after success and failure alike, as the handler above falls through.
    setBusy(false);
}

void Store::answer(const ChatQuestion &question, const QString &text)
{
    if (!writable() || question.answered || text.trimmed().isEmpty())
        return;
    // The question id extends the draft key, such as "d1|agent|t1|q7", so equal question ids in
    // two threads do not block each other.
    const QString key = draftKey() + QLatin1Char('|') + question.id;
    if (m_questionPending.contains(key))
        return;
    QSet<QString> pending = m_questionPending;
    pending.insert(key);
    setQuestionPending(pending);
    doAnswer(question.id, key, text);
}

// A successful submission leaves the key pending, which keeps answer() from sending a second reply
// while the desktop has yet to confirm. Only a failure removes it, so the user can try again.
QCoro::Task<> Store::doAnswer(QString questionId, QString key, QString text)
{
    const QPointer<Store> self(this);
    const QString conversation = openConversationKey();
    QJsonObject fields = context();
    fields.insert(QStringLiteral("questionId"), questionId);
    fields.insert(QStringLiteral("answer"), text);
    try {
        co_await m_relay->command(QStringLiteral("answerQuestion"), fields);
        if (!self)
            co_return;
        setConversationNotice(conversation, QStringLiteral("回复已提交，等待桌面确认"),
                              NoticeKind::AnswerAwaitingDesktop);
    } catch (...) {
        if (!self)
            co_return;
        // Read afresh rather than kept from before the await, since other answers may have been
        // added meanwhile.
        QSet<QString> pending = m_questionPending;
        pending.remove(key);
        setQuestionPending(pending);
        setNotice(describe(std::current_exception()));
    }
}

// ---- Thread settings -------------------------------------------------------------------------

void Store::updateSettings(const std::optional<QString> &model, const std::optional<QString> &thinking,
                           bool fullAccess)
{
    if (m_selection.creating) {
        // A thread still to be created only takes the choice along to "create".
        if (model)
            selectModel(*model);
        if (thinking)
            setEffort(*thinking);
        // Nothing is sent, and fullAccess has no effect on a thread that does not exist yet.
        return;
    }
    if (!m_selection.device || !m_selection.thread || !writable() || m_selection.agent != Agent::Codex)
        return;
    if (snapshot() && snapshot()->firstTurn())
        return;
    QJsonObject request{{QStringLiteral("deviceId"), *m_selection.device},
                        {QStringLiteral("threadId"), *m_selection.thread}};
    if (fullAccess) {
        // Full access is requested only for an idle thread, and on its own: a model or effort
        // passed along is ignored.
        if (!snapshot() || snapshot()->status() != ThreadStatus::Idle)
            return;
        request.insert(QStringLiteral("permissionMode"), QStringLiteral("full"));
    } else {
        // An explicit effort wins. With only a new model, that model's default applies, or
        // "medium" if none is known; with neither, the current effort is sent again.
        QString effort;
        if (thinking) {
            effort = *thinking;
        } else if (!model) {
            effort = m_effort;
        } else {
            effort = m_metadata->defaultEffort(*model).value_or(QStringLiteral("medium"));
        }
        request.insert(QStringLiteral("model"), model.value_or(m_modelID));
        request.insert(QStringLiteral("effort"), effort);
    }
    doUpdateSettings(request);
}

QCoro::Task<> Store::doUpdateSettings(QJsonObject request)
{
    const QPointer<Store> self(this);
    // Read back from the request, because the selection may name another thread once the reply is
    // there.
    const QString device = json::string(request, QStringLiteral("deviceId"));
    const QString thread = json::string(request, QStringLiteral("threadId"));
    QJsonObject reply;
    // co_await is not allowed inside a catch handler, so the failure is noted here and the
    // subscription renewed after it.
    bool failed = false;
    try {
        reply = co_await m_relay->command(QStringLiteral("settings"), request);
    } catch (...) {
        if (!self)
            co_return;
        setNotice(describe(std::current_exception()));
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        co_await m_conversation->subscribe();
        co_return;
    }
    const QJsonValue applied = reply.value(QStringLiteral("applied"));
    // Only an explicit false means the change was not taken; a reply without "applied" counts as
    // success.
    if (applied.isBool() && !applied.toBool()) {
        setConversationNotice(StoreKeys::conversationKey(device, thread),
                              QStringLiteral("桌面设置已变化，请重新选择"), NoticeKind::SettingsSynced);
        co_await m_conversation->subscribe();
        co_return;
    }
    // The model and effort fields belong to the open thread, so a reply for one the user has left
    // must not overwrite them.
    if (m_selection.device != device || m_selection.thread != thread)
        co_return;
    const QJsonValue model = reply.value(QStringLiteral("model"));
    if (model.isString()) {
        setModelID(model.toString());
        setEffort(json::string(reply, QStringLiteral("effort")));
    }
    co_await m_conversation->subscribe();
    if (!self)
        co_return;
    setConversationNotice(StoreKeys::conversationKey(device, thread),
                          QStringLiteral("设置已同步到桌面，下一条消息生效"), NoticeKind::SettingsSynced);
}
