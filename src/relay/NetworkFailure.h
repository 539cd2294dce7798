#pragma once
// What a request that got no answer from the service says to the user: the cause in words (no
// network, the service refused or closed the connection, it did not answer in time, the secure
// connection failed) instead of the network stack's generic text. A transfer that stays silent
// past its limit is aborted by the network manager and reported as cancelled, though nobody
// cancelled it: here it reads as the service not answering.

#include <QNetworkReply>
#include <QString>

namespace networkfailure {

// The sentence for `error`; `platformText` (the reply's own description) for a failure none of
// the known causes covers.
QString describe(QNetworkReply::NetworkError error, const QString &platformText);

} // namespace networkfailure
