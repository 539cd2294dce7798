#pragma once
// Strict standard Base64 (RFC 4648 alphabet, "=" padding required, no whitespace or line
// breaks), for data that must be exactly what its sender wrote. Qt's own decoder also accepts
// missing and stray padding, so its result alone cannot tell a canonical text from a damaged one.

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace base64 {

// The bytes `text` encodes, or nothing when it is not canonical standard Base64 with padding
// (the bits of the last character beyond the last byte are zero, so each byte string has one
// text). The empty text decodes to no bytes.
std::optional<QByteArray> strict(QStringView text);

} // namespace base64
