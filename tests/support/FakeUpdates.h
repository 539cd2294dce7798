#pragma once
// The update feed and packages on a FakeService, signed with the TEST release key below (never
// the project's). A release is served as the feed "/updates/orvaneai/linux/latest.json" and its
// package; a flaw makes the package lie about itself: signed by another key, larger or smaller
// than the feed announces, or with another hash; or breaks its transfer off after a third (the
// whole length announced, the connection closed).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class FakeService;

namespace FakeUpdates {

enum class Flaw { None, BadSignature, LargerThanAnnounced, Truncated, WrongHash, Missing, BrokenOff };

struct Release
{
    QString version = QStringLiteral("1.4.0");
    QByteArray package;
    QString path = QStringLiteral("/updates/orvaneai/linux/orvane_1.4.0_amd64.deb");
    QString notes =
        QStringLiteral("· 会话列表支持按项目分组\n· 下载页面新增二维码\n· 修复了断线重连后草稿丢失的问题");
};

// The public half of the test key, for the updater under test.
QByteArray testPublicKey();
// An Ed25519 signature by the test key (or, with `otherKey`, by a key nobody trusts).
QByteArray sign(const QByteArray &bytes, bool otherKey = false);

// A release with a package of `size` recognisable bytes.
Release release(const QString &version = QStringLiteral("1.4.0"), int size = 600'000);
// The feed that announces `release` truthfully.
QJsonObject feed(const Release &release);
// Serves the feed and the package, the package with `flaw`.
void serve(FakeService &service, const Release &release, Flaw flaw = Flaw::None);
// Serves any bytes as the feed.
void serveFeed(FakeService &service, const QByteArray &bytes);

} // namespace FakeUpdates
