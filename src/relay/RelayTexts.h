#pragma once
// The relay's own failure sentences that more than one of its parts throws, so every caller
// sees one wording for one situation.

#include <QString>

namespace relaytexts {

// A waiting request ended because its channel or its owner went away.
inline QString disconnected()
{
    return QStringLiteral("连接断开，操作结果请核对原会话；不会自动重发");
}

} // namespace relaytexts
