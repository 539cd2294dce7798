/*
 * Builds transcript turns as JSON and puts them into a thread of FakeThreads. item() makes one
 * entry and turnOf() groups entries under an id; the larger builders fill such turns with fixed
 * Chinese and English text. Pictures are painted and encoded on the spot, so no image files are
 * needed. The builders only return values: nothing reaches a thread until install() is called with
 * the finished turns.
 */
#include "TranscriptFixtures.h"

#include "FakeThreads.h"
#include "support/ImageBytes.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>

namespace TranscriptFixtures {

// `hue` goes to fromHsv() as it is, so keep it within 0 to 359. Only the second colour wraps: hue
// 320 gives 380 % 360 = 20.
QString imageDataUrl(int width, int height, const char *format, int hue)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(hue, 120, 240));
    gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 150));
    // A QImage made from a size starts with undefined pixels. The gradient covers the full
    // rectangle, so none of them end up in the encoded picture.
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 180));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(width * 0.35, height * 0.45), width * 0.18, height * 0.22);
    // Painting must be over before the image is encoded.
    painter.end();
    const QByteArray bytes = imageBytes::encoded(image, format);
    // The format name is compared in lower case, so "PNG" and "png" both match. Any other name is
    // labelled jpeg, so a third format would carry the wrong type in its URL.
    const QString mime = QString::fromLatin1(format).toLower() == QLatin1String("png")
                             ? QStringLiteral("png")
                             : QStringLiteral("jpeg");
    return QStringLiteral("data:image/%1;base64,").arg(mime) + QString::fromLatin1(bytes.toBase64());
}

QJsonObject item(const QString &id, const QString &type, const QString &text)
{
    return QJsonObject{
        {QStringLiteral("id"), id}, {QStringLiteral("type"), type}, {QStringLiteral("text"), text}};
}

QJsonObject turnOf(const QString &id, const QJsonArray &items)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("items"), items}};
}

namespace {

// Shared by realisticTurn() and screenshotTurns(). It mixes inline code, a fenced block, a table
// and plain paragraphs in one reply; the blank lines between them keep them separate markdown
// blocks.
const QString codeReply = QStringLiteral(
    "问题出在 `LaunchChoice::parse()`：它只在第一个参数里找 `--demo`，而桌面文件会在前面加上 `%U`。\n\n"
    "改成在全部参数里查找即可：\n\n"
    "```cpp\n"
    "bool demo = std::any_of(arguments.begin(), arguments.end(),\n"
    "                        [](const QString &a) { return a == QLatin1String(\"--demo\"); });\n"
    "```\n\n"
    "| 启动方式 | 修改前 | 修改后 |\n"
    "|---|---|---|\n"
    "| 终端直接运行 | 生效 | 生效 |\n"
    "| 桌面图标 | 不生效 | 生效 |\n\n"
    "This keeps the existing behaviour for the stdin login path as well.");

const QString toolOutput = QStringLiteral(
    "src/workspace/LaunchChoice.cpp:18:    if (arguments.value(1) == QLatin1String(\"--demo\"))\n"
    "src/workspace/LaunchChoice.cpp:19:        return Choice::Demo;\n"
    "tests/workspace/tst_launch.cpp:42:    QCOMPARE(parse({\"orvane\", \"--demo\"}), Choice::Demo);\n"
    "3 matches in 2 files (0.012 s)");

} // namespace

