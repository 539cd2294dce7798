#pragma once
// The computer's folders for the remote folder picker, on top of a FakeService: "directories"
// lists the subfolders of a path (an empty path is the home folder), filtered by "query"
// (case-insensitive) and "showHidden", cut after `limit` entries with "truncated"; and
// "makeDirectory" creates "name" in the path and lists it. Folders are kept as full paths;
// a path nobody created is refused with the computer's error text. Tests edit `folders` or
// script the service (its newest handler wins) for held or failing replies.

#include "FakeService.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class FakeDirectories : public QObject
{
    Q_OBJECT

public:
    explicit FakeDirectories(FakeService &service, QObject *parent = nullptr);

    QString home = QStringLiteral("/home/lan");
    // Subfolder names by parent path; "/home/lan" holds a few projects to begin with.
    QMap<QString, QStringList> folders;
    QList<QJsonObject> shortcuts;
    int limit = 500;

    // The reply for `path` (as the computer answers "directories").
    QJsonObject listing(const QString &path, const QString &query = {}, bool showHidden = false) const;
    static QJsonObject entry(const QString &name, const QString &path);
    static QString parentOf(const QString &path);

private:
    FakeService &m_service;
};
