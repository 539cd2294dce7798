/*
 * Fetches a page of theme rows or a single preview picture and publishes the outcome through
 * signals. A load first renews the withdrawn ids, then asks for the access right, then gathers
 * rows, drops the hidden ones and lets ThemeSources remember the rest before the page is swapped
 * in. Both coroutines can be overtaken while they are suspended, so each holds a QPointer to this
 * object and a fresh token and tests them before publishing its result. The browsing setters only
 * store a choice and signal it; they start no load.
 */
#include "appearance/ThemeCatalogue.h"

#include "appearance/ThemePicture.h"
#include "appearance/ThemeSources.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString msgLoading = QStringLiteral("正在加载主题…");
const QString msgNoMatch = QStringLiteral("没有匹配主题");
const QString msgPick = QStringLiteral("选择主题预览，应用后自动保存");
const QString msgBadPreview = QStringLiteral("预览图片格式无效");

} // namespace

ThemeCatalogue::ThemeCatalogue(ThemeSources *sources, QObject *parent) : QObject(parent), m_sources(sources)
{
}

QString ThemeCatalogue::communityPath(int offset, const QString &search, const QString &filter)
{
    // toPercentEncoding leaves only unreserved characters as they are: "+" becomes %2B.
    return QStringLiteral("/themes/community?offset=%1&q=%2&appearance=%3")
        .arg(QString::number(offset), QString::fromLatin1(QUrl::toPercentEncoding(search)),
             QString::fromLatin1(QUrl::toPercentEncoding(filter)));
}

void ThemeCatalogue::setCollection(const QString &collection)
{
    if (m_collection == collection)
        return;
    m_collection = collection;
    Q_EMIT browsingChanged();
}

void ThemeCatalogue::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    Q_EMIT browsingChanged();
}

void ThemeCatalogue::setFilter(const QString &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    Q_EMIT browsingChanged();
}

void ThemeCatalogue::setSelection(std::optional<QJsonObject> row, QImage preview)
{
    m_selected = std::move(row);
    m_preview = std::move(preview);
    Q_EMIT selectionChanged();
}

void ThemeCatalogue::cancelPreview()
{
    // Changing the token interrupts nothing: the select under way still gets its bytes, then finds
    // that its own token no longer matches and returns without a signal.
    m_previewGeneration = QUuid::createUuid();
}

void ThemeCatalogue::clearSelection()
{
    cancelPreview();
    setSelection(std::nullopt, QImage());
}

// An empty `offset` keeps the current one, for changes that shrink or clear the page without
// moving to another.
void ThemeCatalogue::setPage(QList<QJsonObject> rows, int total, std::optional<int> offset)
{
    m_rows = std::move(rows);
    m_total = total;
    if (offset)
        m_offset = *offset;
    Q_EMIT pageChanged();
}

// Works on rows already shown, without a request. Only the shared withdrawals count here, not the
// ids hidden on this computer, and the total stays as the last load set it.
void ThemeCatalogue::dropWithdrawn()
{
    QList<QJsonObject> kept = m_rows;
    const QSet<QString> &withdrawn = m_sources->globalDeleted();
    const qsizetype removed = kept.removeIf([&withdrawn](const QJsonObject &row) {
        return withdrawn.contains(json::string(row, QStringLiteral("id")));
    });
    if (removed > 0)
        setPage(kept, m_total, std::nullopt);
}

void ThemeCatalogue::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT pageChanged();
}

void ThemeCatalogue::setCanManage(bool canManage)
{
    if (m_canManage == canManage)
        return;
    m_canManage = canManage;
    Q_EMIT accessChanged();
}

