#pragma once
// OpenSSL's libcrypto, opened the first time a cryptographic operation runs instead of being
// linked: loading and relocating it would cost every start a few milliseconds before the first
// window, and nothing the first screen does needs it (Qt's TLS backend opens the same library
// for the first secure connection). Each entry has the type OpenSSL's own header declares for
// the function it stands for; call them as `openssl::library().EVP_CIPHER_CTX_new()`.

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <optional>

class QString;

// Every libcrypto function this program calls.
#define ORVANE_OPENSSL_FUNCTIONS(X)                                                                          \
    X(BIO_free)                                                                                              \
    X(BIO_new_mem_buf)                                                                                       \
    X(ERR_clear_error)                                                                                       \
    X(ERR_error_string_n)                                                                                    \
    X(ERR_get_error)                                                                                         \
    X(EVP_CIPHER_CTX_ctrl)                                                                                   \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CipherFinal_ex)                                                                                    \
    X(EVP_CipherInit_ex)                                                                                     \
    X(EVP_CipherUpdate)                                                                                      \
    X(EVP_DigestSign)                                                                                        \
    X(EVP_DigestSignInit)                                                                                    \
    X(EVP_DigestVerify)                                                                                      \
    X(EVP_DigestVerifyInit)                                                                                  \
    X(EVP_KDF_CTX_free)                                                                                      \
    X(EVP_KDF_CTX_new)                                                                                       \
    X(EVP_KDF_derive)                                                                                        \
    X(EVP_KDF_fetch)                                                                                         \
    X(EVP_KDF_free)                                                                                          \
    X(EVP_MD_CTX_free)                                                                                       \
    X(EVP_MD_CTX_new)                                                                                        \
    X(EVP_PKEY_CTX_free)                                                                                     \
    X(EVP_PKEY_CTX_new_from_name)                                                                            \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                            \
    X(EVP_PKEY_Q_keygen)                                                                                     \
    X(EVP_PKEY_derive)                                                                                       \
    X(EVP_PKEY_derive_init)                                                                                  \
    X(EVP_PKEY_derive_set_peer_ex)                                                                           \
    X(EVP_PKEY_free)                                                                                         \
    X(EVP_PKEY_fromdata)                                                                                     \
    X(EVP_PKEY_fromdata_init)                                                                                \
    X(EVP_PKEY_get_octet_string_param)                                                                       \
    X(EVP_PKEY_get_raw_public_key)                                                                           \
    X(EVP_PKEY_get_utf8_string_param)                                                                        \
    X(EVP_PKEY_is_a)                                                                                         \
    X(EVP_PKEY_new_raw_private_key)                                                                          \
    X(EVP_PKEY_new_raw_public_key)                                                                           \
    X(EVP_PKEY_public_check)                                                                                 \
    X(EVP_aes_256_gcm)                                                                                       \
    X(OSSL_PARAM_construct_end)                                                                              \
    X(OSSL_PARAM_construct_octet_string)                                                                     \
    X(OSSL_PARAM_construct_utf8_string)                                                                      \
    X(PEM_read_bio_PrivateKey)                                                                               \
    X(RAND_bytes)

namespace openssl {

struct Functions
{
    // The argument names the member: it cannot stand in parentheses.
    // NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ORVANE_OPENSSL_ENTRY(name) decltype(&::name) name = nullptr;
    ORVANE_OPENSSL_FUNCTIONS(ORVANE_OPENSSL_ENTRY)
#undef ORVANE_OPENSSL_ENTRY
};

// The library, opened on the first call from any thread; every later call returns the same
// table. Throws PlatformError when the library or one of its functions cannot be found.
const Functions &library();

// Opens the library file `file` and finds every function in it; nothing, with the loader's
// reason in `why`, when the file or one of the functions is missing.
std::optional<Functions> open(const char *file, QString *why);

} // namespace openssl

// Short for openssl::library(), for code that calls it on every line.
inline const openssl::Functions &ssl()
{
    return openssl::library();
}
