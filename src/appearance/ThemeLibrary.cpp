/*
 * Keeps imported pictures as files named after generated ids, with a JSON index that lists them in
 * import order. An import reads and checks the source on the calling thread, renders and writes
 * both files on the single worker, then resumes to extend the index. The index is written before
 * the list in memory changes, and the files are removed if any step after their writing fails, so
 * disk and memory agree. Hidden ids live apart from this, in the user settings.
 */
#include "appearance/ThemeLibrary.h"

#include "appearance/ThemePicture.h"
#include "model/RelayError.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

const QString hiddenKey = QStringLiteral("deletedThemes.v1");
const QString indexName = QStringLiteral("photos.json");
const QString thumbSuffix = QStringLiteral("-thumb");
const QString msgTooLarge = QStringLiteral("请选择20MB以内的图片");
const QString msgBadIndex = QStringLiteral("photos.json 不是有效的图片列表");
constexpr int maxNameGraphemes = 80;

// QSaveFile writes to a temporary file and puts it in place only on commit. On a short write or a
// failed commit the earlier file, if there is one, stays as it was.
void writeAtomically(const QString &file, const QByteArray &bytes)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw PlatformError(out.errorString());
}

// Cuts by what a reader sees as one character, not by UTF-16 units. A flag emoji is four units but
// one grapheme, so a count of 1 keeps all four instead of splitting a surrogate pair.
QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    // Stopping before `count` means the text ran out, so it is returned whole; otherwise the
    // finder stands just behind the last grapheme to keep.
    return taken < count || finder.position() < 0 ? text : text.left(finder.position());
}

// What the worker hands back: the renditions as written, or the failure.
struct Rendered
{
    QStringList written;
    std::exception_ptr error;
};

// Runs on the worker thread and takes copies only, so it never touches the library object. A
// failure is returned as data, because the caller needs the list of written files along with the
// error to clean up.
Rendered renderAndWrite(QString directory, QString id, QByteArray source)
{
    Rendered result;
    try {
        const ThemePicture::Renditions renditions = ThemePicture::render(source);
        source = QByteArray();
        const QString full = directory + QLatin1Char('/') + id + QStringLiteral(".jpg");
        writeAtomically(full, renditions.full);
        // Listed only once it is in place: if the thumbnail then fails, `written` holds just the
        // full picture, which is exactly what has to be removed.
        result.written.append(full);
        const QString thumb = directory + QLatin1Char('/') + id + thumbSuffix + QStringLiteral(".jpg");
        writeAtomically(thumb, renditions.thumbnail);
        result.written.append(thumb);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

void removeAll(const QStringList &files)
{
    for (const QString &file : files)
        QFile::remove(file);
}

} // namespace

// "image" and "thumbnail" are references, not paths; `file` turns them into names in the folder.
// The appearance is fixed to "dark", so the gallery's "light" filter leaves imported pictures out.
QJsonObject ThemeLibrary::Photo::row() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("author"), QStringLiteral("我的图片")},
                       {QStringLiteral("license"), QStringLiteral("本机导入")},
                       {QStringLiteral("source"), QString()},
                       {QStringLiteral("appearance"), QStringLiteral("dark")},
                       {QStringLiteral("group"), QStringLiteral("mine")},
                       {QStringLiteral("image"), id},
                       {QStringLiteral("thumbnail"), id + thumbSuffix}};
}

