#include "store/NoticeKind.h"

NoticeKind noticeKindOf(const QString &text)
{
    if (text.contains(QStringLiteral("设备连接已断开")))
        return NoticeKind::DeviceDisconnected;
    if (text.startsWith(QStringLiteral("桌面响应超时")))
        return NoticeKind::DesktopTimeout;
    if (text.startsWith(QStringLiteral("已恢复，但桌面暂未打开")))
        return NoticeKind::RestoredNotOpened;
    return NoticeKind::Other;
}
