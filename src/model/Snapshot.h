#pragma once
// The immutable state of one conversation at one revision: the relay's conversation-state
// object, the transcript items and display blocks derived from it once, and an estimate of its
// memory footprint for the snapshot cache. Every constructed snapshot has a fresh changeID.

#include "model/ChatItem.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QUuid>

struct Snapshot
{
    QUuid changeID;
    QJsonObject raw;
    QList<ChatItem> items;
    QList<TranscriptBlock> blocks;
    qint64 memoryCost = 0;

    explicit Snapshot(QJsonObject raw = {});

    bool firstTurn() const;
    // Whether the running turn can be interrupted.
    bool canStop() const;
    // Whether a message may be sent to this thread now.
    bool canSend() const;

    // Approximate bytes held by a JSON value, walking the whole tree once.
    static qint64 estimatedCost(const QJsonValue &value);
};
