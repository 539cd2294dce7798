/*
 * Produces preview test input in two forms: generators that return bytes in memory, and functions
 * that put a file in a given folder and return its path. Markdown, C++ and JSON are built from
 * numbered records by repeatedUpTo, which stops before the byte budget is passed, while log cuts
 * at the exact length and then repairs the end. pngClaiming patches the output of png with the CRC
 * and big-endian helpers. saveLightAndDark and usePdfPlugin change state beyond their arguments:
 * the application's theme and the engine PdfPreview uses.
 */
#include "PreviewFixtures.h"

#include "conversation/preview/views/PdfEngineLoader.h"
#include "conversation/preview/views/PdfPreview.h"
#include "support/ImageBytes.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QWidget>
#include <functional>

namespace PreviewFixtures {

namespace {
// The CRC-32 that PNG chunks carry, computed bit by bit from the low end, starting at all ones and
// complemented at the end.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four existing bytes, highest first: 258 becomes 00 00 01 02. The array must already
// reach at + 4.
void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}
} // namespace

QString write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // A short write counts as a failure too, so a returned path stands for the full content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString pdf(const QString &folder, const QString &name, int pages)
{
    const QString path = QDir(folder).filePath(name);
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // Fixes the unit of the rectangles below at 1/96 inch; the last line of text ends at 150 + 11
    // * 30 + 28 = 508, well within an A4 page.
    writer.setResolution(96);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The painter already starts on a first page, so a new one is needed only from the second
        // on.
        if (page > 0)
            writer.newPage();
        QFont heading = painter.font();
        heading.setPointSize(20);
        heading.setBold(true);
        painter.setFont(heading);
        painter.drawText(QRect(60, 60, 600, 60), QStringLiteral("第 %1 页 · 发布检查清单").arg(page + 1));
        QFont body = heading;
        body.setPointSize(11);
        body.setBold(false);
        painter.setFont(body);
        for (int line = 0; line < 12; ++line)
            painter.drawText(
                QRect(60, 150 + line * 30, 620, 28),
                QStringLiteral("%1. 同步模块的回归测试已通过，等待发布说明确认。").arg(line + 1));
    }
    // Ending the painter completes the PDF, so the file can be read once the path is returned.
    painter.end();
    return path;
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(0x2f, 0x6f, 0xd7));
    gradient.setColorAt(1, QColor(0xf0, 0xa0, 0x30));
    painter.fillRect(image.rect(), gradient);
    // The painter must let go of the image before it is encoded.
    painter.end();
    return imageBytes::encoded(image);
}

QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = png(1, 1);
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height; the CRC covers the
    // type and the 13 data bytes.
    putBigEndian(bytes, 16, width);
    putBigEndian(bytes, 20, height);
    // Must follow both size patches, since the checksum covers them: 17 bytes from offset 12 end
    // at 28, and the CRC is stored at 29. The pixel data still belongs to a 1 × 1 image.
    putBigEndian(bytes, 29, crc32(bytes.mid(12, 17)));
    return bytes;
}

QString sparse(const QString &folder, const QString &name, qint64 size)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // Resizing sets the length without writing content, so a huge size stays cheap where the file
    // system supports sparse files.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return QString();
    return path;
}

