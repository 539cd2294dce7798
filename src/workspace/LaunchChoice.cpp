/*
 * Picks one of three start actions when the launcher is built and carries it out on the first
 * start(). Demo and restore call the store and emit finished() before start() returns, so
 * listeners must be connected beforehand. The standard-input branch returns at once: a detached
 * thread reads the line, and a coroutine then parses it, signs in and emits finished().
 */
#include "workspace/LaunchChoice.h"

#include "model/Json.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPromise>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace LaunchChoice {

Branch choose(const QStringList &arguments, const std::optional<QByteArray> &environmentValue)
{
    // Tested first, so the preview wins even when the environment also asks for standard input.
    if (arguments.contains(QStringLiteral("--demo")))
        return Branch::Demo;
    if (environmentValue && *environmentValue == "1")
        return Branch::StandardInput;
    return Branch::Restore;
}

std::optional<Credentials> parseLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    return Credentials{json::string(object, QStringLiteral("name")),
                       json::string(object, QStringLiteral("password"))};
}

QFuture<std::optional<QByteArray>> readLine(int fd, qsizetype maximumBytes)
{
    // The future is taken before the promise moves into the thread, which from then on is its sole
    // owner.
    QPromise<std::optional<QByteArray>> promise;
    QFuture<std::optional<QByteArray>> future = promise.future();
    promise.start();
    // Detached on purpose: a terminal or pipe that never sends a line must neither block the
    // GUI thread nor make the process wait for this thread when it quits.
    std::thread([promise = std::move(promise), fd, maximumBytes]() mutable {
        QByteArray line;
        std::optional<QByteArray> result;
        char buffer[4096];
        bool ended = false;
        while (!ended) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                // End of input: a last line without line end still counts.
                if (count == 0 && !line.isEmpty())
                    result = line;
                break;
            }
            // Only the first count bytes of the buffer are valid. Bytes after the line end in this
            // chunk are already consumed from fd and are dropped.
            const qsizetype newline = QByteArrayView(buffer, count).indexOf('\n');
            line.append(buffer, newline < 0 ? count : newline);
            if (newline >= 0) {
                // Checked on the joined line, so a "\r" that arrived in an earlier chunk is
                // removed too.
                if (line.endsWith('\r'))
                    line.chop(1);
                result = line;
                ended = true;
            } else if (line.size() > maximumBytes) {
                break; // no line end within reason: not a credentials line
            }
        }
        // Failure is delivered as a result holding nullopt, so the awaiting coroutine has a value
        // to take on every way out of the loop.
        promise.addResult(result);
        promise.finish();
    }).detach();
    return future;
}

namespace {
QCoro::Task<> readAndSignIn(QPointer<Launcher> launcher, QPointer<Store> store, int fd)
{
    const std::optional<QByteArray> line = co_await readLine(fd);
    // Either object may have been destroyed during the wait, which can last as long as the
    // process.
    if (!launcher || !store)
        co_return;
    if (line) {
        if (const auto credentials = parseLine(*line))
            store->login(credentials->name, credentials->password, false, QString());
    }
    Q_EMIT launcher->finished();
}
} // namespace

// m_branch is computed from the members because the parameters have been moved from; this relies
// on it being declared after both of them.
Launcher::Launcher(Store *store, QStringList arguments, std::optional<QByteArray> environmentValue,
                   int inputFd, QObject *parent)
    : QObject(parent), m_store(store), m_arguments(std::move(arguments)),
      m_environmentValue(std::move(environmentValue)), m_inputFd(inputFd),
      m_branch(choose(m_arguments, m_environmentValue))
{
}

Launcher *Launcher::forProcess(Store *store, QObject *parent)
{
    // qgetenv alone returns an empty array for both an unset and an empty variable, so presence is
    // tested separately.
    std::optional<QByteArray> value;
    if (qEnvironmentVariableIsSet("ORVANE_NATIVE_LOGIN_STDIN"))
        value = qgetenv("ORVANE_NATIVE_LOGIN_STDIN");
    return new Launcher(store, QCoreApplication::arguments(), value, 0, parent);
}

void Launcher::start()
{
    if (m_started)
        return;
    // Set before the branch runs, so a slot on finished() that calls start() again does nothing.
    m_started = true;
    switch (m_branch) {
    case Branch::Demo:
        m_store->demo();
        Q_EMIT finished();
        return;
    case Branch::StandardInput:
        // The returned task is dropped; the coroutine carries on by itself once the line arrives.
        readAndSignIn(this, m_store, m_inputFd);
        return;
    case Branch::Restore:
        m_store->restore();
        Q_EMIT finished();
        return;
    }
}

} // namespace LaunchChoice
