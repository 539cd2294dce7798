#pragma once
// What the application does once at start: the offline preview ("--demo" anywhere in the
// arguments), a sign-in with one JSON line {"name", "password"} from standard input
// (ORVANE_NATIVE_LOGIN_STDIN exactly "1"), or restoring the saved session. The line is read on a
// thread of its own and awaited, at most once: the window keeps painting while none has
// arrived, and an input that never ends a line never blocks anything (the read gives up past
// a size limit; a reader still waiting at exit does not hold the process).
// A missing line, a line that is not a JSON object: nothing happens, and no restore either.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QStringList>
#include <optional>

class Store;

namespace LaunchChoice {

enum class Branch { Demo, StandardInput, Restore };

// `environmentValue`: the variable's value, or nullopt when it is not set.
Branch choose(const QStringList &arguments, const std::optional<QByteArray> &environmentValue);

// The name and password of a standard-input line, or nullopt when the line is not a JSON object.
struct Credentials
{
    QString name;
    QString password;
};
std::optional<Credentials> parseLine(const QByteArray &line);

// Reads one line from `fd` on a detached thread: the line without its end ("\n" or "\r\n"),
// or nullopt at end of input before any byte, on a read error, or when no line end comes within
// `maximumBytes`. A final line without line end counts as a line.
QFuture<std::optional<QByteArray>> readLine(int fd, qsizetype maximumBytes = 64 * 1024);

// Runs the choice for `store` once: the process arguments and environment, standard input.
// Finished is emitted when the branch has done its part (the login or restore started, the
// line ignored, or the demo shown).
class Launcher : public QObject
{
    Q_OBJECT

public:
    Launcher(Store *store, QStringList arguments, std::optional<QByteArray> environmentValue, int inputFd = 0,
             QObject *parent = nullptr);

    // From the running process: QCoreApplication::arguments(), ORVANE_NATIVE_LOGIN_STDIN, fd 0.
    static Launcher *forProcess(Store *store, QObject *parent = nullptr);

    Branch branch() const { return m_branch; }
    void start(); // once; later calls do nothing
    bool started() const { return m_started; }

Q_SIGNALS:
    void finished();

private:
    Store *m_store;
    QStringList m_arguments;
    std::optional<QByteArray> m_environmentValue;
    int m_inputFd;
    Branch m_branch;
    bool m_started = false;
};

} // namespace LaunchChoice
