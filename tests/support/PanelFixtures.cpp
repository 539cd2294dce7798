/*
 * Fills the fakes of a management harness with the lists of computer d1: current threads, archived
 * threads and shares. It only assigns data and announces nothing itself, so a store that has
 * already loaded its lists is not told from here.
 */
#include "PanelFixtures.h"

#include "Harnesses.h"

#include <QJsonObject>

namespace PanelFixtures {

void seed(ManagementHarness &harness)
{
    // Ids are read as Latin-1, so keep them ASCII; titles come as QString and may hold anything.
    const auto thread = [](const char *id, const QString &title, const QJsonObject &extra = {}) {
        return FakeAccount::thread(QString::fromLatin1(id), title, extra);
    };
    const QJsonObject client{{QStringLiteral("projectName"), QStringLiteral("orvane-client")}};
    const QJsonObject gateway{{QStringLiteral("projectName"), QStringLiteral("gateway")}};
    // The title of h4 holds markup, like the second name in the shares, to show whether a view
    // prints such text literally.
    QList<QJsonObject> rows = {
        thread("h1", QStringLiteral("重构同步模块并补充合并测试"), client),
        thread("h2", QStringLiteral("发布说明整理"), client),
        thread("h3",
               QStringLiteral(
                   "一个非常非常长的会话标题，用来检查历史面板在宽度不足时是否正确截断而不是撑开整个布局"),
               gateway),
        thread("h4", QStringLiteral("<img src=file:///etc/passwd> 网关超时排查"), gateway),
        thread("h5", QStringLiteral("正在运行的会话"),
               QJsonObject{{QStringLiteral("status"), QStringLiteral("active")}}),
        thread("claude:c1", QStringLiteral("Claude 代码审查"),
               QJsonObject{{QStringLiteral("controllable"), true},
                           {QStringLiteral("projectName"), QStringLiteral("gateway")}}),
    };
    // Ids count from 0 and titles from 1: old0 is 旧会话 1, old13 is 旧会话 14. With the six above that
    // makes 20 rows.
    for (int i = 0; i < 14; ++i)
        rows.append(FakeAccount::thread(QStringLiteral("old%1").arg(i),
                                        QStringLiteral("旧会话 %1：日志分析").arg(i + 1)));
    // Replaces whatever rows d1 had.
    harness.account->threads[QStringLiteral("d1")] = rows;
    harness.management.archived[QStringLiteral("d1")] = {
        thread("a1", QStringLiteral("已归档：数据库迁移方案"), client),
        thread("a2", QStringLiteral("已归档：性能基准"), gateway),
    };
    // Keyed by computer, not by thread.
    harness.management.shares[QStringLiteral("d1")] = {
        QJsonObject{{QStringLiteral("name"), QStringLiteral("李雷")},
                    {QStringLiteral("role"), QStringLiteral("view")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("<b>韩梅梅</b>")},
                    {QStringLiteral("role"), QStringLiteral("control")}},
    };
}

} // namespace PanelFixtures
