#pragma once
// The page before the open thread's sync cursor, asked for when the transcript reaches its
// top ("conversationPage"). One page at a time; a change of selection ends the load (end()),
// after which its reply is dropped. A page is cut at the revision the transcript showed when
// it was asked for: when the thread has moved on meanwhile (another revision, or a payload of
// it still being merged), the page is not merged; the thread is subscribed again and the user
// is asked to load once more. A page that arrives in time goes to the sync as a full state.
// GUI thread only; `loadingChanged` follows loading().

#include "store/Selection.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Relay;

class OlderPages : public QObject
{
    Q_OBJECT

public:
    using Notify = std::function<void(const QString &notice)>;

    // The conversation a page belongs to (the owner, ConversationSync): what is open, whether a
    // payload of a thread is still being merged, and where a page or a new subscription goes.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual QJsonObject sync() const = 0;
        virtual const Selection &selection() const = 0;
        virtual bool merging(const QString &device, const QString &thread) const = 0;
        virtual QCoro::Task<> subscribe() = 0;
        virtual void receive(const QJsonObject &payload) = 0;
    };

    // `sync` (the owner) and `relay` must outlive this object; `notify` shows a failure.
    OlderPages(Source &sync, Relay *relay, Notify notify);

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

    Source &m_sync;
    Relay *m_relay;
    Notify m_notify;
    bool m_loading = false;
    std::optional<QUuid> m_operation;
};
