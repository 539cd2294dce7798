#pragma once
// The update feed: one JSON object under "/updates/orvaneai/linux/" that names the newest
// release of this client:
//   {"version": "1.4.0", "path": "/updates/orvaneai/linux/orvane_1.4.0_amd64.deb",
//    "size": 48211032, "sha256": "<64 hex digits>", "signature": "<Base64 Ed25519>",
//    "notes": "<text shown before installing>"}
// The signature is made with the release key over the package's bytes. parse() refuses a feed
// that breaks any rule with a sentence for the user; it never judges whether the version is
// newer (isNewer does).

#include <QByteArray>
#include <QString>

struct UpdateFeed
{
    QString version;
    QString path;
    qint64 size = 0;
    QByteArray sha256;    // 32 raw bytes
    QByteArray signature; // 64 raw bytes
    QString notes;

    // Where the feed lives on the service.
    static const QString feedPath;
    // The largest feed accepted: it is a few lines of JSON.
    static constexpr qint64 maximumFeedBytes = 256 * 1024;
    // The largest package announced: anything beyond is no package of ours.
    static constexpr qint64 maximumPackageBytes = qint64(2) * 1024 * 1024 * 1024;

    // Throws RelayError: "更新信息无效" for anything but a complete feed of the form above,
    // "安装包地址无效" for a package path outside "/updates/orvaneai/".
    static UpdateFeed parse(const QByteArray &bytes);

    // Dotted release numbers ("1.4.0", "1.10"), compared part by part as integers, a missing
    // part counting as 0. Anything else is not a version.
    static bool isVersion(const QString &text);
    // True when `candidate` is a later version than `current`; false when either is no version.
    static bool isNewer(const QString &candidate, const QString &current);
};
