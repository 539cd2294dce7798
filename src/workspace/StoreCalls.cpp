#include "workspace/StoreCalls.h"

#include "store/Store.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace storecalls {

namespace {
// Shown when the service answered the binding request without a code: a sheet with an empty
// code would look like success while nothing can be bound.
const QString missingCode = QStringLiteral("绑定码获取失败，请稍后重试");

QCoro::Task<> fetchCode(QPointer<Store> store, std::function<void(QString code)> done)
{
    const std::optional<QString> code = co_await store->pair();
    if (!store || !code)
        co_return; // a failure is already in the notice
    if (code->isEmpty()) {
        store->setNotice(missingCode);
        co_return;
    }
    done(*code);
}
} // namespace

bool managementAllowed(const Store &store, const Conversation &row, const QString &device,
                       const QString &action)
{
    return store.managementAllowed(row, device, action);
}

void runManagement(Store *store, const QString &action, const Conversation &row, const QString &device,
                   const QJsonObject &fields)
{
    store->runManagement(action, row, device, fields);
}

void lock(Store *store, const QString &device)
{
    store->lock(device);
}

void pair(Store *store, std::function<void(const QString &code)> done)
{
    fetchCode(store, std::move(done));
}

} // namespace storecalls