QCoro::Task<> ThemeCatalogue::load(int offset)
{
    // The object may be destroyed while the coroutine is suspended, so `self` is tested before any
    // member is used again.
    QPointer<ThemeCatalogue> self(this);
    Q_EMIT loadStarted();
    const QUuid token = QUuid::createUuid();
    // From here on an older load fails its token test and leaves rows, status and busy flag to
    // this one.
    m_loadGeneration = token;
    setBusy(true);
    Q_EMIT statusRaised(msgLoading);
    // The setters may run during the waits below; the copies keep the request and the local
    // filtering on the choices this load began with.
    const QString collection = m_collection;
    const QString search = m_search;
    const QString filter = m_filter;

    QString failure;
    try {
        // Has to come before the rows are filtered, because `hidden` answers from the ids read
        // here.
        co_await m_sources->refreshShared();
        if (!self)
            co_return;

        bool canManage = false;
        try {
            const QJsonObject access = co_await m_sources->relay()->api(QStringLiteral("themes/access"));
            canManage = json::flag(access, QStringLiteral("canManage"));
        } catch (...) {
            // Any failure of the check, an expired login included, only means "no".
        }
        if (!self)
            co_return;
        // Applied before the token test: the right belongs to the account, so even an overtaken
        // load may report it.
        setCanManage(canManage);

        QList<QJsonObject> candidates;
        int total = 0;
        const bool local = collection == QLatin1String("local");
        if (local) {
            const QList<QJsonObject> rows = co_await m_sources->loadLocal();
            if (!self)
                co_return;
            for (const QJsonObject &row : rows) {
                // Local rows are searched here, while the community service gets the search and
                // filter in its path. An empty search or filter lets every row through; the
                // appearance has to match exactly.
                const QString joined =
                    json::string(row, QStringLiteral("name")) + json::string(row, QStringLiteral("author"));
                if ((search.isEmpty() || joined.contains(search, Qt::CaseInsensitive)) &&
                    (filter.isEmpty() || json::string(row, QStringLiteral("appearance")) == filter))
                    candidates.append(row);
            }
            total = int(candidates.size());
        } else {
            const QByteArray bytes =
                co_await m_sources->relay()->publicData(communityPath(offset, search, filter));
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

        // Nothing below suspends, so a load that passes this test publishes its whole page without
        // another one cutting in.
        if (m_loadGeneration != token)
            co_return; // a newer load owns the page
        // `candidates` stays unfiltered for the status: if the service sends 3 rows and all 3 are
        // hidden, the page is empty but the status is still the "pick" text, not "no match".
        QList<QJsonObject> rows = candidates;
        rows.removeIf([this](const QJsonObject &row) {
            return m_sources->hidden(json::string(row, QStringLiteral("id")));
        });
        for (const QJsonObject &row : std::as_const(rows))
            m_sources->remember(row);
        m_loadFailed = false;
        // The local collection comes as one whole list, so its offset is 0 whatever the caller
        // asked for.
        setPage(rows, total, local ? 0 : offset);
        Q_EMIT statusRaised(candidates.isEmpty() ? msgNoMatch : msgPick);
        setBusy(false);
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self || m_loadGeneration != token)
        co_return;
    Q_EMIT statusRaised(failure);
    // Set before `setPage`, whose signal makes listeners read the flag. The offset is left at the
    // last page that loaded.
    m_loadFailed = true;
    setPage({}, 0, std::nullopt);
    setBusy(false);
}

QCoro::Task<> ThemeCatalogue::select(QJsonObject row)
{
    QPointer<ThemeCatalogue> self(this);
    const QUuid token = QUuid::createUuid();
    m_previewGeneration = token;
    // The picked row is published at once with a null picture, so the old preview never stands
    // beside the new row.
    setSelection(row, QImage());

    QString failure;
    try {
        const QByteArray bytes = co_await m_sources->imageData(json::string(row, QStringLiteral("image")));
        if (!self || m_previewGeneration != token)
            co_return;
        // Decoding runs on a pool thread to keep the GUI responsive. It is a second wait, in which
        // another row may be picked, hence the second test after it.
        const QImage picture = co_await QtConcurrent::run(ThemePicture::decode, bytes);
        if (!self || m_previewGeneration != token)
            co_return;
        // With an undecodable picture the row stays picked and only the status tells of it.
        if (picture.isNull())
            Q_EMIT statusRaised(msgBadPreview);
        else
            setSelection(row, picture);
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (self && m_previewGeneration == token)
        Q_EMIT statusRaised(failure);
}