QByteArray log(qsizetype bytes)
{
    QByteArray text;
    // The loop overshoots by up to one line; the spare 200 bytes hold it without another
    // allocation.
    text.reserve(bytes + 200);
    for (int line = 0; text.size() < bytes; ++line)
        text += QStringLiteral("2026-12-12 19:%1:%2 INFO  同步线程 #%3 收到增量，合并 %4 条记录 <b>ok</b>\n")
                    .arg((line / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(line % 60, 2, 10, QLatin1Char('0'))
                    .arg(line % 7)
                    .arg(line % 113)
                    .toUtf8();
    text.truncate(bytes);
    // Never end inside a multi-byte character.
    while (!text.isEmpty() && (quint8(text.back()) & 0xc0) == 0x80)
        text.chop(1);
    // The loop above stops at a lead byte, which goes as well. A complete last character is also
    // dropped: a cut right after the three bytes of 同 removes all three.
    if (!text.isEmpty() && quint8(text.back()) >= 0xc0)
        text.chop(1);
    // Dots replace the dropped bytes, which brings the text back to the exact length asked for.
    text.append(QByteArray(bytes - text.size(), '.'));
    return text;
}

namespace {
// Whole pieces, repeated while they fit: the result ends between two of them.
QByteArray repeatedUpTo(qsizetype bytes, const std::function<QByteArray(int)> &piece)
{
    QByteArray text;
    text.reserve(bytes);
    // Each piece gets its index so that records differ. A piece must not be empty, or the loop
    // would not end; if the first one is already too long, the result is empty.
    for (int n = 0;; ++n) {
        const QByteArray next = piece(n);
        if (text.size() + next.size() > bytes)
            break;
        text += next;
    }
    return text;
}
} // namespace

QByteArray markdown(qsizetype bytes)
{
    // The first arg fills both %1 places, so a section's heading and its link carry the same
    // number, counted from 1.
    return repeatedUpTo(bytes, [](int n) {
        return QStringLiteral(
                   "## 第 %1 节：同步线程的重连\n\n"
                   "我检查了 `src/relay/Relay.cpp` 的重连逻辑，问题出在**心跳超时**之后没有清理挂起的请求。"
                   "The fix keeps the public API unchanged and drops the *extra* allocation per call; see "
                   "[设计说明](./docs/design-%1.md).\n\n"
                   "- 把超时处理提取到 `PendingTable::expire()`\n- 补充了断线重连的测试\n\n"
                   "> 注意：这个改动会影响公开接口，调用方需要同步更新。\n\n"
                   "| 文件 | 改动 | 说明 |\n|---|---|---|\n| Relay.cpp | +%2 −17 | 心跳与挂起表 |\n\n"
                   "```cpp\nvoid PendingTable::expire(QDateTime now)\n{\n    for (auto it = "
                   "m_pending.begin(); "
                   "it != m_pending.end();)\n        it = it->deadline < now ? m_pending.erase(it) : "
                   "std::next(it);\n}\n```\n\n")
            .arg(n + 1)
            .arg(n % 97)
            .toUtf8();
    });
}

QByteArray cppSource(qsizetype bytes)
{
    // The index becomes part of the class name, PendingTable0, PendingTable1 and so on, so no
    // definition repeats.
    return repeatedUpTo(bytes, [](int n) {
        return QStringLiteral("// 第 %1 个挂起表：超时之后清理所有等待中的请求\n"
                              "void PendingTable%1::expire(QDateTime now)\n{\n"
                              "    for (auto it = m_pending.begin(); it != m_pending.end();)\n"
                              "        it = it->deadline < now ? m_pending.erase(it) : std::next(it); // %2\n"
                              "}\n\n")
            .arg(n)
            .arg(n % 113)
            .toUtf8();
    });
}

QByteArray oneLineJson(qsizetype bytes)
{
    // Two bytes are held back for the brackets added at the end.
    QByteArray text = repeatedUpTo(bytes - 2, [](int n) {
        return QStringLiteral(
                   "{\"id\":%1,\"状态\":\"已同步\",\"path\":\"src/relay/Relay%1.cpp\",\"delta\":%2},")
            .arg(n)
            .arg(n % 113)
            .toUtf8();
    });
    // Each record ends in a comma, and one before the closing bracket would make the JSON invalid.
    // With no record at all the result is [].
    if (text.endsWith(','))
        text.chop(1);
    return '[' + text + ']';
}

bool saveLightAndDark(QWidget *widget, const QString &name)
{
    bool ok = true;
    for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
        Theme::apply(*qApp, scheme);
        // Lets events queued by the theme change run before the widget is grabbed.
        QCoreApplication::processEvents();
        const QString suffix =
            scheme == Theme::Scheme::Light ? QStringLiteral("-light") : QStringLiteral("-dark");
        // save stands left of && so that the dark image is still written when the light one
        // failed.
        ok = widget->grab().save(QStringLiteral("/tmp/") + name + suffix + QStringLiteral(".png")) && ok;
    }
    Theme::apply(*qApp, Theme::Scheme::Light);
    return ok;
}

QString pdfPlugin()
{
    return QStringLiteral(ORVANE_PDFPREVIEW_PLUGIN);
}

void usePdfPlugin()
{
    // The plugin lookup sits inside the lambda, so it happens when the function is called.
    PdfPreview::setEngine([] { return PdfEngineLoader::engine({pdfPlugin()}); });
}

} // namespace PreviewFixtures
