/*
 * Fills a fake service with theme data and answers requests from the public fields. The
 * constructor builds the rows, draws their pictures and registers the handlers, and from then on
 * the handlers do the work, one call per request. They capture `this` and read the fields when a
 * request arrives, so an edit shows in the next answer and the object must outlive the requests it
 * answers. Pictures and previews are registered only for the rows the constructor makes; a test
 * that adds a row must serve its picture itself.
 */
#include "support/FakeThemes.h"
#include "support/ImageBytes.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

namespace {

using HttpReply = FakeService::HttpReply;
using HttpRequest = FakeService::HttpRequest;

HttpReply jsonBytes(const QByteArray &body, int status = 200)
{
    return HttpReply::bytes(body, status, "application/json");
}

// A value that is neither array nor object goes through toObject() and comes out as "{}".
QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Splits a query strictly: "&" between items, the first "=" in each, %XX decoded, "+" kept.
QHash<QString, QString> strictQuery(const QString &query)
{
    QHash<QString, QString> items;
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first "=" separates: "q=a=b" gives name "q" and value "a=b". An item without
        // "=" is a name with an empty value.
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? item : item.left(equals);
        const QString value = equals < 0 ? QString() : item.mid(equals + 1);
        // Decoding comes after both splits, so "%26" or "%3D" inside a value cannot act as a
        // separator. "%2B" becomes "+", while a bare "+" stays and will not match the space in a
        // theme name. A repeated name keeps its last value.
        items.insert(QUrl::fromPercentEncoding(name.toLatin1()), QUrl::fromPercentEncoding(value.toLatin1()));
    }
    return items;
}

const char *const communityNames[] = {"晨雾山谷", "海岸灯塔", "竹林小径", "雪夜京都", "落日沙丘", "星空草原"};
const char *const communityAuthors[] = {"林清", "周远帆", "陈雨桐", "王一鸣"};

} // namespace

QJsonObject FakeThemes::row(const QString &id, const QString &name, const QString &author,
                            const QString &group, const QString &appearance)
{
    // Both picture paths follow from the id: "theme-1" gives "/themes/pictures/theme-1.png" and
    // "/themes/pictures/theme-1-thumb.png". The row only names them; the bytes are served
    // separately.
    const QString base = QStringLiteral("/themes/pictures/") + id;
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("author"), author},
                       {QStringLiteral("license"), QStringLiteral("CC BY 4.0")},
                       {QStringLiteral("source"), QStringLiteral("https://photos.example.org/") + id},
                       {QStringLiteral("appearance"), appearance},
                       {QStringLiteral("group"), group},
                       {QStringLiteral("image"), base + QStringLiteral(".png")},
                       {QStringLiteral("thumbnail"), base + QStringLiteral("-thumb.png")}};
}

QByteArray FakeThemes::picture(QSize size, QColor from, QColor to, const char *format)
{
    // The pixels are undefined until the gradient covers the whole area.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    // The line is at least 2 pixels wide: a width of 320 gives 4, a width of 180 gives 2.
    painter.setPen(QPen(to.lighter(150), qMax(2, size.width() / 80)));
    // Three circles share one centre; at 320 x 200 it is (224, 60) and the radii are 16, 32 and
    // 48.
    for (int i = 1; i < 4; ++i)
        painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.08 * i,
                            size.height() * 0.08 * i);
    // Painting has to end before the image is read for encoding.
    painter.end();
    return imageBytes::encoded(image, format);
}

void FakeThemes::servePicture(const QString &path, const QByteArray &bytes)
{
    m_service.serve(path, HttpReply::bytes(bytes, 200, "image/png"));
}

