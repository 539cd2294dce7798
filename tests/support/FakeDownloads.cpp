/*
 * Builds a client list and installer bytes and registers them on a FakeService as plain HTTP
 * files. The builders don't touch the service, so a test can alter their result before serving it.
 */
#include "support/FakeDownloads.h"

#include "support/FakeService.h"

#include <QJsonDocument>

namespace FakeDownloads {

QJsonObject item(const QString &path, const QString &title, const QString &detail)
{
    QJsonObject object{{"path", path}};
    // Null, not empty, leaves the key out: QString() gives an item without "title", while a
    // non-null empty string is written as "".
    if (!title.isNull())
        object.insert("title", title);
    if (!detail.isNull())
        object.insert("detail", detail);
    return object;
}

// The rows to drop sit between rows to keep, so a reader that stops at the first bad one loses the
// invitation at the end.
QJsonArray standardItems()
{
    return {
        item(macInstaller, QStringLiteral("岚驿连接器 · macOS"),
             QStringLiteral("适用于 macOS 13 及以上（Apple 芯片与 "
                            "Intel），安装后在菜单栏保持电脑在线，供聊天客户端连接。")),
        item(QStringLiteral("/updates/orvaneai/../api/me"), QStringLiteral("越界的路径")),
        item(windowsInstaller, QStringLiteral("岚驿连接器 · Windows"),
             QStringLiteral("适用于 Windows 10 / 11（64 位），开机自动启动。")),
        item(QStringLiteral("/downloads/other.zip"), QStringLiteral("站外文件")),
        item(QStringLiteral("/updates/orvaneai/ios/untitled.ipa"), QString()),
        item(invitation, QStringLiteral("岚驿 AI · iPhone 测试版"),
             QStringLiteral("通过 TestFlight 安装测试版本。")),
    };
}

QByteArray standardList()
{
    return QJsonDocument(QJsonObject{{"items", standardItems()}, {"revision", 3}}).toJson();
}

void serveList(FakeService &service, const QByteArray &list)
{
    service.serve(QStringLiteral("/clients.json"),
                  FakeService::HttpReply::bytes(list, 200, "application/json"));
}

void servePackage(FakeService &service, const QString &path, const QByteArray &bytes)
{
    service.serve(path, FakeService::HttpReply::bytes(bytes));
}

QByteArray packageBytes(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The remainder is 0 to 60 and the pattern repeats every 61 bytes. With seed 'o' (111) the
    // offsets run 0, 31, 1, so the first and third bytes are 'o' and 'p'.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 31) % 61);
    return bytes;
}

} // namespace FakeDownloads
