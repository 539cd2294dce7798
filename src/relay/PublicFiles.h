#pragma once
// The service's public files ("/clients.json" and everything under "/themes/") and its installer
// packages (under "/updates/orvaneai/"), fetched from the origin itself without credentials.
// Only a path that stays inside its folder whatever the server normalises is ever requested; a
// public file larger than 20 MB is refused as soon as it grows past that; a package streams into
// a private 0600 file that no failure leaves behind. A transfer that ends with a network error or
// short of the length the server announced fails, so no partial file is ever handed on.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class HttpTransport;

class PublicFiles : public QObject
{
    Q_OBJECT

public:
    using PackageProgress = std::function<void(qint64 received, qint64 total)>;

    PublicFiles(QUrl origin, HttpTransport *transport, QObject *parent = nullptr);

    QCoro::Task<QByteArray> data(QString path);
    // Downloads a package into a private file the caller owns and returns its path. A transfer
    // that brings more than `maxBytes` (when not negative) is stopped and fails with
    // "安装包大小超出预期"; one cut short fails with "安装包下载失败".
    QCoro::Task<QString> downloadPackage(QString path, PackageProgress onProgress = {}, qint64 maxBytes = -1);

    // What a package path that may not be requested fails with (the update feed checks its path
    // with the same words).
    static inline const QString msgBadPackagePath = QStringLiteral("安装包地址无效");
    // What a public file that could not be fetched fails with, and a package cut short.
    static inline const QString msgPublicFailed = QStringLiteral("主题暂时无法加载，请重试或选择本地精选");
    static inline const QString msgPackageFailed = QStringLiteral("安装包下载失败");

    // Whether a public-file or package path may be requested at all.
    static bool publicPathAllowed(const QString &path);
    static bool packagePathAllowed(const QString &path);
    // The URL of an allowed `path` on `origin`, or nothing when it is not a strict URL or
    // resolves to anything but the origin itself (another scheme, host or port).
    static std::optional<QUrl> resolve(const QUrl &origin, const QString &path);
    // The process's private 0700 folder for files it hands to its user; created when missing.
    // Throws PlatformError when no such private folder can be had.
    static QString privateTemporaryRoot();

private:
    QUrl m_origin;
    HttpTransport *m_transport;
};
