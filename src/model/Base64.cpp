#include "model/Base64.h"

namespace base64 {

namespace {
// The six bits an alphabet character stands for.
int sextet(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : 63;
}
} // namespace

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
    // Before padding the last character carries bits beyond the last byte: 4 of them before
    // "==", 2 before "=". A canonical text leaves them zero; otherwise two texts decode alike.
    const qsizetype padding = text.endsWith(u"==") ? 2 : text.endsWith(u'=') ? 1 : 0;
    if (padding > 0) {
        const int unused = padding == 2 ? 0x0f : 0x03;
        if (sextet(text.at(text.size() - padding - 1).unicode()) & unused)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace base64
