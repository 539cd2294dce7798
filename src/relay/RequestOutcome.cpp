#include "relay/RequestOutcome.h"

#include <QCoroSignal>

void RequestOutcome::succeed(QJsonObject result)
{
    if (m_settled)
        return;
    m_settled = true;
    m_value = std::move(result);
    Q_EMIT done();
}

void RequestOutcome::fail(std::exception_ptr failure)
{
    if (m_settled)
        return;
    m_settled = true;
    m_error = std::move(failure);
    Q_EMIT done();
}

QCoro::Task<QJsonObject> RequestOutcome::result(std::shared_ptr<RequestOutcome> outcome)
{
    if (!outcome->m_settled)
        co_await qCoro(outcome.get(), &RequestOutcome::done);
    if (outcome->m_error)
        std::rethrow_exception(outcome->m_error);
    // A copy: QCoro's co_return moves from a non-const lvalue, and other waiters still read it.
    const QJsonObject value = outcome->m_value;
    co_return value;
}
