/*
 * Routes a request to show a file to an installed handler, else to the session bus, else to
 * opening the folder. The folder is reached from two places: at once without a bus, or later when
 * the reply is an error.
 */
#include "extras/FileReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
std::function<void(const QString &)> &handler()
{
    static std::function<void(const QString &)> installed;
    return installed;
}

void openFolder(const QString &file)
{
    // absolutePath() drops the file name, leaving the folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}
} // namespace

void FileReveal::setHandler(std::function<void(const QString &)> replacement)
{
    handler() = std::move(replacement);
}

void FileReveal::reveal(const QString &file)
{
    if (handler()) {
        handler()(file);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // reveal() returns before the reply arrives, so the application owns the watcher until the
    // reply handler deletes it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, file] {
        if (watcher->isError())
            openFolder(file);
        watcher->deleteLater();
    });
}
