#include "access/OpenSsl.h"

#include "model/RelayError.h"

#include <QString>
#include <dlfcn.h>
#include <optional>

namespace openssl {

namespace {

// The library this program was built against: its major version names its ABI (libcrypto.so.3).
#define ORVANE_OPENSSL_TEXT(value) #value
#define ORVANE_OPENSSL_SONAME(major) "libcrypto.so." ORVANE_OPENSSL_TEXT(major)
constexpr char soname[] = ORVANE_OPENSSL_SONAME(OPENSSL_VERSION_MAJOR);

QString dlError()
{
    const char *text = dlerror();
    return QString::fromLocal8Bit(text ? text : "");
}

} // namespace

std::optional<Functions> open(const char *file, QString *why)
{
    // Never closed once every function is found: the functions and what they allocate live as
    // long as the process.
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = dlError();
        return std::nullopt;
    }
    Functions functions;
#define ORVANE_OPENSSL_FIND(name)                                                                            \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handle, #name));                       \
    if (!functions.name) {                                                                                   \
        *why = dlError();                                                                                    \
        dlclose(handle);                                                                                     \
        return std::nullopt;                                                                                 \
    }
    ORVANE_OPENSSL_FUNCTIONS(ORVANE_OPENSSL_FIND)
#undef ORVANE_OPENSSL_FIND
    return functions;
}

const Functions &library()
{
    static QString why;
    static const std::optional<Functions> functions = open(soname, &why);
    if (!functions)
        throw PlatformError(QStringLiteral("加密运算失败：无法加载 OpenSSL（%1）").arg(why));
    return *functions;
}

} // namespace openssl
