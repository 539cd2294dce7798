/*
 * Picks the text to show for a caught exception by its dynamic type.
 */
#include "model/RelayError.h"

QString describe(const std::exception &error)
{
    if (auto relay = dynamic_cast<const RelayError *>(&error))
        return relay->message();
    if (auto platform = dynamic_cast<const PlatformError *>(&error))
        return platform->localizedDescription();
    return QString::fromUtf8(error.what());
}

QString describe(std::exception_ptr error)
{
    try {
        // A null pointer ends in the generic sentence, as does a thrown object not derived from
        // std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
    }
    return QStringLiteral("发生未知错误");
}
