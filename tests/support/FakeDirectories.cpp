/*
 * Answers folder listing and folder creation from a map of full path to subfolder names. Both
 * command handlers check the path against that map and then build their reply with listing(), so a
 * created folder shows up in the next listing of its parent. The handlers read the public fields
 * when a command arrives, which lets a test change them between requests. They capture this
 * object, so it has to live as long as the service may dispatch to them.
 */
#include "FakeDirectories.h"

#include <QJsonArray>

FakeDirectories::FakeDirectories(FakeService &service, QObject *parent) : QObject(parent), m_service(service)
{
    // A name in a list and a key in the map are separate things: "src" is listed under
    // "orvane-client", but asking for its path is refused until that path is a key too.
    folders.insert(home, {QStringLiteral("orvane-client"), QStringLiteral("gateway"),
                          QStringLiteral(".config"), QStringLiteral("文档")});
    folders.insert(home + QStringLiteral("/orvane-client"), {QStringLiteral("src"), QStringLiteral("tests")});
    shortcuts = {entry(QStringLiteral("主目录"), home),
                 entry(QStringLiteral("桌面"), home + QStringLiteral("/Desktop")),
                 entry(QStringLiteral("根目录"), QStringLiteral("/"))};
    folders.insert(home + QStringLiteral("/gateway"), {QStringLiteral("logs")});
    folders.insert(home + QStringLiteral("/文档"), {});
    folders.insert(home + QStringLiteral("/Desktop"), {});
    folders.insert(QStringLiteral("/"), {QStringLiteral("home"), QStringLiteral("tmp")});

    m_service.onCommand(QStringLiteral("directories"), [this](const QJsonObject &request) {
        const QString path = request.value(QStringLiteral("directoryPath")).toString();
        // home is read per request. A test that changes it must also add the new path to folders,
        // or the empty path is refused.
        const QString target = path.isEmpty() ? home : path;
        if (!folders.contains(target))
            return std::optional(FakeService::Reply::fail(QStringLiteral("目录不存在：") + target));
        return std::optional(
            FakeService::Reply::ok(listing(target, request.value(QStringLiteral("query")).toString(),
                                           request.value(QStringLiteral("showHidden")).toBool())));
    });
    m_service.onCommand(QStringLiteral("makeDirectory"), [this](const QJsonObject &request) {
        const QString path = request.value(QStringLiteral("directoryPath")).toString();
        const QString name = request.value(QStringLiteral("name")).toString();
        // An empty path is not replaced by home here, unlike in "directories".
        if (!folders.contains(path))
            return std::optional(FakeService::Reply::fail(QStringLiteral("目录不存在：") + path));
        // A slash would make a nested path out of one name, and a duplicate would list the same
        // folder twice.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || folders.value(path).contains(name))
            return std::optional(FakeService::Reply::fail(QStringLiteral("无法创建文件夹：") + name));
        // Both updates are needed: the parent's list makes the folder visible, and its own key
        // below makes it possible to open.
        folders[path].append(name);
        // The root already ends in a slash, so it is dropped first: "tmp2" in "/" becomes "/tmp2",
        // not "//tmp2".
        const QString created = (path == QLatin1String("/") ? QString() : path) + QLatin1Char('/') + name;
        folders.insert(created, {});
        return std::optional(FakeService::Reply::ok(listing(created)));
    });
}

QJsonObject FakeDirectories::entry(const QString &name, const QString &path)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("path"), path}};
}

// The root has no parent and gives a null string. "/home/lan" has its last slash at 5 and gives
// "/home"; "/tmp" has it at 0 and gives "/", as does a path with no slash (-1).
QString FakeDirectories::parentOf(const QString &path)
{
    if (path == QLatin1String("/"))
        return {};
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? QStringLiteral("/") : path.left(cut);
}

QJsonObject FakeDirectories::listing(const QString &path, const QString &query, bool showHidden) const
{
    QJsonArray entries;
    bool truncated = false;
    // An unknown path gives an empty list here rather than an error, so the handlers check for the
    // key beforehand.
    for (const QString &name : folders.value(path)) {
        if (!showHidden && name.startsWith(QLatin1Char('.')))
            continue;
        if (!query.isEmpty() && !name.contains(query, Qt::CaseInsensitive))
            continue;
        // Tested after both filters, so hidden or unmatched names don't use up the limit. With
        // limit 2, two matches leave "truncated" false and a third sets it.
        if (entries.size() >= limit) {
            truncated = true;
            break;
        }
        entries.append(
            entry(name, (path == QLatin1String("/") ? QString() : path) + QLatin1Char('/') + name));
    }
    QJsonArray shortcutRows;
    for (const QJsonObject &shortcut : shortcuts)
        shortcutRows.append(shortcut);
    return {{QStringLiteral("path"), path},
            {QStringLiteral("parent"), parentOf(path)},
            {QStringLiteral("entries"), entries},
            {QStringLiteral("shortcuts"), shortcutRows},
            {QStringLiteral("truncated"), truncated}};
}
