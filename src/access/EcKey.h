#pragma once
// A P-256 key for one key agreement: a fresh or imported private key, or a peer's public key
// checked to be a point on the curve. Coordinates are always 32 bytes, left-padded with zeros.
// Move-only; the OpenSSL key (and with it any private scalar) is freed on destruction.

#include <QByteArray>
#include <memory>
#include <openssl/types.h>
#include <optional>

class EcKey
{
public:
    static constexpr qsizetype coordinateSize = 32;

    // A fresh random private key.
    static EcKey generate();
    // A private key from PEM text (PKCS#8 or SEC1); throws PlatformError when it is not one.
    static EcKey fromPrivatePem(const QByteArray &pem);
    // A peer's public key from its affine coordinates; nothing when they are not 32 bytes each
    // or not a point on the curve.
    static std::optional<EcKey> fromCoordinates(const QByteArray &x, const QByteArray &y);

    // The uncompressed point: 04, x, y (65 bytes).
    QByteArray publicPoint() const;
    QByteArray x() const { return publicPoint().mid(1, coordinateSize); }
    QByteArray y() const { return publicPoint().mid(1 + coordinateSize, coordinateSize); }

    // The Diffie-Hellman shared secret (the x-coordinate, 32 bytes) with a peer's public key.
    // The caller wipes it after use.
    QByteArray agree(const EcKey &peer) const;

private:
    explicit EcKey(EVP_PKEY *key);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> m_key;
};
