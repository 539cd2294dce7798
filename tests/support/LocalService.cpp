/*
 * Plays two computers for a client: the constructor fills account, models and threads, then
 * registers command handlers on the service. A handler takes the device and thread ids from the
 * request and edits that thread in `threads`, directly or through a helper. `status` and
 * `activeTurnId` in the thread's state say whether a turn runs; starting, finishing and stopping
 * change both together. Changed turns go out through upsert(), from the event loop and not from
 * inside a handler, so an event loop has to run.
 */
#include "LocalService.h"

#include "TranscriptFixtures.h"

#include <QJsonArray>
#include <QTimer>

namespace {

using TranscriptFixtures::item;
using TranscriptFixtures::turnOf;

// The status given here is the list's alone. What an opened thread reports is the state passed to
// install(), so a running thread has to say so in both places, as t2 does.
QJsonObject row(const QString &id, const QString &title, const QString &project, int updated,
                const QString &status = QStringLiteral("idle"))
{
    return FakeAccount::thread(id, title,
                               QJsonObject{{QStringLiteral("projectName"), project},
                                           {QStringLiteral("status"), status},
                                           {QStringLiteral("controllable"), true},
                                           {QStringLiteral("updated_at"), updated}});
}

// The agent's answer to a message typed by hand: it says what it got, as the agents do.
QString replyTo(const QString &text)
{
    // The text goes into a markdown quote, where each line gets its own mark: "a\nb" becomes ">
    // a\n> b". replace() works in place, hence the copy of the const argument. The two titles
    // named at the end are those of t2 and t1 in fillConversations() and have to change with them.
    return QStringLiteral("收到。这是本地测试服务的自动回复，不会真的执行任何操作。\n\n"
                          "你发送的内容：\n\n> ") +
           QString(text).replace(QLatin1Char('\n'), QStringLiteral("\n> ")) +
           QStringLiteral("\n\n可以试试：在“重构会话列表的分页逻辑”里停止正在运行的轮次，"
                          "或在“修复桌面图标启动时 --demo 无效”里回答问题。");
}

// The sandbox a Codex thread reports: it may write in its project; full access must be asked for.
const QString workspaceWrite = QStringLiteral("workspaceWrite");
const QString fullAccess = QStringLiteral("dangerFullAccess");

// Breaks off after the third of three tests has started and before its result, so the command in
// t2 reads as still at work.
const QString runningOutput =
    QStringLiteral("$ ctest -R sidebar --output-on-failure\n"
                   "Test project /home/u/orvane/build\n"
                   "    Start 41: workspace/tst_sidebarmodel\n"
                   "1/3 Test #41: workspace/tst_sidebarmodel .......   Passed    1.84 sec\n"
                   "    Start 42: workspace/tst_sidebarview\n"
                   "2/3 Test #42: workspace/tst_sidebarview ........   Passed    3.10 sec\n"
                   "    Start 43: workspace/tst_threadlists");

} // namespace

