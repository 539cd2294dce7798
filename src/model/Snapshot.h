#pragma once
// The immutable state of one conversation at one revision: the relay's conversation-state
// object, the transcript items and display blocks derived from it once, and an estimate of its
// memory footprint for the snapshot cache (the JSON plus what was derived from it, since the
// items hold their own copies of the texts). Every constructed snapshot has a fresh changeID.

#include "model/ChatItem.h"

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
        QJsonObject object;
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
    QJsonObject raw;
    QList<ChatItem> items;
    QList<TranscriptBlock> blocks;
    qint64 memoryCost = 0;
    std::shared_ptr<const TurnIndex> turnIndex;

    explicit Snapshot(QJsonObject raw = {});
    // The snapshot of `state` with its "turns" set to the objects of `turns`, in order. Turns
    // must carry non-empty, distinct ids; their items and costs are taken as they are.
    static Snapshot fromTurns(QJsonObject state, QList<Turn> turns);
    // Derives one turn standing at `position` of its list.
    static Turn derive(const QJsonObject &turn, qsizetype position);

    bool firstTurn() const;
    // Whether the running turn can be interrupted.
    bool canStop() const;
    // Whether a message may be sent to this thread now.
    bool canSend() const;

    // Approximate bytes held by a JSON value, walking the whole tree once.
    static qint64 estimatedCost(const QJsonValue &value);
    // Approximate bytes held by items derived from JSON: a QJsonValue hands out a fresh copy of
    // each text, so the items' texts, images and questions are held a second time, and the
    // item records themselves are kept in the turn, the item list and the block list.
    static qint64 derivedCost(const QList<ChatItem> &items);
};
