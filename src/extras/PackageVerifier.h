#pragma once
// Checks a downloaded package against its feed before anything else touches it: its size,
// its SHA-256 and the Ed25519 signature over its bytes by the release key, in that order.
// verify() reads the whole file; call it off the GUI thread (verifyInBackground does).

#include <QByteArray>
#include <QCoroTask>
#include <QString>

struct UpdateFeed;

namespace PackageVerifier {

// Throws RelayError: "安装包大小与更新信息不符", "安装包校验失败（SHA-256 不符）" or
// "安装包签名无效"; PlatformError when the file cannot be read.
void verify(const QString &file, const UpdateFeed &feed, const QByteArray &publicKey);

// verify() on a worker thread; the result (or the exception) comes back on the caller's thread.
QCoro::Task<void> verifyInBackground(QString file, UpdateFeed feed, QByteArray publicKey);

} // namespace PackageVerifier
