#pragma once
// One installer download of the downloads page: fetches the package through the relay's
// package rules, copies it to a hidden staging file next to the chosen destination and
// renames that over the destination in one step (an existing file is replaced whole or left
// as it was), then reveals it. The staging file and the temporary download are removed on
// every path. The job is a child of the relay, not of the page: closing the page does not
// cancel it, and the file is still moved into place.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class Relay;

class InstallerDownload : public QObject
{
    Q_OBJECT

public:
    // A job for `path` into `destination`; start() runs it once, and it deletes itself when done.
    InstallerDownload(Relay *relay, QString path, QString destination);
    void start();

    // Places `downloaded` at `destination` through a staging copy in the destination's folder
    // and a rename over it. Throws PlatformError with the system's text when a step fails;
    // the staging file never outlives the call.
    static void place(const QString &downloaded, const QString &destination);

Q_SIGNALS:
    // The page's status text after the job: "已下载：<name>" or the failure's message.
    void finished(const QString &status, bool succeeded);

private:
    QCoro::Task<> run();

    QPointer<Relay> m_relay;
    QString m_path;
    QString m_destination;
};
