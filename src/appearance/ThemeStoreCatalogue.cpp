// The gallery's page of theme rows from the "local" or "community" collection, the access
// check, the preview of a picked row, and the bytes of any theme picture.
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemePicture.h"
#include "appearance/ThemeStore.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QCoroFuture>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString msgLoading = QStringLiteral("正在加载主题…");
const QString msgNoMatch = QStringLiteral("没有匹配主题");
const QString msgPick = QStringLiteral("选择主题预览，应用后自动保存");
const QString msgBadPreview = QStringLiteral("预览图片格式无效");
const QString msgNoPhoto = QStringLiteral("导入主题不存在");
const QString msgStoreGone = QStringLiteral("主题设置已关闭");

} // namespace

QString ThemeStore::communityPath(int offset, const QString &search, const QString &filter)
{
    // toPercentEncoding leaves only unreserved characters as they are: "+" becomes %2B.
    return QStringLiteral("/themes/community?offset=%1&q=%2&appearance=%3")
        .arg(QString::number(offset), QString::fromLatin1(QUrl::toPercentEncoding(search)),
             QString::fromLatin1(QUrl::toPercentEncoding(filter)));
}

QCoro::Task<> ThemeStore::load(int offset)
{
    return doLoad(offset);
}

QCoro::Task<> ThemeStore::doLoad(int offset)
{
    // The store can be destroyed while this coroutine is suspended. After every co_await, self is
    // tested before a member is touched.
    QPointer<ThemeStore> self(this);
    startWatching();
    const QUuid token = QUuid::createUuid();
    // The newest load owns the page. An older one that resumes later finds another token here and
    // leaves rows, status and the busy flag alone.
    m_loadGeneration = token;
    setBusy(true);
    setStatus(msgLoading);
    // Copied before the first wait, so the branch taken, the request and the local matching all
    // use the same values even if the user changes them meanwhile.
    const QString collection = m_collection;
    const QString search = m_search;
    const QString filter = m_filter;

    QString failure;
    try {
        // A failed registry read throws to the outer handler and fails the whole load, unlike the
        // access check below, which swallows its errors.
        co_await refreshShared();
        if (!self)
            co_return;

        bool canManage = false;
        try {
            const QJsonObject access = co_await m_relay->api(QStringLiteral("themes/access"));
            canManage = json::flag(access, QStringLiteral("canManage"));
        } catch (...) {
            // Any failure of the check, an expired login included, only means "no".
        }
        if (!self)
            co_return;
        // Set before the token is compared: the right to manage belongs to the user, not to a
        // page, so a superseded load still reports it.
        setCanManage(canManage);

        QList<QJsonObject> candidates;
        int total = 0;
        const bool local = collection == QLatin1String("local");
        if (local) {
            const QList<QJsonObject> rows = co_await doLoadLocal();
            if (!self)
                co_return;
            for (const QJsonObject &row : rows) {
                // Name and author are joined so that one case-insensitive test covers both. An
                // empty search or filter accepts every row.
                const QString joined =
                    json::string(row, QStringLiteral("name")) + json::string(row, QStringLiteral("author"));
                if ((search.isEmpty() || joined.contains(search, Qt::CaseInsensitive)) &&
                    (filter.isEmpty() || json::string(row, QStringLiteral("appearance")) == filter))
                    candidates.append(row);
            }
            total = int(candidates.size());
        } else {
            // The community search and filter travel in the request, so the reply's rows are not
            // matched again here.
            const QByteArray bytes = co_await m_relay->publicData(communityPath(offset, search, filter));
            if (!self)
                co_return;
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
            if (parseError.error != QJsonParseError::NoError)
                throw PlatformError(parseError.errorString());
            const QJsonObject page = document.object();
            candidates = json::rows(page, QStringLiteral("items"));
            total = int(
                json::integer(page, QStringLiteral("total"), 0, std::numeric_limits<int>::max()).value_or(0));
        }

        if (m_loadGeneration != token)
            co_return; // a newer load owns the page
        // Hidden rows are removed from a copy. The total keeps counting them, and candidates stays
        // whole for the status below.
        QList<QJsonObject> rows = candidates;
        rows.removeIf(
            [this](const QJsonObject &row) { return hidden(json::string(row, QStringLiteral("id"))); });
        for (const QJsonObject &row : std::as_const(rows))
            m_catalog.insert(json::string(row, QStringLiteral("id")), row);
        m_loadFailed = false;
        // The local collection is one list without pages, so its offset is 0 whatever was asked
        // for.
        setPage(rows, total, local ? 0 : offset);
        // Judged by candidates, not rows: a page whose themes are all hidden on this machine did
        // match the search.
        setStatus(candidates.isEmpty() ? msgNoMatch : msgPick);
        setBusy(false);
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // refreshShared throws when the store is gone, so the failure path needs the self test as
    // well.
    if (!self || m_loadGeneration != token)
        co_return;
    setStatus(failure);
    // Set before setPage and setBusy, so anyone they notify already reads the failed state.
    m_loadFailed = true;
    setPage({}, 0, std::nullopt);
    setBusy(false);
}

QCoro::Task<> ThemeStore::select(QJsonObject row)
{
    return doSelect(std::move(row));
}

// Selects the row at once without a picture, then again with it once loaded and decoded. The row
// is taken by value because the coroutine outlives the caller's argument.
QCoro::Task<> ThemeStore::doSelect(QJsonObject row)
{
    QPointer<ThemeStore> self(this);
    const QUuid token = QUuid::createUuid();
    // refreshShared also replaces this token when the selected theme is withdrawn, which drops a
    // preview still on its way.
    m_previewGeneration = token;
    setSelection(row, QImage());

    QString failure;
    try {
        const QByteArray bytes = co_await doImageData(json::string(row, QStringLiteral("image")));
        if (!self || m_previewGeneration != token)
            co_return;
        // Decoding runs on a pool thread to keep the window responsive. Another row may be picked
        // meanwhile, hence the second token test.
        const QImage picture = co_await QtConcurrent::run(ThemePicture::decode, bytes);
        if (!self || m_previewGeneration != token)
            co_return;
        if (picture.isNull())
            setStatus(msgBadPreview);
        else
            setSelection(row, picture);
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (self && m_previewGeneration == token)
        setStatus(failure);
}

QCoro::Task<QByteArray> ThemeStore::imageData(QString path)
{
    return doImageData(std::move(path));
}

// The "custom-" prefix decides the source: such paths are read from the local library, all others
// are fetched through the relay. Failures of either kind reach the caller as exceptions.
QCoro::Task<QByteArray> ThemeStore::doImageData(QString path)
{
    if (!path.startsWith(QLatin1String("custom-")))
        co_return co_await m_relay->publicData(path);
    if (!m_library)
        throw RelayError(m_libraryError);
    const QString id = ThemeLibrary::photoId(path);
    // Only a picture the library lists is opened; an unknown id throws before the disk is touched.
    const auto &photos = m_library->photos();
    if (std::none_of(photos.begin(), photos.end(),
                     [&id](const ThemeLibrary::Photo &p) { return p.id == id; }))
        throw RelayError(msgNoPhoto);
    QFile file(m_library->file(path));
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    co_return file.readAll();
}