// The kind of turn repeats every four indexes. Item ids such as "u" and "a" recur in each turn
// that has them, so they identify an item only together with the turn's id, which holds the index.
QJsonObject realisticTurn(int index, bool images)
{
    const QString id = QStringLiteral("turn%1").arg(index);
    QJsonArray items;
    items.append(
        item(QStringLiteral("u"), QStringLiteral("userMessage"),
             QStringLiteral(
                 "第 %1 步：请检查启动流程里 --demo 参数的处理，并说明 why it fails on the desktop entry.")
                 .arg(index)));
    // Remainders 0, 1 and 2 have their own case and 3 falls to the default: index 7 gives 7 % 4 =
    // 3, a question.
    switch (index % 4) {
    case 0:
        items.append(item(QStringLiteral("c1"), QStringLiteral("commandExecution"), toolOutput));
        items.append(item(
            QStringLiteral("c2"), QStringLiteral("fileChange"),
            QStringLiteral("M src/workspace/LaunchChoice.cpp\n@@ -15,7 +15,8 @@\n-    if (arguments.value(1) "
                           "== \"--demo\")\n+    if (arguments.contains(\"--demo\"))")));
        items.append(item(QStringLiteral("a"), QStringLiteral("agentMessage"), codeReply));
        break;
    case 1:
        items.append(item(QStringLiteral("r"), QStringLiteral("reasoning"),
                          QStringLiteral("先确认参数来源，再看桌面文件的 Exec 行。")));
        items.append(item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                          QStringLiteral("已经修改完成，测试全部通过。主要变化：\n\n- 参数在全部位置查找\n- "
                                         "新增一个测试用例覆盖桌面启动\n- 文档同步更新")));
        break;
    case 2: {
        QJsonObject reply = item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                                 QStringLiteral("截图里的错误提示来自登录页。"));
        // 100 is a multiple of 4, so indexes 2, 102, 202 and so on all land in this case, giving
        // one picture per hundred turns. The hue varies with the index: 2 gives 74, and 102 gives
        // 3774 % 360 = 174.
        if (images && index % 100 == 2)
            reply.insert(QStringLiteral("images"),
                         QJsonArray{imageDataUrl(800, 500, "PNG", (index * 37) % 360)});
        items.append(reply);
        break;
    }
    default: {
        // This question is already settled: "answered" is true and "answer" repeats one of the
        // options. The one in screenshotTurns() has neither key and stays open.
        QJsonObject question = item(QStringLiteral("q"), QStringLiteral("agentMessage"),
                                    QStringLiteral("需要确认一下部署方式。"));
        question.insert(
            QStringLiteral("questions"),
            QJsonArray{QJsonObject{
                {QStringLiteral("id"), QStringLiteral("q%1").arg(index)},
                {QStringLiteral("title"), QStringLiteral("要同时更新打包脚本吗？")},
                {QStringLiteral("options"), QJsonArray{QStringLiteral("更新"), QStringLiteral("暂不更新")}},
                {QStringLiteral("answered"), true},
                {QStringLiteral("answer"), QStringLiteral("更新")}}});
        items.append(question);
        break;
    }
    }
    return turnOf(id, items);
}

// Returns four turns whatever `sections` is: m0 to m2, then the long one, "l". With 0 sections the
// long reply is an empty text.
QList<QJsonObject> longReplyTurns(int sections)
{
    QList<QJsonObject> turns;
    for (int i = 0; i < 3; ++i)
        turns << FakeThreads::turn(QString("m%1").arg(i), QString("第 %1 个问题：部署脚本要怎么改？").arg(i),
                                   QString("第 %1 个回答：已经按顺序检查过，结果都正常。").arg(i));
    QString text;
    for (int i = 0; i < sections; ++i) {
        QStringList links;
        // arg() replaces every occurrence of the lowest marker, so both numbers appear in the
        // label and in the path: section 3, link 1 reads "3-1" and ends in "3/1".
        for (int j = 0; j < 5; ++j)
            links << QString("[文档 %1-%2](https://example.com/%1/%2)").arg(i).arg(j);
        // The joined links go in last, so their text is never searched for the section number's
        // marker.
        text +=
            QString("## 第 %1 节\n\n本节先核对配置，再看%2，最后记录结果。\n\n").arg(i).arg(links.join("、"));
    }
    const QJsonArray items{
        QJsonObject{{"id", "u"}, {"type", "userMessage"}, {"text", "把每一节的检查结果和文档都列出来。"}},
        QJsonObject{{"id", "a"}, {"type", "agentMessage"}, {"text", text}}};
    turns << QJsonObject{{"id", "l"}, {"items", items}};
    return turns;
}