// The member initialisers have bound the fakes to `service` before this body runs, so handlers
// registered here are newer than any the fakes registered while being constructed. The order in
// which handlers are asked relies on that.
LocalService::LocalService(int agentDelayMs, QObject *parent) : QObject(parent), m_agentDelayMs(agentDelayMs)
{
    account.name = accountName;
    account.password = password;
    account.devices = {FakeAccount::device(QStringLiteral("d1"), QStringLiteral("工作站")),
                       FakeAccount::device(QStringLiteral("d2"), QStringLiteral("笔记本"), true, false)};
    for (const QString &device : {QStringLiteral("d1"), QStringLiteral("d2")})
        access.computer(device).pin = pin;
    access.guardDevice = QStringLiteral("d1");
    knowledge.fillExample();
    // Thread rows refer to a project by its name, not its id: 官网, not site.
    threads.projects = {QJsonObject{{QStringLiteral("id"), QStringLiteral("orvane")},
                                    {QStringLiteral("name"), QStringLiteral("orvane")}},
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("site")},
                                    {QStringLiteral("name"), QStringLiteral("官网")}}};
    // The Codex states in fillConversations() name these ids and efforts, gpt-5 with medium and
    // gpt-5-mini with low; a model or effort dropped here has to go there too.
    threads.models = {
        QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-5")},
                    {QStringLiteral("name"), QStringLiteral("GPT-5")},
                    {QStringLiteral("defaultEffort"), QStringLiteral("medium")},
                    {QStringLiteral("efforts"),
                     QJsonArray{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}}},
        QJsonObject{
            {QStringLiteral("id"), QStringLiteral("gpt-5-mini")},
            {QStringLiteral("name"), QStringLiteral("GPT-5 mini")},
            {QStringLiteral("defaultEffort"), QStringLiteral("low")},
            {QStringLiteral("efforts"), QJsonArray{QStringLiteral("low"), QStringLiteral("medium")}}}};
    fillConversations();
    // A thread this client starts runs with full access, as the composer says while it is made.
    threads.createdCodexState = QJsonObject{{QStringLiteral("permissionType"), fullAccess}};

    // Handlers asked newest first: these answer before the plain ones of FakeThreads.
    service.onCommand(QStringLiteral("send"), [this](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const QString thread = request.value(QStringLiteral("threadId")).toString();
        const QString text = request.value(QStringLiteral("text")).toString();
        // Posted, so the handler returns its "queued" reply before the turn is added. The strings
        // are captured by value because the request need not outlive the handler; with `this` as
        // context the call is dropped if the service object is gone.
        QTimer::singleShot(0, this, [this, device, thread, text] { startTurn(device, thread, text); });
        auto reply =
            FakeService::Reply::ok(QJsonObject{{QStringLiteral("delivery"), QStringLiteral("queued")}});
        reply.withProgress(QJsonObject{{QStringLiteral("threadId"), thread},
                                       {QStringLiteral("message"), QStringLiteral("电脑已收到消息")}});
        return std::optional(reply);
    });
    // Fails when stopTurn() finds nothing to stop, for instance on a second interrupt right after
    // the first: the state is idle by then, even if the turn's update is still to come.
    service.onCommand(QStringLiteral("interrupt"), [this](const QJsonObject &request) {
        if (!stopTurn(request.value(QStringLiteral("deviceId")).toString(),
                      request.value(QStringLiteral("threadId")).toString()))
            return std::optional(FakeService::Reply::fail(QStringLiteral("当前没有正在运行的轮次")));
        return std::optional(FakeService::Reply::ok());
    });
    // Full access granted from the composer: the thread reports it from its next state on (the
    // client subscribes again after the reply); FakeThreads answers the command.
    service.onCommand(QStringLiteral("settings"), [this](const QJsonObject &request) {
        // Other modes leave the reported permission as it was.
        if (request.value(QStringLiteral("permissionMode")).toString() == QLatin1String("full"))
            threads
                .thread(request.value(QStringLiteral("deviceId")).toString(),
                        request.value(QStringLiteral("threadId")).toString())
                .state.insert(QStringLiteral("permissionType"), fullAccess);
        // An empty optional means no answer from here, so the command passes on to an older
        // handler; returning a reply would keep it from FakeThreads.
        return std::optional<FakeService::Reply>();
    });
    service.onCommand(QStringLiteral("answerQuestion"), [this](const QJsonObject &request) {
        if (!answerQuestion(request.value(QStringLiteral("deviceId")).toString(),
                            request.value(QStringLiteral("threadId")).toString(),
                            request.value(QStringLiteral("questionId")).toString(),
                            request.value(QStringLiteral("answer")).toString()))
            return std::optional(FakeService::Reply::fail(QStringLiteral("问题已回答或不存在")));
        return std::optional(FakeService::Reply::ok());
    });
}

