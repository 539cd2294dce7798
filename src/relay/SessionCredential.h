#pragma once
// The session cookie: held in memory for the relay's requests and, when credentials persist,
// kept in one keychain item (the desktop's Secret Service, no insecure fallback). Only a value
// fit for a header line is ever restored or sent; keychain failures reach the user as one
// sentence naming the cause or the status.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class SessionCredential : public QObject
{
    Q_OBJECT

public:
    explicit SessionCredential(bool persistent, QObject *parent = nullptr);

    bool persistent() const { return m_persistent; }
    std::optional<QString> value() const { return m_cookie; }
    // The Cookie header line for the held value, or empty when none fit for a header is held.
    QByteArray header() const;
    void clear() { m_cookie.reset(); }

    // Reads the keychain item into memory; throws RelayError when there is none or it is
    // unusable. Does nothing when credentials do not persist.
    QCoro::Task<void> restore();
    // Holds `value` and, when persisting, writes it to the keychain first (throws when that
    // fails). An empty value clears the cookie at once and removes the item without waiting.
    QCoro::Task<void> store(std::optional<QString> value);
    // Removes the keychain item; a failed removal changes nothing for the caller.
    QCoro::Task<void> removeItem();
    // Clears the cookie at once, then removes the item when persisting. Never throws.
    QCoro::Task<void> forget();

    // A cookie value fit for a header line: printable ASCII without separators.
    static bool usable(const QString &value);

private:
    bool m_persistent = false;
    std::optional<QString> m_cookie;
};
