#pragma once
// The page before the open thread's sync cursor, asked for when the transcript reaches its
// top ("conversationPage"). One page at a time; a change of selection ends the load (end()),
// after which its reply is dropped. A page is cut at the revision the transcript showed when
// it was asked for: when the thread has moved on meanwhile (another revision, or a payload of
// it still being merged), the page is not merged; the thread is subscribed again and the user
// is asked to load once more. A page that arrives in time goes to the sync as a full state.
// GUI thread only; `loadingChanged` follows loading().

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class ConversationSync;
class Relay;

class OlderPages : public QObject
{
    Q_OBJECT

public:
    using Notify = std::function<void(const QString &notice)>;

    // `sync` (the owner) and `relay` must outlive this object; `notify` shows a failure.
    OlderPages(ConversationSync &sync, Relay *relay, Notify notify);

    bool loading() const { return m_loading; }
    // Asks for the page before the open thread's sync cursor, unless one is loading or the
    // open state says there is none.
    void load();
    // The selection moved on: a page still on its way is dropped.
    void end();

Q_SIGNALS:
    void loadingChanged();

private:
    QCoro::Task<> doLoad();
    void setLoading(bool loading);

    ConversationSync &m_sync;
    Relay *m_relay;
    Notify m_notify;
    bool m_loading = false;
    std::optional<QUuid> m_operation;
};
