/*
 * Builds relay requests with one set of rules, sends them through a network manager made on first
 * use, and lets coroutines wait for the replies. Each wait is a RequestOutcome owned by the
 * waiting coroutine, with only a weak pointer kept here, so the destructor can fail the waits
 * still alive without prolonging the finished ones.
 */
#include "relay/HttpTransport.h"

#include "model/Durations.h"
#include "model/RelayError.h"
#include "relay/NoCookieJar.h"
#include "relay/RelayTexts.h"
#include "relay/RequestOutcome.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

constexpr auto requestLimit = 60s; // of silence on a transfer, not of its whole length

} // namespace

HttpTransport::HttpTransport(QObject *parent) : QObject(parent) {}

HttpTransport::~HttpTransport()
{
    // Callers awaiting a reply learn that it is gone: the network manager, a child of this
    // object, destroys the reply unfinished right after.
    const auto waits = std::exchange(m_replyWaits, {});
    for (const std::weak_ptr<RequestOutcome> &wait : waits)
        if (const std::shared_ptr<RequestOutcome> outcome = wait.lock())
            outcome->fail(std::make_exception_ptr(RelayError(relaytexts::disconnected())));
}

QNetworkAccessManager *HttpTransport::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setCookieJar(new NoCookieJar(m_network));
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->setCache(nullptr);
    }
    return m_network;
}

// Static, so a request can be built and extended before any transport is involved. get and post
// send what they are given, so a request not made here lacks these attributes and the time limit.
QNetworkRequest HttpTransport::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(durations::scaledLimit(requestLimit).count()));
    return request;
}

QNetworkReply *HttpTransport::get(const QNetworkRequest &request)
{
    return network()->get(request);
}

QNetworkReply *HttpTransport::post(const QNetworkRequest &request, const QByteArray &body)
{
    return network()->post(request, body);
}

QCoro::Task<void> HttpTransport::finished(QNetworkReply *reply)
{
    // The finished signal fires only once, so waiting on a reply that is already done would never
    // end. A reply that failed also ends the wait normally; the caller has to check its error.
    if (reply->isFinished())
        co_return;
    auto outcome = std::make_shared<RequestOutcome>();
    // The outcome is the connection's context, so the connection goes with it, and capturing the
    // raw pointer keeps the connection from holding it alive.
    QObject::connect(reply, &QNetworkReply::finished, outcome.get(),
                     [waiting = outcome.get()] { waiting->succeed({}); });
    // Drops the waits that are over, so the list does not grow with every request.
    std::erase_if(m_replyWaits, [](const std::weak_ptr<RequestOutcome> &wait) { return wait.expired(); });
    m_replyWaits.push_back(outcome);
    const QPointer<QNetworkReply> held(reply);
    co_await RequestOutcome::result(outcome);
    // The reply may have been deleted between its signal and this resumption. Only locals are used
    // after the await, because the transport itself may be gone.
    if (!held)
        throw RelayError(relaytexts::disconnected());
}