QList<QJsonObject> screenshotTurns()
{
    QList<QJsonObject> turns;
    turns << turnOf(
        QStringLiteral("s1"),
        QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"),
                        QStringLiteral("帮我看看启动流程，为什么从桌面图标打开时 --demo 参数没有生效？")),
                   item(QStringLiteral("c1"), QStringLiteral("commandExecution"), toolOutput),
                   item(QStringLiteral("c2"), QStringLiteral("reasoning"), QStringLiteral("先看参数解析。")),
                   item(QStringLiteral("a"), QStringLiteral("agentMessage"), codeReply)});
    // The message carries one wide PNG and one tall JPEG, so a view has to lay out two shapes side
    // by side and decode two formats.
    QJsonObject pictures = item(QStringLiteral("u"), QStringLiteral("userMessage"),
                                QStringLiteral("这是两张截图：左边是终端，右边是桌面图标启动后的窗口。"));
    pictures.insert(QStringLiteral("images"),
                    QJsonArray{imageDataUrl(640, 400, "PNG", 200), imageDataUrl(400, 520, "JPEG", 20)});
    QJsonObject question = item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                                QStringLiteral("看到了。修改前需要确认一件事。"));
    question.insert(QStringLiteral("questions"),
                    QJsonArray{QJsonObject{
                        {QStringLiteral("id"), QStringLiteral("deploy")},
                        {QStringLiteral("title"), QStringLiteral("要同时更新 .desktop 文件里的 Exec 行吗？")},
                        {QStringLiteral("options"),
                         QJsonArray{QStringLiteral("同时更新"), QStringLiteral("只改代码")}}}});
    turns << turnOf(QStringLiteral("s2"), QJsonArray{pictures, question});
    // Adjacent literals join without a gap, so the tags split across source lines come out whole;
    // the only line breaks are the written ones. The time is fixed text, which keeps screenshots
    // the same from run to run.
    const QString heartbeat =
        QStringLiteral("<heartbeat><automation_id>nightly-check</"
                       "automation_id><current_time_iso>2026-12-12T06:00:00Z</current_time_iso>"
                       "<instructions>每天早上检查一次构建：\n1. 拉取最新代码\n2. 运行全部测试\n3. "
                       "汇总失败的用例\n4. 把结果写进 BUILD.md\n5. 失败时通知我"
                       "</instructions></heartbeat>");
    turns << turnOf(QStringLiteral("s3"),
                    QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"), heartbeat),
                               item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                                    QStringLiteral("构建检查已完成：全部 412 个测试通过。"))});
    return turns;
}

// These keys belong to the thread and not to a turn, so pass the result as the `state` of
// install().
QJsonObject workingState()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                       {QStringLiteral("hint"), QStringLiteral("桌面端正在运行，回复会在完成后同步。")},
                       {QStringLiteral("deliveries"),
                        QJsonArray{QJsonObject{{QStringLiteral("status"), QStringLiteral("delivered")}},
                                   QJsonObject{{QStringLiteral("status"), QStringLiteral("held")}}}}};
}

// Turns are replaced but state is merged key by key. Keys that `state` lacks keep their old
// values, so the default empty state changes none: after workingState(), installing only a new
// "status" leaves "hint" and "deliveries" in place.
void install(FakeThreads &threads, const QString &device, const QString &thread,
             const QList<QJsonObject> &turns, const QJsonObject &state)
{
    // Bound by reference, because changes to a copy would not reach the fake's thread.
    FakeThreads::Thread &t = threads.thread(device, thread);
    t.turns = turns;
    for (auto it = state.constBegin(); it != state.constEnd(); ++it)
        t.state.insert(it.key(), it.value());
}

} // namespace TranscriptFixtures
