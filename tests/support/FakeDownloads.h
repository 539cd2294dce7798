#pragma once
// The service's public download files on a FakeService: the client list "/clients.json" and
// installer packages under "/updates/orvaneai/". `standardList()` is a list of six entries of
// which three are kept (a macOS and a Windows installer and a beta invitation with a query)
// and three are dropped ("..", a path outside the installer folder, no title).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class FakeService;

namespace FakeDownloads {

inline const QString macInstaller = QStringLiteral("/updates/orvaneai/macos/Orvane-Connect-2.4.1.dmg");
inline const QString windowsInstaller =
    QStringLiteral("/updates/orvaneai/windows/OrvaneConnectSetup-2.4.1.exe");
inline const QString invitation = QStringLiteral("https://testflight.apple.com/join/Qx7Lm2Ab?ref=desktop");

QJsonObject item(const QString &path, const QString &title, const QString &detail = {});
QJsonArray standardItems();
QByteArray standardList();

// Serves `list` as "/clients.json".
void serveList(FakeService &service, const QByteArray &list);
// Serves the bytes of an installer at `path`.
void servePackage(FakeService &service, const QString &path, const QByteArray &bytes);
// Some recognisable installer bytes of `size` bytes.
QByteArray packageBytes(int size, char seed = 'o');

} // namespace FakeDownloads
