/*
 * Sorts notice texts into kinds by their wording, and tells which kinds concern a single
 * conversation.
 */
#include "store/NoticeKind.h"

#include "relay/RelayTexts.h"

NoticeKind noticeKindOf(const QString &text)
{
    // The first match wins, so a text that contains this phrase gets this kind even if it begins
    // like one of those below.
    if (text.contains(QStringLiteral("设备连接已断开")))
        return NoticeKind::DeviceDisconnected;
    if (text.startsWith(QStringLiteral("桌面响应超时")))
        return NoticeKind::DesktopTimeout;
    if (text.startsWith(QStringLiteral("已恢复，但桌面暂未打开")))
        return NoticeKind::RestoredNotOpened;
    if (text == relaytexts::disconnected())
        return NoticeKind::ChannelDropped;
    return NoticeKind::Other;
}

bool belongsToConversation(NoticeKind kind)
{
    // Without a default label the compiler can warn when a new kind is not listed here.
    switch (kind) {
    case NoticeKind::AnswerAwaitingDesktop:
    case NoticeKind::AnswerConfirmed:
    case NoticeKind::StopRequested:
    case NoticeKind::MessageAccepted:
    case NoticeKind::SettingsSynced:
    case NoticeKind::ConnectionRestored:
        return true;
    case NoticeKind::Other:
    case NoticeKind::DeviceDisconnected:
    case NoticeKind::DesktopTimeout:
    case NoticeKind::RestoredNotOpened:
    case NoticeKind::OperationDone:
    case NoticeKind::DraftNotSaved:
    case NoticeKind::ChannelDropped:
        return false;
    }
    return false;
}
