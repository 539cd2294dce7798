#include "model/Base64.h"

namespace base64 {

std::optional<QByteArray> strict(QStringView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    QByteArray ascii;
    ascii.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        const bool padding =
            c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.at(i + 1) == u'=');
        if (!alphabet && !padding)
            return std::nullopt;
        ascii[i] = char(c);
    }
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace base64
