#pragma once
// The outcome of one request, shared by everyone waiting for it: settled once, with a value or
// an error, and never again. Waiters resume from the event loop (QCoro connects queued), never
// inside the code that settles the outcome, so settling is safe from any relay code path.

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <exception>
#include <memory>

class RequestOutcome : public QObject
{
    Q_OBJECT

public:
    bool settled() const { return m_settled; }
    void succeed(QJsonObject result);
    void fail(std::exception_ptr failure);

    // Waits until `outcome` is settled, then gives its value or rethrows its error.
    static QCoro::Task<QJsonObject> result(std::shared_ptr<RequestOutcome> outcome);

Q_SIGNALS:
    void done();

private:
    bool m_settled = false;
    QJsonObject m_value;
    std::exception_ptr m_error;
};
