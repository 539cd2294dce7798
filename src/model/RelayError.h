#pragma once
// The program's one error type: a complete Chinese sentence meant for the user.
// Platform failures (network, file, crypto) are carried by PlatformError with the platform's
// own text; both are shown through `describe()`, so every catch site stays the same.

#include <QString>
#include <exception>

class RelayError : public std::exception
{
public:
    explicit RelayError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    QString localizedDescription() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A platform failure passed through with the platform's own description.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    const QString &localizedDescription() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// The user-facing text of whatever was thrown (RelayError's message, a platform's text,
// or a generic sentence for anything else).
QString describe(const std::exception &error);
QString describe(std::exception_ptr error);
