/*
 * Sorts Qt's network error codes into five sentences the user can act on. The relay's callers come
 * here only when a reply carries no HTTP status, so an answer such as 404 or 500 is worded
 * elsewhere.
 */
#include "relay/NetworkFailure.h"

namespace networkfailure {

QString describe(QNetworkReply::NetworkError error, const QString &platformText)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError: // the network is unreachable
        return QStringLiteral("网络不可用，请检查网络连接后重试");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("无法连接服务器，服务暂时不可用，请稍后重试");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer's idle limit ran out
        return QStringLiteral("服务器没有响应，请检查网络或稍后重试");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("无法与服务器建立安全连接");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("无法通过代理连接服务器，请检查代理设置");
    // Codes without a sentence of their own leave the switch and give `platformText` unchanged. An
    // error code added by a newer Qt also ends here, so the function has an answer for every
    // input.
    default:
        break;
    }
    return platformText;
}

} // namespace networkfailure
