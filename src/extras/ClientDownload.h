#pragma once
// One installer of the service's other clients as published in its public client list
// "/clients.json", and the list's reader. Only entries whose path is an installer under
// "/updates/orvaneai/" (without "..", "?" or "#") or a beta invitation link are kept, in the
// file's order; reading never fails.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

struct ClientDownload
{
    QString id; // the path: two entries with the same path are the same row
    QString title;
    QString path;
    QString detail;

    // The public invitation links of beta phone apps; anything may follow the prefix.
    static const QString invitationPrefix;

    // The kept entries of a client list file; unreadable JSON gives an empty list.
    static QList<ClientDownload> parseJSON(const QByteArray &bytes);
    static bool pathAccepted(const QString &path);

    // An invitation link opens in the browser; every other entry is saved as a file.
    bool isInvitation() const;
    // What the QR code holds: the link itself, or the service's address of the installer.
    QString downloadAddress(const QUrl &origin) const;
    // "desktopcomputer" for macOS installers, "pc" for Windows ones, "iphone" otherwise.
    QString iconSymbol() const;
    // The installer's file name: the last path component.
    QString fileName() const;
};
