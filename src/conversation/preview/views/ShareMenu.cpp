/*
 * Builds a share menu whose entries depend on whether the address is a local file, and carries out
 * what they offer. Saving runs from the dialog through saveTo to a coroutine that has saveCopy
 * work on a pool thread, then reports on the menu's own thread. Copying and opening entries hold
 * their own copy of the address or path, so a new address means building the entries afresh.
 */
#include "conversation/preview/views/ShareMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {
// An address such as mailto:name fails this test, so its open entry is disabled.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The strings are taken by value because the coroutine outlives its caller's arguments once it
// suspends.
QCoro::Task<> copyInBackground(QPointer<ShareMenu> menu, QString source, QString destination)
{
    const auto work = [source, destination] { return ShareMenu::saveCopy(source, destination); };
    const std::optional<QString> error = co_await QtConcurrent::run(work);
    // The menu may be deleted during the copy. The copy still runs to its end, but nothing is
    // reported.
    if (!menu)
        co_return;
    if (!error) {
        Q_EMIT menu->saved(destination);
        co_return;
    }
    Q_EMIT menu->saveFailed(*error);
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("无法存储文件"), *error, QMessageBox::Ok,
                                menu->parentWidget());
    // The error text is shown literally, never interpreted as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
} // namespace

ShareMenu::ShareMenu(const QUrl &url, QWidget *parent) : QMenu(parent), m_url(url)
{
    // Called directly, since setUrl would see the address already stored and return early.
    rebuild();
}

void ShareMenu::setUrl(const QUrl &url)
{
    if (m_url == url)
        return;
    m_url = url;
    rebuild();
}

void ShareMenu::rebuild()
{
    clear();
    if (m_url.isLocalFile()) {
        const QString path = m_url.toLocalFile();
        addAction(QStringLiteral("存储为…"), this, &ShareMenu::askDestination);
        addAction(QStringLiteral("拷贝路径"), this,
                  [path] { QApplication::clipboard()->setText(QDir::toNativeSeparators(path)); });
        addSeparator();
        addAction(QStringLiteral("用默认应用打开"), this, [url = m_url] { QDesktopServices::openUrl(url); });
        addAction(QStringLiteral("在文件管理器中显示"), this, [path] { reveal(path); });
        return;
    }
    const QUrl link = m_url;
    // Fully encoded, a space in the link is copied as %20.
    addAction(QStringLiteral("拷贝链接"), this,
              [link] { QApplication::clipboard()->setText(link.toString(QUrl::FullyEncoded)); });
    QAction *open = addAction(QStringLiteral("用默认应用打开"), this, [link] {
        if (isWebAddress(link))
            QDesktopServices::openUrl(link);
    });
    open->setEnabled(isWebAddress(link));
}

void ShareMenu::askDestination()
{
    const QFileInfo source(m_url.toLocalFile());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt gives an empty path when it cannot determine the download folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(parentWidget(), QStringLiteral("存储为…"), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(source.fileName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &ShareMenu::saveTo);
    dialog->open();
}

void ShareMenu::saveTo(const QString &destination)
{
    if (!m_url.isLocalFile() || destination.isEmpty())
        return;
    copyInBackground(QPointer<ShareMenu>(this), m_url.toLocalFile(), destination);
}

std::optional<QString> ShareMenu::saveCopy(const QString &source, const QString &destination)
{
    // Canonical paths resolve symbolic links, so a link to the source counts as the source. They
    // are empty for missing files, so two missing paths compare equal; the existence test keeps
    // that from passing as success.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath() &&
        QFileInfo::exists(destination))
        return std::nullopt; // saving a file onto itself leaves it as it is
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // Reading 1 MiB at a time bounds memory: a 2.5 MiB file takes three reads.
    constexpr qint64 chunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        // A failed read can return an empty array just as the end does, so the error state
        // decides.
        if (in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(bytes) != bytes.size()) {
            // Taken first, because cancelWriting replaces the error string.
            const QString error = out.errorString();
            out.cancelWriting();
            return error;
        }
    }
    // The destination is replaced only here, and a late write failure also surfaces here.
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

void ShareMenu::reveal(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The call is asynchronous so the window stays responsive, and the application owns the
    // watcher because the menu may be gone before the reply.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, folder] {
        if (watcher->isError())
            QDesktopServices::openUrl(folder);
        watcher->deleteLater();
    });
}
