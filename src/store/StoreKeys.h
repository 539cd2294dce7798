#pragma once
// The text keys the store files its per-thread state under: the draft key (device, agent,
// thread or "new") and the conversation key (device and thread). Pure functions; a missing
// part always reads as the empty text, so every selection has exactly one key.

#include "model/Agent.h"

#include <QJsonObject>
#include <QString>
#include <optional>

class StoreKeys
{
public:
    // device "|" the agent's wire name "|" ("new" while creating, else the thread, else "").
    static QString draftKey(const std::optional<QString> &device, Agent agent,
                            const std::optional<QString> &thread, bool creating);
    // device "|" thread.
    static QString conversationKey(const std::optional<QString> &device,
                                   const std::optional<QString> &thread);
    // The first non-empty piece of a conversation key split at "|", or "".
    static QString devicePart(const QString &conversationKey);
    // True when the key starts with the device id followed by "|".
    static bool belongsTo(const QString &conversationKey, const QString &device);
    // The fields of a "subscribe" command for `thread` of `device`. Built outside the
    // coroutines: brace-initialised lists inside a coroutine body trip GCC 12.
    static QJsonObject subscribeFields(const QString &device, const QString &thread);
};
