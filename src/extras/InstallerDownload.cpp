#include "extras/InstallerDownload.h"

#include "extras/FileReveal.h"
#include "model/RelayError.h"
#include "relay/PublicFiles.h"
#include "relay/Relay.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

InstallerDownload::InstallerDownload(Relay *relay, QString path, QString destination)
    : QObject(relay), m_relay(relay), m_path(std::move(path)), m_destination(std::move(destination))
{
}

void InstallerDownload::start()
{
    run();
}

void InstallerDownload::place(const QString &downloaded, const QString &destination)
{
    const QFileInfo target(destination);
    const QString staging = target.absolutePath() + QStringLiteral("/.") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString failure;
    QFile source(downloaded);
    if (!source.copy(staging)) {
        failure = source.errorString();
    } else {
        // An installer saved for the user reads like any other download, not like a private file.
        QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // rename(2) replaces an existing destination atomically: the old file stays whole until
        // the new one takes its name, and nothing is lost when the rename fails.
        if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(destination).constData()) !=
            0)
            failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    QFile::remove(staging);
    if (!failure.isEmpty())
        throw PlatformError(failure);
}

QCoro::Task<> InstallerDownload::run()
{
    QString status;
    bool succeeded = false;
    QString downloaded;
    const QPointer<InstallerDownload> self(this);
    try {
        if (!m_relay)
            throw RelayError(PublicFiles::msgPackageFailed);
        downloaded = co_await m_relay->downloadPackage(m_path);
    } catch (...) {
        status = describe(std::current_exception());
    }
    if (!self) { // the relay, and this job with it, went away during the transfer
        if (!downloaded.isEmpty())
            QFile::remove(downloaded);
        co_return;
    }
    if (!downloaded.isEmpty()) {
        try {
            place(downloaded, m_destination);
            succeeded = true;
            status = QStringLiteral("已下载：") + QFileInfo(m_destination).fileName();
        } catch (...) {
            status = describe(std::current_exception());
        }
        QFile::remove(downloaded);
        if (succeeded)
            FileReveal::reveal(m_destination);
    }
    Q_EMIT finished(status, succeeded);
    deleteLater();
}
