#include "relay/SessionCredential.h"

#include "model/RelayError.h"
#include "relay/KeychainCause.h"

#include <QCoroSignal>
#include <QPointer>
#include <QStringDecoder>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

const QString keychainService = QStringLiteral("top.plevo.orvane.macos");
const QString keychainAccount = QStringLiteral("session");

// Keychain outcomes as fixed numbers, in the style of the platform codes users may report.
int keychainStatus(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return 0;
    case QKeychain::EntryNotFound:
        return -25300;
    case QKeychain::CouldNotDeleteEntry:
        return -25244;
    case QKeychain::AccessDeniedByUser:
        return -128;
    case QKeychain::AccessDenied:
        return -25293;
    case QKeychain::NoBackendAvailable:
        return -25291;
    case QKeychain::NotImplemented:
        return -4;
    case QKeychain::OtherError:
        break;
    }
    return -26276;
}

// What stands in the parentheses of a keychain failure: the cause when it is one a user can act
// on, else a sentence carrying the status number (for a report), never the number alone.
QString keychainFailure(QKeychain::Error error, const QString &text)
{
    const QString cause = keychain::cause(int(error), text);
    return cause.isEmpty() ? QStringLiteral("钥匙串未能完成请求，状态码 %1").arg(keychainStatus(error))
                           : cause;
}

// A job deleted from the event loop, so its own signal handling has ended first.
template <typename Job> auto keychainJob()
{
    auto job = std::unique_ptr<Job, void (*)(QObject *)>(new Job(keychainService),
                                                         [](QObject *o) { o->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(keychainAccount);
    return job;
}

} // namespace

SessionCredential::SessionCredential(bool persistent, QObject *parent)
    : QObject(parent), m_persistent(persistent)
{
}

bool SessionCredential::usable(const QString &value)
{
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || c == QLatin1Char(';') || c == QLatin1Char(',') ||
            c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

QByteArray SessionCredential::header() const
{
    if (!m_cookie || !usable(*m_cookie))
        return {};
    return "session=" + m_cookie->toUtf8();
}

QCoro::Task<void> SessionCredential::restore()
{
    if (!m_persistent)
        co_return;
    auto job = keychainJob<QKeychain::ReadPasswordJob>();
    QPointer<SessionCredential> self(this);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (!self)
        co_return;
    if (job->error() == QKeychain::EntryNotFound)
        throw RelayError(QStringLiteral("请登录岚驿 AI 账号"));
    const auto unusable = [](const QString &status) {
        return RelayError(QStringLiteral("暂时无法恢复登录，请使用已保存的账号重新登录（%1）").arg(status));
    };
    if (job->error() != QKeychain::NoError)
        throw unusable(keychainFailure(job->error(), job->errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString value = utf8.decode(job->binaryData());
    if (utf8.hasError() || !usable(value))
        throw unusable(QStringLiteral("保存的登录信息无法读取"));
    m_cookie = value;
}

QCoro::Task<void> SessionCredential::store(std::optional<QString> value)
{
    const bool empty = !value || value->isEmpty();
    if (!m_persistent) {
        m_cookie = empty ? std::nullopt : value;
        co_return;
    }
    if (empty) {
        // The deletion's result is ignored, so nothing waits for it: a keyring that prompts or
        // stalls must not hold the caller (a logout clears the cookie this way).
        m_cookie.reset();
        removeItem();
        co_return;
    }
    auto job = keychainJob<QKeychain::WritePasswordJob>();
    job->setBinaryData(value->toUtf8());
    QPointer<SessionCredential> self(this);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (job->error() != QKeychain::NoError)
        throw RelayError(QStringLiteral("无法在钥匙串保存登录状态（%1）")
                             .arg(keychainFailure(job->error(), job->errorString())));
    if (self)
        m_cookie = value;
}

QCoro::Task<void> SessionCredential::removeItem()
{
    auto job = keychainJob<QKeychain::DeletePasswordJob>();
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished); // a failed deletion changes nothing for the caller
}

QCoro::Task<void> SessionCredential::forget()
{
    m_cookie.reset();
    if (!m_persistent)
        co_return;
    try {
        co_await removeItem();
    } catch (...) {
        // a keychain that cannot delete leaves an item the next restore reports as unusable
    }
}