// Each row put in the account's list has an install() further down under the same device and id.
// The two are joined by nothing but these strings, so a new thread needs both.
void LocalService::fillConversations()
{
    const QString d1 = QStringLiteral("d1");
    const QString d2 = QStringLiteral("d2");
    account.threads.insert(d1, {row(showcaseThread, QStringLiteral("修复桌面图标启动时 --demo 无效"),
                                    QStringLiteral("orvane"), 1000),
                                row(QStringLiteral("t2"), QStringLiteral("重构会话列表的分页逻辑"),
                                    QStringLiteral("orvane"), 990, QStringLiteral("active")),
                                row(QStringLiteral("t3"), QStringLiteral("发布前的回归检查（长会话）"),
                                    QStringLiteral("orvane"), 980),
                                row(QStringLiteral("claude:c1"), QStringLiteral("整理 0.2 版本的发布说明"),
                                    QStringLiteral("官网"), 970)});
    account.threads.insert(
        d2, {row(QStringLiteral("n1"), QStringLiteral("笔记本上的打包脚本"), QString(), 900),
             row(QStringLiteral("claude:n2"), QStringLiteral("检查 Wayland 下的输入法"), QString(), 890)});

    // Claude threads this client may drive (the desktop app does not hold them).
    const QJsonObject claudeState{{QStringLiteral("controllable"), true}};
    // A Codex thread runs with the model, effort and sandbox its computer chose.
    const QJsonObject codexState{{QStringLiteral("model"), QStringLiteral("gpt-5")},
                                 {QStringLiteral("effort"), QStringLiteral("medium")},
                                 {QStringLiteral("permissionType"), workspaceWrite}};

    // Markdown with code and a table, a tool run, two pictures, an open question, a delivered message.
    TranscriptFixtures::install(threads, d1, showcaseThread, TranscriptFixtures::screenshotTurns(),
                                codexState);

    // A turn at work: the stop button ends it.
    TranscriptFixtures::install(
        threads, d1, QStringLiteral("t2"),
        {TranscriptFixtures::realisticTurn(1, false),
         turnOf(QStringLiteral("run"),
                QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"),
                                QStringLiteral("把会话列表的分页改成按游标加载，并跑一遍相关测试。")),
                           item(QStringLiteral("c1"), QStringLiteral("commandExecution"), runningOutput)})},
        QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                    {QStringLiteral("activeTurnId"), QStringLiteral("run")},
                    {QStringLiteral("model"), QStringLiteral("gpt-5-mini")},
                    {QStringLiteral("effort"), QStringLiteral("low")},
                    {QStringLiteral("permissionType"), workspaceWrite}});

    // Long enough for two older pages (the client asks 40 turns at a time).
    QList<QJsonObject> long_;
    // At 40 turns a page the newest 40 come first and the remaining 80 make the two older pages.
    for (int i = 0; i < 120; ++i)
        long_.append(TranscriptFixtures::realisticTurn(i));
    TranscriptFixtures::install(threads, d1, QStringLiteral("t3"), long_, codexState);

    // Claude threads get a state without model, effort or permission type, unlike the Codex ones.
    TranscriptFixtures::install(
        threads, d1, QStringLiteral("claude:c1"),
        {turnOf(
            QStringLiteral("c1"),
            QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"),
                            QStringLiteral("根据提交记录整理 0.2 版本的发布说明，分成新功能和修复两节。")),
                       item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                            QStringLiteral("## 0.2 版本\n\n### 新功能\n\n- 主题画廊支持上传本机图片\n"
                                           "- 历史会话可按归档筛选\n\n### 修复\n\n"
                                           "- 复制工具输出时保留全部内容\n- 窗口不再超出屏幕"))})},
        claudeState);

    TranscriptFixtures::install(
        threads, d2, QStringLiteral("n1"),
        {TranscriptFixtures::realisticTurn(0, false), TranscriptFixtures::realisticTurn(1, false)},
        codexState);
    TranscriptFixtures::install(
        threads, d2, QStringLiteral("claude:n2"),
        {turnOf(QStringLiteral("w1"),
                QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"),
                                QStringLiteral("在 Wayland 会话里输入中文时候选框位置不对，帮我查一下。")),
                           item(QStringLiteral("a"), QStringLiteral("agentMessage"),
                                QStringLiteral("需要先确认输入法框架：运行 `echo $QT_IM_MODULE`，"
                                               "如果是 `fcitx`，请安装 `fcitx5-frontend-qt6`。"))})},
        claudeState);
}

// Marks the thread active before upsert() runs, then leaves the turn with the user's message alone
// until the timer adds the reply. Runs from a posted call, after the send handler has returned.
void LocalService::startTurn(const QString &device, const QString &thread, const QString &text)
{
    // One counter serves all threads, so the ids live1, live2 and so on never repeat within a
    // service. finishTurn() needs that to tell its own turn from a later one.
    const QString turn = QStringLiteral("live%1").arg(++m_sent);
    FakeThreads::Thread &t = threads.thread(device, thread);
    t.state.insert(QStringLiteral("status"), QStringLiteral("active"));
    t.state.insert(QStringLiteral("activeTurnId"), turn);
    t.state.insert(QStringLiteral("firstTurn"), false);
    threads.upsert(device, thread,
                   turnOf(turn, QJsonArray{item(QStringLiteral("u"), QStringLiteral("userMessage"), text)}));
    // Each message has its own timer. With a delay of 1500 ms and sends to one thread at 0 and
    // 1000, the timer at 1500 finds live2 active and leaves live1 alone; the one at 2500 answers
    // live2.
    QTimer::singleShot(m_agentDelayMs, this, [this, device, thread, turn, text] {
        finishTurn(device, thread, turn, replyTo(text));
    });
}