ThemeLibrary::ThemeLibrary(QString directory)
    : m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory)),
      m_worker(std::make_unique<QThreadPool>())
{
    m_worker->setMaxThreadCount(1); // one import at a time keeps memory bounded
    const QStringList hidden = QSettings().value(hiddenKey).toStringList();
    m_deleted = QSet<QString>(hidden.begin(), hidden.end());

    if (!QDir().mkpath(m_directory))
        throw PlatformError(msgCannotCreateFolder.arg(m_directory));
    QFile index(m_directory + QLatin1Char('/') + indexName);
    // No index yet is a normal first start and gives an empty library.
    if (!index.exists())
        return;
    if (!index.open(QIODevice::ReadOnly))
        throw PlatformError(index.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(index.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PlatformError(parseError.errorString());
    if (!document.isArray())
        throw PlatformError(msgBadIndex);
    for (const QJsonValue &value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue id = entry.value(QStringLiteral("id"));
        const QJsonValue name = entry.value(QStringLiteral("name"));
        // One bad entry refuses the whole index, since skipping it would lose it at the next
        // rewrite. The id is checked because it later becomes part of a file name.
        if (!value.isObject() || !id.isString() || !name.isString() || !isPhotoId(id.toString()))
            throw PlatformError(msgBadIndex);
        m_photos.append({id.toString(), name.toString()});
    }
}

ThemeLibrary::~ThemeLibrary()
{
    // Waits for renders already handed to the worker. Their coroutines resume later, find
    // `m_alive` expired and delete what was written.
    m_worker->waitForDone();
}

QString ThemeLibrary::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/OrvaneAI/ThemeLibrary");
}

QString ThemeLibrary::file(const QString &reference) const
{
    return m_directory + QLatin1Char('/') + reference + QStringLiteral(".jpg");
}

bool ThemeLibrary::isPhotoId(const QString &id)
{
    // The ids this library makes ("custom-" and a UUID), and shorter ones of the same letters:
    // nothing that could leave the folder or name another picture's thumbnail.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("custom-[0-9A-Za-z][0-9A-Za-z_-]{0,63}")));
    // The pattern alone would accept "custom-a-thumb", which `photoId` would then shorten to the
    // id of another picture, "custom-a".
    return pattern.match(id).hasMatch() && !id.endsWith(thumbSuffix);
}

QString ThemeLibrary::photoId(const QString &reference)
{
    return reference.endsWith(thumbSuffix) ? reference.chopped(thumbSuffix.size()) : reference;
}

void ThemeLibrary::hide(const QString &id)
{
    m_deleted.insert(id);
    // A QSet has no stable order; sorting makes the same set of ids always give the same stored
    // list.
    QStringList sorted(m_deleted.begin(), m_deleted.end());
    std::sort(sorted.begin(), sorted.end());
    QSettings().setValue(hiddenKey, sorted);
}

void ThemeLibrary::restoreHidden()
{
    m_deleted.clear();
    QSettings().remove(hiddenKey);
}

QCoro::Task<ThemeLibrary::Photo> ThemeLibrary::importPhoto(QString path)
{
    return doImport(std::move(path));
}

QCoro::Task<ThemeLibrary::Photo> ThemeLibrary::doImport(QString path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw PlatformError(QStringLiteral("找不到文件“%1”").arg(info.fileName()));
    if (info.size() <= 0 || info.size() > ThemePicture::maxSourceBytes)
        throw RelayError(msgTooLarge);
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw PlatformError(source.errorString());
    // `readAll` returns what it got even when reading breaks off, so only the error state tells a
    // cut file from a whole one.
    QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        throw PlatformError(source.errorString());
    source.close();
    // The size may have changed since it was checked.
    if (bytes.isEmpty() || bytes.size() > ThemePicture::maxSourceBytes)
        throw RelayError(msgTooLarge);

    const QString id =
        QStringLiteral("custom-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // `this` may dangle after the wait below. The weak pointer lives in the coroutine's frame and
    // can be asked without touching the library.
    const std::weak_ptr<int> alive = m_alive;
    const Rendered rendered =
        co_await QtConcurrent::run(m_worker.get(), renderAndWrite, m_directory, id, std::move(bytes));
    // Has to be the first test after the wait; this branch uses locals only.
    if (alive.expired()) {
        removeAll(rendered.written);
        throw RelayError(QStringLiteral("主题库已关闭"));
    }
    if (rendered.error) {
        removeAll(rendered.written);
        std::rethrow_exception(rendered.error);
    }

    // `completeBaseName` drops just the last suffix: "lake.v2.jpg" gives "lake.v2".
    const Photo photo{id, firstGraphemes(info.completeBaseName(), maxNameGraphemes)};
    // Copied after the wait, so it includes pictures that other imports added meanwhile. Nothing
    // suspends between here and the assignment to `m_photos`, so no entry is lost.
    QList<Photo> next = m_photos;
    next.append(photo);
    try {
        writeIndex(next);
    } catch (...) {
        removeAll(rendered.written);
        throw;
    }
    m_photos = std::move(next);
    co_return photo;
}

// Writes the full list each time, in the form the constructor reads back.
void ThemeLibrary::writeIndex(const QList<Photo> &photos) const
{
    QJsonArray array;
    for (const Photo &photo : photos)
        array.append(QJsonObject{{QStringLiteral("id"), photo.id}, {QStringLiteral("name"), photo.name}});
    writeAtomically(m_directory + QLatin1Char('/') + indexName,
                    QJsonDocument(array).toJson(QJsonDocument::Compact));
}
