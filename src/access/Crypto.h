#pragma once
// The few cryptographic primitives the PIN envelope and the sealed drafts are built from,
// over OpenSSL 3: random bytes, SHA-256, HKDF-SHA256, AES-256-GCM and the Base64url text form.
// Failures of the library are thrown as PlatformError with OpenSSL's own text.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace crypto {

inline constexpr qsizetype keySize = 32;   // AES-256
inline constexpr qsizetype nonceSize = 12; // AES-GCM nonce
inline constexpr qsizetype tagSize = 16;   // AES-GCM tag

QByteArray randomBytes(qsizetype count);

// SHA-256 as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);

QByteArray hkdfSha256(QByteArrayView secret, QByteArrayView salt, QByteArrayView info, qsizetype length);

// AES-256-GCM: the ciphertext followed by the 16-byte tag.
QByteArray gcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad);
// The plaintext, or nothing when the tag does not verify (wrong key, data or associated data).
std::optional<QByteArray> gcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                  QByteArrayView aad);

// Base64url without "=" fill.
QByteArray base64UrlEncode(QByteArrayView bytes);
// Base64url or standard Base64, with or without "=" fill; nothing for a character outside the
// alphabet.
std::optional<QByteArray> base64UrlDecode(const QString &text);

// Overwrites the bytes of a secret held alone by `bytes` (a shared copy is left to its holder).
void wipe(QByteArray &bytes);

// Wipes a secret when it goes out of scope, on every way out.
class SecretScope
{
public:
    explicit SecretScope(QByteArray &bytes) : m_bytes(bytes) {}
    ~SecretScope() { wipe(m_bytes); }
    SecretScope(const SecretScope &) = delete;
    SecretScope &operator=(const SecretScope &) = delete;

private:
    QByteArray &m_bytes;
};

// The text of the last OpenSSL error (or a generic one), and clears the error queue.
QString lastError();

} // namespace crypto
