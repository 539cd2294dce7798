#pragma once
// The relay's one network manager and the rules every HTTP request of the relay follows: no
// redirect is followed, no stored cookie is sent or kept, no cache is read or written, and an
// idle transfer ends after a limit. Every wait for a reply ends: when the transport is destroyed
// first (its manager takes the reply down unfinished), the waiter gets the disconnect error.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;
class RequestOutcome;

class HttpTransport : public QObject
{
    Q_OBJECT

public:
    explicit HttpTransport(QObject *parent = nullptr);
    // Fails every outstanding wait with the disconnect error; waiters resume from the event loop.
    ~HttpTransport() override;

    // A request for `url` with the rules above.
    static QNetworkRequest request(const QUrl &url);
    QNetworkReply *get(const QNetworkRequest &request);
    QNetworkReply *post(const QNetworkRequest &request, const QByteArray &body);

    // Ends when `reply` finished. When the transport is destroyed first, it throws RelayError
    // with the disconnect text instead, from the event loop after the transport is gone: the
    // caller must not touch its owner afterwards before re-checking its guard.
    QCoro::Task<void> finished(QNetworkReply *reply);

private:
    QNetworkAccessManager *network();

    QNetworkAccessManager *m_network = nullptr; // made on first use
    std::vector<std::weak_ptr<RequestOutcome>> m_replyWaits;
};
