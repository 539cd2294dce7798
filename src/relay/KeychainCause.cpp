#include "relay/KeychainCause.h"

#include <qt6keychain/keychain.h>

namespace keychain {

QString cause(int qtkeychainError, const QString &errorText)
{
    const auto error = QKeychain::Error(qtkeychainError);
    // The bus has no Secret Service at all (nothing running and nothing it can start).
    const bool noService = error == QKeychain::NoBackendAvailable ||
                           (errorText.contains(QLatin1String("org.freedesktop.secrets")) &&
                            (errorText.contains(QLatin1String("not provided by any")) ||
                             errorText.contains(QLatin1String("ServiceUnknown")) ||
                             errorText.contains(QLatin1String("NameHasNoOwner"))));
    if (noService)
        return QStringLiteral("系统中没有运行钥匙串服务，请安装并启动 gnome-keyring 等 Secret Service 程序");
    // The login collection is locked (or missing) and the unlock prompt was refused or could not
    // be shown.
    const bool locked = error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser ||
                        errorText.contains(QLatin1String("/org/freedesktop/secrets/collection/")) ||
                        errorText.contains(QLatin1String("IsLocked"), Qt::CaseInsensitive);
    if (locked)
        return QStringLiteral("钥匙串已锁定，解锁请求被拒绝，请先解锁登录钥匙串");
    // The service is there but gave no answer within the bus's limit (a keyring stuck on a
    // prompt nobody sees, or hung): libsecret reports GLib's time-out, QtDBus its NoReply.
    const bool stalled = errorText.contains(QLatin1String("Timeout was reached")) ||
                         errorText.contains(QLatin1String("NoReply")) ||
                         errorText.contains(QLatin1String("Did not receive a reply")) ||
                         errorText.contains(QLatin1String("timed out"), Qt::CaseInsensitive);
    if (stalled)
        return QStringLiteral("钥匙串服务没有响应，请确认钥匙串已解锁后重试");
    return {};
}

} // namespace keychain