// Adds the reply only if `turn` is still the active one and is stored in the thread; otherwise
// neither state nor turns change.
void LocalService::finishTurn(const QString &device, const QString &thread, const QString &turn,
                              const QString &reply)
{
    FakeThreads::Thread &t = threads.thread(device, thread);
    // A turn stopped meanwhile keeps what it had.
    if (t.state.value(QStringLiteral("activeTurnId")).toString() != turn)
        return;
    for (const QJsonObject &existing : std::as_const(t.turns)) {
        if (existing.value(QStringLiteral("id")).toString() != turn)
            continue;
        QJsonArray items = existing.value(QStringLiteral("items")).toArray();
        items.append(item(QStringLiteral("a"), QStringLiteral("agentMessage"), reply));
        t.state.insert(QStringLiteral("status"), QStringLiteral("idle"));
        // The empty id means that nothing runs: stopTurn() then returns false and a late
        // finishTurn() matches no turn.
        t.state.insert(QStringLiteral("activeTurnId"), QString());
        // The turn is rebuilt whole from its id and all its items, the old ones included. upsert()
        // may change the list being walked, so the loop is left right after it.
        threads.upsert(device, thread, turnOf(turn, items));
        return;
    }
}

// Works for turns begun by startTurn() and for the one t2 is installed with, whose id "run" is
// also its activeTurnId. False means no active id, or no stored turn with that id; the state is
// then untouched.
bool LocalService::stopTurn(const QString &device, const QString &thread)
{
    FakeThreads::Thread &t = threads.thread(device, thread);
    const QString running = t.state.value(QStringLiteral("activeTurnId")).toString();
    if (running.isEmpty())
        return false;
    for (const QJsonObject &existing : std::as_const(t.turns)) {
        if (existing.value(QStringLiteral("id")).toString() != running)
            continue;
        QJsonArray items = existing.value(QStringLiteral("items")).toArray();
        items.append(item(QStringLiteral("stopped"), QStringLiteral("agentMessage"),
                          QStringLiteral("已按要求停止。")));
        // Changed at once, not in the posted call, so the pending reply is cancelled: a turn sent
        // at 0 and stopped at 500 ms is no longer active when its timer fires at 1500, and
        // finishTurn() returns.
        t.state.insert(QStringLiteral("status"), QStringLiteral("idle"));
        t.state.insert(QStringLiteral("activeTurnId"), QString());
        // Only the turn's update waits, so that the interrupt handler returns its reply first.
        // `items` is a copy and stays valid until then.
        QTimer::singleShot(0, this, [this, device, thread, running, items] {
            threads.upsert(device, thread, turnOf(running, items));
        });
        return true;
    }
    return false;
}

// Looks through every item of every turn for an open question with this id and closes the first
// one found. An unknown id gives false, and so does a question already stored as answered, so a
// later answer cannot replace the first.
bool LocalService::answerQuestion(const QString &device, const QString &thread, const QString &question,
                                  const QString &answer)
{
    FakeThreads::Thread &t = threads.thread(device, thread);
    for (const QJsonObject &turn : std::as_const(t.turns)) {
        QJsonArray items = turn.value(QStringLiteral("items")).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject entry = items.at(i).toObject();
            // Items without questions yield an empty array here and are passed over.
            QJsonArray questions = entry.value(QStringLiteral("questions")).toArray();
            for (qsizetype q = 0; q < questions.size(); ++q) {
                QJsonObject asked = questions.at(q).toObject();
                // A missing "answered" reads as false, so such a question counts as open.
                if (asked.value(QStringLiteral("id")).toString() != question ||
                    asked.value(QStringLiteral("answered")).toBool())
                    continue;
                asked.insert(QStringLiteral("answered"), true);
                asked.insert(QStringLiteral("answer"), answer);
                // Qt's JSON values are copies, so the change has to be written back from the
                // inside out: question into questions, questions into the item, item into items.
                // Leaving out one step would lose the answer.
                questions.replace(q, asked);
                entry.insert(QStringLiteral("questions"), questions);
                items.replace(i, entry);
                const QJsonObject updated = turnOf(turn.value(QStringLiteral("id")).toString(), items);
                // Sent after the handler has returned its reply. `updated` is complete before the
                // call is posted, so nothing refers to the loop's variables later.
                QTimer::singleShot(
                    0, this, [this, device, thread, updated] { threads.upsert(device, thread, updated); });
                return true;
            }
        }
    }
    return false;
}
