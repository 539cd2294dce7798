#pragma once
// The store operations the workspace views start, in one place: thread management, the user's
// device lock and binding a new computer. Each returns at once; outcomes and failures reach
// the user through the store's notice.

#include "model/Conversation.h"

#include <QJsonObject>
#include <QString>
#include <functional>

class Store;

namespace storecalls {

bool managementAllowed(const Store &store, const Conversation &row, const QString &device,
                       const QString &action);
void runManagement(Store *store, const QString &action, const Conversation &row, const QString &device,
                   const QJsonObject &fields = {});
void lock(Store *store, const QString &device);
// Asks for a binding code; `done` runs with the code when one arrived. A reply without a code
// is a failure: the notice says so and `done` does not run.
void pair(Store *store, std::function<void(const QString &code)> done);

} // namespace storecalls
