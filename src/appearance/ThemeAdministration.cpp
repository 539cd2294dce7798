/*
 * Runs imports, deletions and restores of themes, choosing between the service and the local
 * library by the catalogue's canManage() and, for deletions, by the id. The three coroutines
 * change the theme store first, then reload the catalogue and end a completed run with a status
 * text. An import also selects and applies its last successful picture. This object may be
 * destroyed during a wait, so self is tested after each one before a member is used.
 */
#include "appearance/ThemeAdministration.h"

#include "appearance/AppliedTheme.h"
#include "appearance/ThemeCatalogue.h"
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeSources.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

namespace {

const QString msgPublished = QStringLiteral("已发布共享主题，所有用户均可使用");
const QString msgImportedLocally = QStringLiteral("已导入并应用，图片仅保存在本机");
const QString msgGloballyDeleted = QStringLiteral("已全局删除，所有用户已下架，服务器图片已清理");
const QString msgHidden = QStringLiteral("已从本机隐藏，可恢复本机隐藏");
const QString msgRestored = QStringLiteral("已恢复本机隐藏；管理员全局删除的主题无法恢复");

QString failedImports(int count)
{
    return QStringLiteral("有%1张图片未能导入，请检查图片或解锁管理员电脑后重试").arg(count);
}

// The scratch folder of one upload run, removed however the run ends. The pictures it holds are
// the user's own, so it lives in the process's private folder and is itself 0700; it is made
// when the first upload needs it, and a folder that cannot be had fails that upload.
class ScratchFolder
{
public:
    ScratchFolder() = default;
    // Two copies would both remove the same folder, the first while the other might still be using
    // it.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder()
    {
        // The path stays empty when no upload needed a folder. QDir takes an empty path as the
        // working directory, which must not be removed.
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    const QString &path();

private:
    QString m_path;
};

const QString &ScratchFolder::path()
{
    if (!m_path.isEmpty())
        return m_path;
    const QString path = Relay::privateTemporaryRoot() + QLatin1String("/theme-upload-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir also fails if the folder already exists. m_path is set only after success, so the
    // destructor removes nothing this object did not create, and the next picture can try again.
    if (!QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw PlatformError(ThemeLibrary::msgCannotCreateFolder.arg(path));
    m_path = path;
    return m_path;
}

// Reads the whole file into memory. The prefix is fixed, so the file has to be a JPEG already.
QString dataUrl(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw PlatformError(in.errorString());
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(in.readAll().toBase64());
}

} // namespace

ThemeAdministration::ThemeAdministration(ThemeSources *sources, ThemeCatalogue *catalogue,
                                         AppliedTheme *applied, QObject *parent)
    : QObject(parent), m_sources(sources), m_catalogue(catalogue), m_applied(applied)
{
}

QCoro::Task<> ThemeAdministration::importPhotos(QStringList files)
{
    QPointer<ThemeAdministration> self(this);
    ThemeLibrary *library = m_sources->library();
    // Without a local library the whole run ends here, uploads included.
    if (!library) {
        Q_EMIT statusRaised(m_sources->libraryError());
        co_return;
    }
    // Lives in the coroutine's frame, so each early co_return removes the rendered pictures too.
    ScratchFolder scratch;
    int failures = 0;
    int uploaded = 0;
    std::optional<QJsonObject> last;

    for (const QString &file : std::as_const(files)) {
        QString failure;
        // Each picture has its own try block: a failure is counted and reported, and the loop goes
        // on with the next file.
        try {
            // Asked again for each file, as access can change during the waits; one run may
            // therefore both upload and import locally.
            if (m_catalogue->canManage()) {
                // A fresh library on the scratch folder renders exactly what a local import
                // would write; those files are sent as they are.
                ThemeLibrary renderer(scratch.path());
                const ThemeLibrary::Photo photo = co_await renderer.importPhoto(file);
                if (!self)
                    co_return;
                const auto &photos = renderer.photos();
                // The returned photo must also appear in the renderer's own list before its files
                // are read; otherwise this picture counts as failed.
                if (std::none_of(photos.begin(), photos.end(),
                                 [&photo](const ThemeLibrary::Photo &p) { return p.id == photo.id; }))
                    throw RelayError(ThemeSources::msgNoPhoto);
                const QJsonObject body{{QStringLiteral("name"), photo.name},
                                       {QStringLiteral("image"), dataUrl(renderer.file(photo.id))},
                                       {QStringLiteral("thumbnail"),
                                        dataUrl(renderer.file(photo.id + QStringLiteral("-thumb")))}};
                const QJsonObject reply =
                    co_await m_sources->relay()->api(QStringLiteral("themes/upload"), body);
                if (!self)
                    co_return;
                const QJsonValue theme = reply.value(QStringLiteral("theme"));
                // A reply without a theme object still counts as an upload but clears last, so
                // nothing is applied unless a later picture sets it again.
                last = theme.isObject() ? std::optional(theme.toObject()) : std::nullopt;
                ++uploaded;
            } else {
                const ThemeLibrary::Photo photo = co_await library->importPhoto(file);
                if (!self)
                    co_return;
                last = photo.row();
            }
            continue;
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        ++failures;
        Q_EMIT statusRaised(failure);
    }

    m_catalogue->setCollection(QStringLiteral("local"));
    m_catalogue->setSearch(QString());
    m_catalogue->setFilter(QString());
    co_await m_catalogue->load(0);
    if (!self)
        co_return;
    // With three files of which only the third fails, last is the row of the second: that theme is
    // selected and applied, and the closing status reports one failure.
    if (last) {
        const QString id = json::string(*last, QStringLiteral("id"));
        m_sources->remember(*last);
        co_await m_catalogue->select(*last);
        if (!self)
            co_return;
        // A successful apply() raises a status of its own; the summary of the import comes after
        // it.
        co_await m_applied->apply(id);
        if (!self)
            co_return;
    }
    // The text follows what was done, not the access flag the reload may have changed since.
    Q_EMIT statusRaised(failures > 0   ? failedImports(failures)
                        : uploaded > 0 ? msgPublished
                                       : msgImportedLocally);
}

QCoro::Task<> ThemeAdministration::deleteTheme(QString id)
{
    QPointer<ThemeAdministration> self(this);
    // Ids beginning with "custom-" take the local path below even for a manager. Without
    // management rights all ids do, and are merely hidden on this computer.
    if (m_catalogue->canManage() && !id.startsWith(QLatin1String("custom-"))) {
        QString failure;
        try {
            QJsonObject body;
            body.insert(QLatin1String("id"), id);
            co_await m_sources->relay()->api(QStringLiteral("themes/delete"), body);
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        // The catalogue has not been touched at this point, so a refused deletion leaves the list
        // as it was.
        if (!failure.isEmpty()) {
            Q_EMIT statusRaised(failure);
            co_return;
        }
        // Kept apart from the deletion's try block so that a failed refresh is not reported as a
        // failed deletion.
        try {
            co_await m_sources->refreshShared();
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            // The theme is gone on the service even though the new list could not be read.
            Q_EMIT statusRaised(msgGloballyDeleted + QStringLiteral("；") + failure);
            co_return;
        }
        // Reloads at the same offset, so the user stays at the same place in the list.
        co_await m_catalogue->load(m_catalogue->offset());
        if (!self)
            co_return;
        Q_EMIT statusRaised(msgGloballyDeleted);
        co_return;
    }

    ThemeLibrary *library = m_sources->library();
    if (!library) {
        Q_EMIT statusRaised(m_sources->libraryError());
        co_return;
    }
    library->hide(id);
    m_catalogue->cancelPreview();
    // An apply() of this theme may still be fetching its picture and would otherwise put the
    // hidden theme on screen afterwards.
    m_applied->cancelPending();
    if (m_applied->current() == id) {
        // Besides removing the wallpaper, this turns rotation off and saves the default as the
        // theme for the next start.
        co_await m_applied->apply(ThemeSources::defaultTheme);
        if (!self)
            co_return;
    }
    // The selection is a row of its own, so it is matched by id and cleared only if it is the
    // hidden theme.
    if (m_catalogue->selected() && json::string(*m_catalogue->selected(), QStringLiteral("id")) == id)
        m_catalogue->clearSelection();
    co_await m_catalogue->load(m_catalogue->offset());
    if (!self)
        co_return;
    Q_EMIT statusRaised(msgHidden);
}

QCoro::Task<> ThemeAdministration::restoreDeleted()
{
    QPointer<ThemeAdministration> self(this);
    if (ThemeLibrary *library = m_sources->library())
        library->restoreHidden();
    // Starts from the first page again, whereas both ways of deleting keep the current offset.
    co_await m_catalogue->load(0);
    if (!self)
        co_return;
    Q_EMIT statusRaised(msgRestored);
}
