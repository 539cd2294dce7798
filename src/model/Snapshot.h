#pragma once
// The immutable state of one conversation at one revision: the relay's conversation-state
// object, the transcript items and display blocks derived from it once, and an estimate of its
// memory footprint for the snapshot cache. Each message text and image is held once, by its
// item; state() gives the relay's object back whole. Every constructed snapshot has a fresh
// changeID.

#include "model/ChatItem.h"
#include "model/ThreadStatus.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QUuid>
#include <memory>

struct Snapshot
{
    // One turn with what was derived from it. The snapshots of one thread share these, so a
    // revision that replaces a few turns derives only those and carries the rest over.
    struct Turn
    {
        QString id;
        QJsonObject object; // the turn without the texts and images its items hold
        QList<ChatItem> items;
        qint64 cost = 0; // estimatedCost of the turn object plus derivedCost of its items
    };
    struct TurnIndex
    {
        QList<Turn> turns;
        // Every element of "turns" is an object with a non-empty id, and no id repeats (a
        // missing or non-list "turns" counts as no turns, which is consistent too).
        bool identified = true;
    };

    QUuid changeID;
    // The state with its turns as the turns' `object`s: every key but the item texts and images.
    QJsonObject raw;
    QList<ChatItem> items;
    QList<TranscriptBlock> blocks;
    qint64 memoryCost = 0;
    std::shared_ptr<const TurnIndex> turnIndex;

    explicit Snapshot(QJsonObject raw = {});
    // The snapshot of `state` with its "turns" set to the objects of `turns`, in order. Turns
    // must carry non-empty, distinct ids; their items and costs are taken as they are. The
    // blocks of the leading turns that `previous` holds unchanged (the same item lists) are
    // `previous`'s own, sharing their item lists, so a reader can tell them unchanged at once.
    static Snapshot fromTurns(QJsonObject state, QList<Turn> turns, const Snapshot *previous = nullptr);
    // Derives one turn standing at `position` of its list.
    static Turn derive(const QJsonObject &turn, qsizetype position);
    // The turn's object as the relay sent it, with its items' texts and images.
    static QJsonObject fullTurn(const Turn &turn);

    // The relay's state object, equal to the one this snapshot was built from.
    QJsonObject state() const;

    bool firstTurn() const;
    ThreadStatus status() const { return threadStatusOf(raw); }
    // Whether the running turn can be interrupted.
    bool canStop() const;
    // Whether a message may be sent to this thread now.
    bool canSend() const;

    // Approximate heap bytes held by a parsed JSON value, walking the whole tree once.
    static qint64 estimatedCost(const QJsonValue &value);
    // Approximate heap bytes held by items: their texts, images and questions, and the item
    // records, which the turn, the item list and the block list each keep.
    static qint64 derivedCost(const QList<ChatItem> &items);
};
