#pragma once
// The one-line progress text of a thread-management job shown under a thread row, and which
// job record a row shows. The label reads the clock it is given, so a caller redraws it once
// a second while a job runs.

#include "model/Conversation.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace joblabel {

// The label of `record` at `nowSeconds` (seconds since 1970). Times that are not finite or lie
// outside the representable date range count as absent.
QString text(const QJsonObject &record, double nowSeconds);
// The same at the current time.
QString text(const QJsonObject &record);

// The store's job for `device`|`row.id` when it has one, else the row's own "management"
// object, else nothing.
std::optional<QJsonObject> record(const QHash<QString, QJsonObject> &jobs, const Conversation &row,
                                  const QString &device);

} // namespace joblabel