FakeThemes::FakeThemes(FakeService &service) : m_service(service)
{
    catalogue = {row(QStringLiteral("theme-1"), QStringLiteral("青山晨光"), QStringLiteral("Qel Lindqvist"),
                     QStringLiteral("qel"), QStringLiteral("light")),
                 row(QStringLiteral("theme-2"), QStringLiteral("湖畔薄雾"), QStringLiteral("Qel Lindqvist"),
                     QStringLiteral("qel"), QStringLiteral("dark")),
                 row(QStringLiteral("theme-3"), QStringLiteral("城市夜色"), QStringLiteral("Lumeko Aoyama"),
                     QStringLiteral("lumeko"), QStringLiteral("dark")),
                 row(QStringLiteral("theme-4"), QStringLiteral("樱花小巷"), QStringLiteral("Lumeko Aoyama"),
                     QStringLiteral("lumeko"), QStringLiteral("light")),
                 row(QStringLiteral("theme-5"), QStringLiteral("冰川星河"), QStringLiteral("Qel Lindqvist"),
                     QStringLiteral("qel"), QStringLiteral("dark"))};
    // Name, author and appearance cycle with periods 6, 4 and 3. Row 7 is "ver_00000007", named
    // "海岸灯塔 8", by the fourth author and dark. Twenty rows are light and forty dark, so the light
    // filter fits on one page and the dark one needs two.
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("ver_%1").arg(i, 8, 10, QLatin1Char('0'));
        community.append(row(id,
                             QStringLiteral("%1 %2").arg(QString::fromUtf8(communityNames[i % 6])).arg(i + 1),
                             QString::fromUtf8(communityAuthors[i % 4]), QStringLiteral("community"),
                             i % 3 == 0 ? QStringLiteral("light") : QStringLiteral("dark")));
    }
    // Drawn once per process: every test makes a new service.
    static QList<QPair<QByteArray, QByteArray>> drawn;
    // The hue resumes from the number of pairs already drawn, so a second instance adds nothing
    // once 65 exist. 37 shares no factor with 360, so the start hues differ within the set: pair
    // 10 starts at 370 % 360 = 10 and ends at 70.
    for (int hue = int(drawn.size()) * 37; drawn.size() < catalogue.size() + community.size(); hue += 37) {
        const QColor from = QColor::fromHsv(hue % 360, 140, 200);
        const QColor to = QColor::fromHsv((hue + 60) % 360, 200, 90);
        drawn.append({picture(QSize(320, 200), from, to), picture(QSize(180, 112), from, to)});
    }
    int index = 0;
    // Pictures belong to rows by position, catalogue first, in the order they were counted above,
    // so `index` must advance once per row.
    for (const QJsonObject &each : catalogue + community) {
        const QString image = each.value(QStringLiteral("image")).toString();
        const QString thumb = each.value(QStringLiteral("thumbnail")).toString();
        servePicture(image, drawn[index].first);
        servePicture(thumb, drawn[index].second);
        ++index;
        const QString id = each.value(QStringLiteral("id")).toString();
        if (id.startsWith(QLatin1String("ver_"))) {
            service.onHttp(QStringLiteral("/themes/community/") + id + QStringLiteral("/preview"),
                           [this, id](const HttpRequest &) -> std::optional<HttpReply> {
                               // The row is looked up again on each request, so an edited row
                               // shows its new content and a removed one gives 404.
                               for (const QJsonObject &entry : std::as_const(community))
                                   if (entry.value(QStringLiteral("id")).toString() == id)
                                       return jsonBytes(compact(entry));
                               return HttpReply::bytes("not found", 404, "text/plain");
                           });
        }
    }

    service.onHttp(QStringLiteral("/themes/registry.json"), [this](const HttpRequest &) {
        // A preset body is sent unchanged with status 200, even when it is not valid JSON.
        if (registryBody)
            return std::optional(jsonBytes(*registryBody));
        return std::optional(jsonBytes(
            compact(QJsonObject{{QStringLiteral("revision"), double(revision)},
                                {QStringLiteral("deleted"), QJsonArray::fromStringList(deleted)}})));
    });
    service.onHttp(QStringLiteral("/themes/catalog.json"), [this](const HttpRequest &) {
        if (catalogueBody)
            return std::optional(jsonBytes(*catalogueBody));
        QJsonArray rows;
        for (const QJsonObject &entry : std::as_const(catalogue))
            rows.append(entry);
        return std::optional(jsonBytes(compact(rows)));
    });
    service.onHttp(QStringLiteral("/themes/community"), [this](const HttpRequest &request) {
        const QHash<QString, QString> items = strictQuery(request.query);
        // Recorded before the early returns, so requests that are held or get a preset body are in
        // `queries` too.
        queries.append({items.value(QStringLiteral("offset")), items.value(QStringLiteral("q")),
                        items.value(QStringLiteral("appearance")), request.query});
        // Holding is checked first, so it wins when `communityBody` is set as well.
        if (holdCommunity)
            return std::optional(HttpReply::held());
        if (communityBody)
            return std::optional(jsonBytes(*communityBody));
        const QString q = items.value(QStringLiteral("q"));
        const QString appearance = items.value(QStringLiteral("appearance"));
        QList<QJsonObject> matching;
        for (const QJsonObject &entry : std::as_const(community)) {
            // Name and author are joined so that one search term can hit either: searching for the
            // second author finds 15 of the 60 rows.
            const QString text = entry.value(QStringLiteral("name")).toString() +
                                 entry.value(QStringLiteral("author")).toString();
            // An empty or absent parameter does not filter. `q` ignores case; `appearance` must
            // match exactly.
            if ((q.isEmpty() || text.contains(q, Qt::CaseInsensitive)) &&
                (appearance.isEmpty() || entry.value(QStringLiteral("appearance")).toString() == appearance))
                matching.append(entry);
        }
        // A missing or unreadable offset becomes 0, the first page.
        const int offset = items.value(QStringLiteral("offset")).toInt();
        QJsonArray page;
        // With 60 matches, offset 48 returns rows 48 to 59. A negative offset, or one at the end,
        // gives an empty page while "total" still counts the matches.
        for (int i = offset; i >= 0 && i < matching.size() && i < offset + 24; ++i)
            page.append(matching[i]);
        return std::optional(jsonBytes(compact(
            QJsonObject{{QStringLiteral("items"), page}, {QStringLiteral("total"), int(matching.size())}})));
    });

    service.onHttp(QStringLiteral("/api/themes/access"), [this](const HttpRequest &) {
        return std::optional(
            HttpReply::json(QJsonObject{{QStringLiteral("canManage"), canManage}}, accessStatus));
    });
    service.onHttp(QStringLiteral("/api/themes/upload"), [this](const HttpRequest &request) {
        // Recorded before the refusal check, so a refused upload uses up its number: if upload 1
        // is refused, the next one gets the id "upload-2".
        uploads.append(request.json());
        const int number = int(uploads.size());
        if (refusedUploads.contains(number))
            return std::optional(HttpReply::json(
                QJsonObject{{QStringLiteral("error"), QStringLiteral("管理员电脑已锁定")}}, 500));
        const QString id = QStringLiteral("upload-%1").arg(number);
        const QString path = QStringLiteral("/themes/uploads/") + id + QStringLiteral(".jpg");
        // Decodes what follows the first comma, "AAAA" in "data:image/jpeg;base64,AAAA". Text
        // without a comma gives empty bytes.
        const auto fromDataUrl = [](const QString &url) {
            return QByteArray::fromBase64(url.section(QLatin1Char(','), 1).toLatin1());
        };
        servePicture(path, fromDataUrl(request.json().value(QStringLiteral("image")).toString()));
        servePicture(QStringLiteral("/themes/uploads/") + id + QStringLiteral("-thumb.jpg"),
                     fromDataUrl(request.json().value(QStringLiteral("thumbnail")).toString()));
        // row() fills in paths under "/themes/pictures/", so both are replaced below by the paths
        // just served. The row is only returned; a test that wants it in `catalogue` must append
        // it.
        QJsonObject theme = row(id, request.json().value(QStringLiteral("name")).toString(),
                                QStringLiteral("管理员"), QStringLiteral("qel"), QStringLiteral("dark"));
        theme.insert(QStringLiteral("image"), path);
        theme.insert(QStringLiteral("thumbnail"),
                     QStringLiteral("/themes/uploads/") + id + QStringLiteral("-thumb.jpg"));
        return std::optional(HttpReply::json(QJsonObject{{QStringLiteral("theme"), theme}}));
    });
    service.onHttp(QStringLiteral("/api/themes/delete"), [this](const HttpRequest &request) {
        // A refusal returns before anything is recorded, so `deletions`, `deleted` and `revision`
        // keep their values.
        if (refuseDelete)
            return std::optional(
                HttpReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("无权删除")}}, 403));
        const QString id = request.json().value(QStringLiteral("id")).toString();
        deletions.append(id);
        deleted.append(id);
        // The revision moves with the list: after deleting "theme-2" from a fresh object the
        // registry shows revision 2 and ["theme-2"]. The row itself stays in `catalogue`.
        ++revision;
        return std::optional(HttpReply::json(QJsonObject{{QStringLiteral("ok"), true}}));
    });
}
