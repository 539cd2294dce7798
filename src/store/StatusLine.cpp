/*
 * Checks the inputs from the broadest obstacle to the narrowest, so a lost connection hides
 * whatever the device or thread would say.
 */
#include "store/StatusLine.h"

#include "model/Device.h"
#include "model/Json.h"
#include "model/ThreadStatus.h"

QString StatusLine::text(const Inputs &in)
{
    if (!in.connected)
        return QStringLiteral("连接断开，正在重连…");
    // Comes before the lock rule, or a device still resuming its access would ask for a PIN.
    if (in.deviceSelected && in.restoringAccess)
        return restoringAccessText;
    if (in.deviceSelected && !in.unlocked)
        return QStringLiteral("电脑已锁定，请输入 4 位 PIN");
    // `online` is false by default; without deviceListed an unlisted device would read as offline.
    if (in.deviceSelected && in.deviceListed && !in.online)
        return QStringLiteral("电脑离线");
    if (in.deviceSelected && in.deviceListed && in.role == QLatin1String("view"))
        return Device::viewOnlyTitle;
    if (in.snapshot) {
        if (json::flag(*in.snapshot, QStringLiteral("cached")))
            return QStringLiteral("缓存内容 · 正在同步");
        if (json::flag(*in.snapshot, QStringLiteral("stopping")))
            return QStringLiteral("正在停止…");
        if (threadStatusOf(*in.snapshot) == ThreadStatus::Active)
            return QStringLiteral("正在执行 · 可追加指令");
    } else if (in.threadSelected) {
        return QStringLiteral("正在同步会话…");
    }
    return connectedText;
}
