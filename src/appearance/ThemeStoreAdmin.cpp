// Importing pictures (published for everyone by an administrator, else kept in the local
// library), withdrawing or hiding themes, and bringing hidden themes back.
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeStore.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QDir>
#include <QFile>

namespace {

const QString msgNoPhoto = QStringLiteral("导入主题不存在");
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
    ~ScratchFolder()
    {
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
    if (!QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw PlatformError(QStringLiteral("无法创建文件夹“%1”").arg(path));
    m_path = path;
    return m_path;
}

QString dataUrl(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw PlatformError(in.errorString());
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(in.readAll().toBase64());
}

} // namespace

QCoro::Task<> ThemeStore::importPhotos(QStringList files)
{
    return doImportPhotos(std::move(files));
}

QCoro::Task<> ThemeStore::doImportPhotos(QStringList files)
{
    QPointer<ThemeStore> self(this);
    if (!m_library) {
        setStatus(m_libraryError);
        co_return;
    }
    ScratchFolder scratch;
    int failures = 0;
    int uploaded = 0;
    std::optional<QJsonObject> last;

    for (const QString &file : std::as_const(files)) {
        QString failure;
        try {
            if (m_canManage) {
                // A fresh library on the scratch folder renders exactly what a local import
                // would write; those files are sent as they are.
                ThemeLibrary renderer(scratch.path());
                const ThemeLibrary::Photo photo = co_await renderer.importPhoto(file);
                if (!self)
                    co_return;
                const auto &photos = renderer.photos();
                if (std::none_of(photos.begin(), photos.end(),
                                 [&photo](const ThemeLibrary::Photo &p) { return p.id == photo.id; }))
                    throw RelayError(msgNoPhoto);
                const QJsonObject body{{QStringLiteral("name"), photo.name},
                                       {QStringLiteral("image"), dataUrl(renderer.file(photo.id))},
                                       {QStringLiteral("thumbnail"),
                                        dataUrl(renderer.file(photo.id + QStringLiteral("-thumb")))}};
                const QJsonObject reply = co_await m_relay->api(QStringLiteral("themes/upload"), body);
                if (!self)
                    co_return;
                const QJsonValue theme = reply.value(QStringLiteral("theme"));
                last = theme.isObject() ? std::optional(theme.toObject()) : std::nullopt;
                ++uploaded;
            } else {
                const ThemeLibrary::Photo photo = co_await m_library->importPhoto(file);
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
        setStatus(failure);
    }

    setCollection(QStringLiteral("local"));
    setSearch(QString());
    setFilter(QString());
    co_await doLoad(0);
    if (!self)
        co_return;
    if (last) {
        const QString id = json::string(*last, QStringLiteral("id"));
        m_catalog.insert(id, *last);
        co_await doSelect(*last);
        if (!self)
            co_return;
        co_await doApply(id);
        if (!self)
            co_return;
    }
    // The text follows what was done, not the access flag the reload may have changed since.
    setStatus(failures > 0 ? failedImports(failures) : uploaded > 0 ? msgPublished : msgImportedLocally);
}

QCoro::Task<> ThemeStore::deleteTheme(QString id)
{
    return doDeleteTheme(std::move(id));
}

QCoro::Task<> ThemeStore::doDeleteTheme(QString id)
{
    QPointer<ThemeStore> self(this);
    if (m_canManage && !id.startsWith(QLatin1String("custom-"))) {
        QString failure;
        try {
            QJsonObject body;
            body.insert(QLatin1String("id"), id);
            co_await m_relay->api(QStringLiteral("themes/delete"), body);
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            setStatus(failure);
            co_return;
        }
        try {
            co_await refreshShared();
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            // The theme is gone on the service even though the new list could not be read.
            setStatus(msgGloballyDeleted + QStringLiteral("；") + failure);
            co_return;
        }
        co_await doLoad(m_offset);
        if (!self)
            co_return;
        setStatus(msgGloballyDeleted);
        co_return;
    }

    if (!m_library) {
        setStatus(m_libraryError);
        co_return;
    }
    m_library->hide(id);
    m_previewGeneration = QUuid::createUuid();
    m_applyGeneration = QUuid::createUuid();
    if (m_current == id) {
        co_await doApply(defaultTheme);
        if (!self)
            co_return;
    }
    if (m_selected && json::string(*m_selected, QStringLiteral("id")) == id)
        setSelection(std::nullopt, QImage());
    co_await doLoad(m_offset);
    if (!self)
        co_return;
    setStatus(msgHidden);
}

QCoro::Task<> ThemeStore::restoreDeleted()
{
    return doRestoreDeleted();
}

QCoro::Task<> ThemeStore::doRestoreDeleted()
{
    QPointer<ThemeStore> self(this);
    if (m_library)
        m_library->restoreHidden();
    co_await doLoad(0);
    if (!self)
        co_return;
    setStatus(msgRestored);
}
