#include "workspace/StoreCalls.h"

#include "store/Store.h"

#include <QPointer>

namespace storecalls {

bool managementAllowed(const Store &store, const Conversation &row, const QString &device,
                       const QString &action)
{
    Q_UNUSED(store);
    Q_UNUSED(row);
    Q_UNUSED(device);
    Q_UNUSED(action);
    return false;
}

void runManagement(Store *store, const QString &action, const Conversation &row, const QString &device,
                   const QJsonObject &fields)
{
    Q_UNUSED(action);
    Q_UNUSED(row);
    Q_UNUSED(device);
    Q_UNUSED(fields);
    store->setNotice(QStringLiteral("该会话当前不支持此操作，或正在处理中"));
}

void lock(Store *store, const QString &device)
{
    store->lockAccess(device, false);
}

void pair(Store *store, std::function<void(const QString &code)> done)
{
    Q_UNUSED(done);
    store->setNotice(QStringLiteral("绑定码获取失败"));
}

} // namespace storecalls
