#pragma once
// What a user on Linux can act on when the keychain (the desktop's Secret Service) refuses:
// qtkeychain reports a missing service, a locked collection whose unlock prompt was refused or
// could not show, and a service that never answered only through the D-Bus error text, so it is
// read from there.

#include <QString>

namespace keychain {

// The cause to show in place of the numeric status, or an empty string when the failure is none
// of the known causes (the caller then says so in words, with the number).
QString cause(int qtkeychainError, const QString &errorText);

} // namespace keychain
