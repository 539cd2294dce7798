/*
 * Drives a Relay against a FakeService and checks what callers see of results, progress, pushed
 * events, time-outs and lost sockets. init builds a fresh pair for each test, and connectRelay
 * opens the channel where a test needs it. Commands run inside probes, whose done, error and value
 * are polled while the event loop turns. Tests hold a reply to keep a command in flight, then
 * answer it by the id found in the service's messages. Before claiming that nothing happened, many
 * tests call settle or reconnected, so that late packets or reports have had their chance to show.
 */
#include "model/Durations.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "support/Barrier.h"
#include "support/FakeService.h"
#include "support/TaskProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// Expected for a lost socket, for an explicit disconnect() and for a connection that could not be
// made, so the text alone does not tell these apart.
const QString disconnected = QStringLiteral("连接断开，操作结果请核对原会话；不会自动重发");
const QString timedOut = QStringLiteral("响应超时；请核对原会话，操作不会自动重发");

// Bad JSON gives an empty object here rather than a failure, so a typing error in a table row
// would show up as missing fields.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestRelayChannel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<Relay> m_relay;
    // Filled by the handler that init installs. A test that assigns its own onEvent has to append
    // here itself if it wants to count events.
    QList<QJsonObject> m_events;
    // Counts calls of onDisconnect, which reports a lost connection but stays silent when the
    // program itself calls disconnect().
    int m_disconnects = 0;

    // Waits for both ends, since the relay and the service may notice the connection at different
    // moments. A QTRY macro that fails in here returns from this helper alone: the failure is
    // recorded, but the calling test goes on.
    void connectRelay()
    {
        m_relay->connect();
        QTRY_VERIFY(m_relay->isConnected());
        QTRY_COMPARE(m_service->openConnections(), 1);
    }

    // Everything sent before on the open channel has been handled on both sides.
    bool settle() { return barrier::settle(m_relay.get(), *m_service); }
    // Everything the channel thread had to report of the sockets lost or closed before has been
    // handled: a new socket's round trip comes after it.
    bool reconnected()
    {
        // Reports already queued from the old socket are handled before the new one is opened, so
        // they cannot be mixed up with it.
        barrier::drain();
        durations::setScale(1.0); // the new socket's heartbeat must not drop it on a loaded machine
        m_relay->connect();
        // Returned as a bool instead of being checked here, so that QVERIFY in the caller ends the
        // test itself on failure.
        return QTest::qWaitFor([this] { return m_relay->isConnected(); }) &&
               barrier::roundTrip(m_relay.get());
    }

private Q_SLOTS:
    void init()
    {
        // Real durations by default: a held command cannot time out and no heartbeat fires
        // while a test runs, however loaded the machine. Tests of the timers scale them down.
        durations::setScale(1.0);
        // The service has to listen before the relay is built, because the relay is given its
        // origin.
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_relay = std::make_unique<Relay>(m_service->origin(), true);
        m_events.clear();
        m_disconnects = 0;
        m_relay->onEvent = [this](const QJsonObject &event) { m_events.append(event); };
        m_relay->onDisconnect = [this] { ++m_disconnects; };
    }

    void cleanup()
    {
        // The relay goes first, while the service still exists. In the other order it would see
        // its connection vanish and could call handlers during the teardown.
        m_relay.reset();
        m_service.reset();
    }

    void requestPacketCarriesIdAndAction()
    {
        connectRelay();
        // The fields bring their own id and action to show that neither can replace what the relay
        // sets: the packet must say history, not other, while offset passes through unchanged.
        auto call = probe(
            m_relay->command(QStringLiteral("history"), {{QStringLiteral("id"), QStringLiteral("mine")},
                                                         {QStringLiteral("action"), QStringLiteral("other")},
                                                         {QStringLiteral("offset"), 5}}));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        const auto sent = m_service->messages();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().action(), QStringLiteral("history"));
        // The id must be an upper-case UUID without braces, which the caller's "mine" could not
        // match.
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(sent.first().id())
                    .hasMatch());
        QCOMPARE(sent.first().json.value(QStringLiteral("offset")).toInt(), 5);
        QVERIFY(!sent.first().raw.contains('\n'));
    }

    void resultsAreMatchedById()
    {
        connectRelay();
        // A held reply leaves the command in flight until the test answers it by id.
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        auto first = probe(m_relay->command(QStringLiteral("history"), {{QStringLiteral("n"), 1}}));
        auto second = probe(m_relay->command(QStringLiteral("history"), {{QStringLiteral("n"), 2}}));
        QTRY_COMPARE(m_service->messages().size(), 2);
        const auto sent = m_service->messages();
        // The test does not rely on which command arrived first. It finds them by their n field:
        // if sent[0] carries n = 1, its id belongs to the first call and sent[1] to the second.
        const QString firstId =
            sent[0].json.value(QStringLiteral("n")).toInt() == 1 ? sent[0].id() : sent[1].id();
        const QString secondId = firstId == sent[0].id() ? sent[1].id() : sent[0].id();
        // The second call is answered first, and with success, while the first gets an error. A
        // relay that matched by order of sending would hand both to the wrong caller.
        m_service->sendResult(secondId, {{QStringLiteral("answer"), QStringLiteral("二")}});
        m_service->sendError(firstId, QStringLiteral("电脑离线"));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(second->value->value(QStringLiteral("answer")).toString(), QStringLiteral("二"));
        QCOMPARE(first->error, QStringLiteral("电脑离线"));
    }

    void resultsAndEventsArriveOnTheGuiThreadInOrder()
    {
        connectRelay();
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        QList<std::shared_ptr<TaskProbe<QJsonObject>>> calls;
        for (int i = 0; i < 6; ++i)
            calls << probe(m_relay->command(QStringLiteral("history"), {{QStringLiteral("n"), i}}));
        QTRY_COMPARE(m_service->messages().size(), 6);
        QThread *eventThread = nullptr;
        m_relay->onEvent = [&eventThread](const QJsonObject &) { eventThread = QThread::currentThread(); };
        // Answer in reverse order of sending; callers resume in the order the answers arrive.
        const auto sent = m_service->messages();
        // With six commands the answers go out for sent[5] down to sent[0], so the one received
        // last is answered first.
        for (int i = int(sent.size()) - 1; i >= 0; --i)
            m_service->sendResult(sent[i].id(),
                                  {{QStringLiteral("n"), sent[i].json.value(QStringLiteral("n"))}});
        m_service->push({{QStringLiteral("type"), QStringLiteral("devices")}});
        for (const auto &call : calls)
            QTRY_VERIFY(call->done);
        // Neighbours are compared by the n they carry, which is also their index in calls. For i =
        // 0, sent[1] was answered just before sent[0], so the call behind sent[1] must have
        // finished earlier.
        for (int i = 0; i + 1 < int(sent.size()); ++i) {
            const int later = sent[i].json.value(QStringLiteral("n")).toInt();
            const int earlier = sent[i + 1].json.value(QStringLiteral("n")).toInt();
            QVERIFY(calls[earlier]->finishedAt < calls[later]->finishedAt);
        }
        QTRY_VERIFY(eventThread);
        QCOMPARE(eventThread, QCoreApplication::instance()->thread());
    }

    void resultShapes_data()
    {
        QTest::addColumn<QByteArray>("tail"); // what follows the id in the result packet
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonObject>("result");
        QTest::newRow("result object")
            << QByteArray(R"(,"result":{"a":1}})") << QString() << parse(R"({"a":1})");
        QTest::newRow("result missing") << QByteArray("}") << QString() << QJsonObject();
        QTest::newRow("result not an object")
            << QByteArray(R"(,"result":[1,2]})") << QString() << QJsonObject();
        // An error that is not a string does not count as one: the 7 is passed over and the result
        // is delivered.
        QTest::newRow("numeric error is success")
            << QByteArray(R"(,"error":7,"result":{"b":true}})") << QString() << parse(R"({"b":true})");
        QTest::newRow("empty error text fails")
            << QByteArray(R"(,"error":""})") << QString("") << QJsonObject();
        QTest::newRow("error text") << QByteArray(R"(,"error":"不可用"})") << QString("不可用")
                                    << QJsonObject();
    }
    void resultShapes()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QString, error);
        QFETCH(QJsonObject, result);
        connectRelay();
        m_service->onCommand(QStringLiteral("models"), [tail](const QJsonObject &request) {
            const QByteArray id = request.value(QStringLiteral("id")).toString().toUtf8();
            // The packet is put together by hand so that a row can leave out or distort parts of
            // it. The tail "}" gives a packet with just a type and an id, which must succeed with
            // an empty object.
            return FakeService::Reply::rawMessage("{\"type\":\"result\",\"id\":\"" + id + '"' + tail);
        });
        auto call = probe(m_relay->command(QStringLiteral("models"), {}));
        QTRY_VERIFY(call->done);
        // A null error in the table means success is expected. An empty but non-null one means
        // failure, and because QCOMPARE does not tell the two apart, failed() is checked as well.
        if (error.isNull()) {
            QCOMPARE(call->error, QString());
            QCOMPARE(*call->value, result);
        } else {
            QVERIFY(call->failed());
            QCOMPARE(call->error, error);
        }
        QCOMPARE(m_disconnects, 0);
    }

    void progressGoesToItsClosureAndEventsKeepTheirOrder()
    {
        connectRelay();
        // Both progress packets belong to this command and go to its closure with their type field
        // still in place. They must not turn up among the events.
        m_service->reply(QStringLiteral("send"),
                         FakeService::Reply::ok({{QStringLiteral("done"), true}})
                             .withProgress({{QStringLiteral("threadId"), QStringLiteral("t1")}})
                             .withProgress({{QStringLiteral("step"), 2}}));
        QList<QJsonObject> progress;
        auto call = probe(m_relay->command(
            QStringLiteral("send"), {}, [&progress](const QJsonObject &packet) { progress.append(packet); }));
        // Twenty events numbered 0 to 19 are pushed while the command may still be running, and
        // one without a type follows as number 20. That makes 21, and their order is checked among
        // themselves, not against the progress packets.
        for (int i = 0; i < 20; ++i)
            m_service->push(
                {{QStringLiteral("type"), QStringLiteral("threads")}, {QStringLiteral("seq"), i}});
        m_service->push({{QStringLiteral("seq"), 20}}); // no type at all is an event too
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress[0].value(QStringLiteral("threadId")).toString(), QStringLiteral("t1"));
        QCOMPARE(progress[0].value(QStringLiteral("type")).toString(), QStringLiteral("progress"));
        QCOMPARE(progress[1].value(QStringLiteral("step")).toInt(), 2);
        QTRY_COMPARE(m_events.size(), 21);
        for (int i = 0; i < 21; ++i)
            QCOMPARE(m_events[i].value(QStringLiteral("seq")).toInt(), i);
    }

    void strayPacketsChangeNothing()
    {
        connectRelay();
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        auto call = probe(m_relay->command(QStringLiteral("history"), {}));
        QTRY_COMPARE(m_service->messages().size(), 1);
        // None of the packets from here to the array may end the waiting call, close the channel
        // or be passed on as an event. They cover an unknown id, progress nobody listens for, a
        // missing id, an id that is a number and an array at the top level.
        m_service->sendResult(QStringLiteral("UNKNOWN-ID"), {{QStringLiteral("x"), 1}});
        m_service->sendProgress(m_service->messages().first().id()); // no closure for it
        m_service->sendText(R"({"type":"result"})");
        m_service->sendText(R"({"type":"progress","id":17})");
        m_service->sendText(R"([{"type":"result"}])");
        m_service->push({{QStringLiteral("type"), QStringLiteral("somethingNew")}});
        // One event in total shows that an unfamiliar type is passed on while the stray results
        // and progress before it were not.
        QTRY_COMPARE(m_events.size(), 1);
        QCOMPARE(m_events.first().value(QStringLiteral("type")).toString(), QStringLiteral("somethingNew"));
        QVERIFY(settle());
        QVERIFY(!call->done);
        QCOMPARE(m_disconnects, 0);
        // The call can still be answered after the strays, so its entry was neither removed nor
        // damaged.
        m_service->sendResult(m_service->messages().first().id(), {{QStringLiteral("ok"), 1}});
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->value(QStringLiteral("ok")).toInt(), 1);
    }

    void failingHandlersKeepTheChannel()
    {
        connectRelay();
        // ignoreMessage covers one message per call and fails the test if that message does not
        // come. Three are due: one from the progress closure and two from the pushed events.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Relay: a handler failed")));
        m_relay->onEvent = [this](const QJsonObject &event) {
            // The event is recorded before the throw, so the count further down proves that the
            // handler ran again after its first failure.
            m_events.append(event);
            throw RelayError(QStringLiteral("处理失败"));
        };
        m_service->reply(QStringLiteral("send"),
                         FakeService::Reply::ok().withProgress({{QStringLiteral("step"), 1}}));
        auto call = probe(m_relay->command(
            QStringLiteral("send"), {}, [](const QJsonObject &) { throw std::runtime_error("progress"); }));
        m_service->push({{QStringLiteral("type"), QStringLiteral("devices")}});
        m_service->push({{QStringLiteral("type"), QStringLiteral("threads")}});
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        QTRY_COMPARE(m_events.size(), 2);
        QCOMPARE(m_disconnects, 0);
        QVERIFY(m_relay->isConnected());
    }

    void identicalReadsShareOneRequest_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("list") << "list";
        QTest::newRow("subscribe") << "subscribe";
        QTest::newRow("models") << "models";
        QTest::newRow("projects") << "projects";
    }
    void identicalReadsShareOneRequest()
    {
        QFETCH(QString, action);
        connectRelay();
        // The fields name this device, and without access the command would be refused before it
        // could be sent or shared.
        m_relay->allowDevice(QStringLiteral("d1"));
        m_service->reply(action, FakeService::Reply::held());
        const QJsonObject fields = parse(R"({"deviceId":"d1","limit":15,"nested":{"b":1,"a":2}})");
        // The same content as above with its keys in another order, in the nested object too. Two
        // such reads must count as identical.
        const QJsonObject reordered = parse(R"({"nested":{"a":2,"b":1},"limit":15,"deviceId":"d1"})");
        auto first = probe(m_relay->command(action, fields));
        auto second = probe(m_relay->command(action, reordered));
        // The channel keeps the order of sending: once a later command is in, a second
        // request would be in too, however slow the machine.
        auto later = probe(m_relay->command(QStringLiteral("history"), {}));
        QTRY_COMPARE(m_service->messages(QStringLiteral("history")).size(), 1);
        QCOMPARE(m_service->messages(action).size(), 1);
        // There is one request on the wire, so this single result has to complete both callers
        // with the same value.
        m_service->sendResult(m_service->messages(action).first().id(), {{QStringLiteral("rows"), 3}});
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->value->value(QStringLiteral("rows")).toInt(), 3);
        QCOMPARE(*second->value, *first->value);

        // Once the reply is in, the same read goes to the wire again.
        auto third = probe(m_relay->command(action, fields));
        QTRY_COMPARE(m_service->messages(action).size(), 2);
        // A failed read finishes like a successful one, and the service's error text reaches the
        // caller unchanged.
        m_service->sendError(m_service->messages(action).last().id(), QStringLiteral("失败"));
        QTRY_VERIFY(third->done);
        QCOMPARE(third->error, QStringLiteral("失败"));
    }

    void mergedCallersShareAFailure()
    {
        connectRelay();
        m_service->reply(QStringLiteral("list"), FakeService::Reply::held());
        auto first = probe(m_relay->command(QStringLiteral("list"), {}));
        auto second = probe(m_relay->command(QStringLiteral("list"), {}));
        QTRY_COMPARE(m_service->messages().size(), 1);
        // The two callers wait on one request, yet each must be resumed with the error when the
        // channel goes away.
        m_relay->disconnect();
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->error, disconnected);
        QCOMPARE(second->error, disconnected);
    }

    void readsWithProgressOrOtherActionsAreNotMerged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("withProgress");
        QTest::newRow("list with progress") << "list" << true;
        QTest::newRow("history") << "history" << false;
    }
    void readsWithProgressOrOtherActionsAreNotMerged()
    {
        QFETCH(QString, action);
        QFETCH(bool, withProgress);
        connectRelay();
        m_service->reply(action, FakeService::Reply::held());
        // An empty Progress counts as no closure. A real one rules out sharing even for list,
        // which is merged without it, while history is sent twice in either case.
        const Relay::Progress progress =
            withProgress ? Relay::Progress([](const QJsonObject &) {}) : Relay::Progress();
        auto first = probe(m_relay->command(action, {}, progress));
        auto second = probe(m_relay->command(action, {}, progress));
        QTRY_COMPARE(m_service->messages(action).size(), 2);
    }

    void deviceAccessGate_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<bool>("sent");
        QTest::newRow("locked device") << "subscribe" << parse(R"({"deviceId":"locked"})") << false;
        QTest::newRow("unlocked device") << "subscribe" << parse(R"({"deviceId":"open"})") << true;
        // The four pin actions pass for a locked device. If the gate stopped them too, there would
        // be no way to unlock it.
        QTest::newRow("pin unlock") << "pinUnlock" << parse(R"({"deviceId":"locked"})") << true;
        QTest::newRow("pin challenge") << "pinChallenge" << parse(R"({"deviceId":"locked"})") << true;
        QTest::newRow("pin lock") << "pinLock" << parse(R"({"deviceId":"locked"})") << true;
        QTest::newRow("pin resume") << "pinResume" << parse(R"({"deviceId":"locked"})") << true;
        // The gate looks at text ids alone, so a numeric deviceId is sent on as if no device were
        // named.
        QTest::newRow("device id not text") << "send" << parse(R"({"deviceId":5})") << true;
        QTest::newRow("no device") << "list" << QJsonObject() << true;
    }
    void deviceAccessGate()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, fields);
        QFETCH(bool, sent);
        connectRelay();
        m_relay->allowDevice(QStringLiteral("open"));
        auto call = probe(m_relay->command(action, fields));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, sent ? QString() : QStringLiteral("请先输入这台电脑的 4 位 PIN 解锁"));
        // A refused command must not reach the service at all. The error alone would not show
        // that.
        QCOMPARE(m_service->messages().size(), sent ? 1 : 0);
    }

    void gateHoldsEvenWhileAnIdenticalReadIsInFlight()
    {
        connectRelay();
        m_relay->allowDevice(QStringLiteral("d"));
        m_service->reply(QStringLiteral("subscribe"), FakeService::Reply::held());
        const QJsonObject fields{{QStringLiteral("deviceId"), QStringLiteral("d")}};
        auto first = probe(m_relay->command(QStringLiteral("subscribe"), fields));
        QTRY_COMPARE(m_service->messages().size(), 1);
        // Taking the access away does not end the read already in flight, but a new identical one
        // must be refused. The gate therefore has to come before the search for a request to
        // share, or the second caller would receive the locked device's data.
        m_relay->disallowDevice(QStringLiteral("d"));
        auto second = probe(m_relay->command(QStringLiteral("subscribe"), fields));
        QTRY_VERIFY(second->done);
        QCOMPARE(second->error, QStringLiteral("请先输入这台电脑的 4 位 PIN 解锁"));
        QVERIFY(!first->done);
    }

    void withoutSocketNothingIsRegistered()
    {
        // connect() has not been called, so the command fails at once instead of waiting for a
        // connection.
        auto call = probe(m_relay->command(QStringLiteral("list"), {}));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QStringLiteral("尚未连接服务器"));
        // A later connection starts clean: the same read is sent, not joined to a dead entry.
        connectRelay();
        auto again = probe(m_relay->command(QStringLiteral("list"), {}));
        QTRY_VERIFY(again->done);
        QCOMPARE(again->error, QString());
    }

    void commandsBeforeTheHandshakeAreQueued()
    {
        m_relay->connect();
        // The handshake is not awaited here. Once connect() has been called, commands are kept and
        // sent when the channel opens, unlike in the test above, where they are refused.
        auto call = probe(m_relay->command(QStringLiteral("history"), {{QStringLiteral("n"), 1}}));
        auto other = probe(m_relay->command(QStringLiteral("projects"), {}));
        QTRY_VERIFY(call->done && other->done);
        QCOMPARE(call->error, QString());
        QCOMPARE(other->error, QString());
        QCOMPARE(m_service->messages().size(), 2);
    }

    void timeOutEndsTheCallAndSendsAPing()
    {
        // 1.75 s for the command, 0.5 s for the pong of the ping it sends.
        durations::setScale(0.05);
        connectRelay();
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        auto call = probe(m_relay->command(QStringLiteral("history"), {}));
        QTRY_COMPARE(m_service->messages().size(), 1);
        QSignalSpy pings(m_relay.get(), &Relay::pingSent);
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 5000);
        QCOMPARE(call->error, timedOut);
        // The time-out pinged the same socket; the live service answers and nothing else changes.
        QVERIFY(pings.count() >= 1);
        // The flag is cleared by the pong. Without one the relay would give up the socket and the
        // count below would be 1.
        QTRY_VERIFY(!m_relay->pingInFlight());
        QCOMPARE(m_disconnects, 0);

        // The late reply finds nobody.
        m_service->sendResult(m_service->messages().first().id(), {{QStringLiteral("late"), true}});
        QVERIFY(settle());
        QVERIFY(m_events.isEmpty());
        QCOMPARE(m_disconnects, 0);
        QVERIFY(m_relay->isConnected());
    }

    void timeOutsByAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("seconds");
        for (const char *name : {"archive", "unarchive", "rename", "pin", "read", "section"})
            QTest::newRow(name) << name << 910;
        QTest::newRow("create") << "create" << 660;
        QTest::newRow("open") << "open" << 80;
        QTest::newRow("history") << "history" << 35;
        QTest::newRow("send") << "send" << 35;
    }
    void timeOutsByAction()
    {
        QFETCH(QString, action);
        QFETCH(int, seconds);
        // Both sides must have the same type for QCOMPARE, so the seconds are converted: 80 for
        // open becomes 80000 ms. The values hold at the scale of 1.0 that init sets.
        QCOMPARE(Relay::timeout(action), std::chrono::milliseconds(std::chrono::seconds(seconds)));
    }

    void droppedSocketFailsEveryCallerOnce()
    {
        connectRelay();
        m_relay->allowDevice(QStringLiteral("d"));
        // history and send stay unanswered, so they are still in flight when the reply to create
        // drops the socket.
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        m_service->reply(QStringLiteral("send"), FakeService::Reply::held());
        auto a = probe(m_relay->command(QStringLiteral("history"), {}));
        auto b = probe(m_relay->command(QStringLiteral("send"),
                                        {{QStringLiteral("deviceId"), QStringLiteral("d")}},
                                        [](const QJsonObject &) {}));
        auto c = probe(m_relay->command(QStringLiteral("create"), {}, {}));
        m_service->reply(QStringLiteral("create"), FakeService::Reply::dropped());
        QTRY_VERIFY(a->done && b->done && c->done);
        for (const auto &call : {a, b, c})
            QCOMPARE(call->error, disconnected);
        // Three callers fail but the loss is reported once. The count is compared without waiting,
        // so the report must have come by the time the callers have resumed.
        QCOMPARE(m_disconnects, 1);
        // Losing the socket also takes back device access, so a device has to be allowed again
        // after reconnecting.
        QVERIFY(m_relay->allowedDevices().isEmpty());
        barrier::drain();
        QVERIFY(!m_relay->isConnected());
        // A second report of the same loss could still be on its way. The round trip on a new
        // socket brings it in before the count is checked again.
        QVERIFY(reconnected());
        QCOMPARE(m_disconnects, 1);
    }

    void explicitDisconnectFailsCallersSilently()
    {
        connectRelay();
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        const QUuid epoch = m_relay->securityEpoch();
        QList<std::shared_ptr<TaskProbe<QJsonObject>>> calls;
        for (int i = 0; i < 3; ++i)
            calls << probe(m_relay->command(QStringLiteral("history"), {{QStringLiteral("n"), i}}));
        QTRY_COMPARE(m_service->messages().size(), 3);
        m_relay->disconnect();
        // The epoch has changed as soon as disconnect() returns, before the callers have been
        // resumed, so work begun under the old one can be recognised.
        QVERIFY(m_relay->securityEpoch() != epoch);
        for (const auto &call : calls) {
            QTRY_VERIFY(call->done);
            QCOMPARE(call->error, disconnected);
        }
        QVERIFY(reconnected());
        QCOMPARE(m_disconnects, 0);
    }

    void malformedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("closes");
        QTest::newRow("not json") << QByteArray("{nope") << false << true;
        QTest::newRow("bare number") << QByteArray("42") << false << true;
        QTest::newRow("bare string") << QByteArray("\"text\"") << false << true;
        QTest::newRow("null") << QByteArray("null") << false << true;
        QTest::newRow("empty") << QByteArray("") << false << true;
        // The length is given because the data contains a zero byte, where the constructor without
        // a length would stop.
        QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00", 3) << true << true;
        // 4000 open brackets exceed the 1024 levels that Qt's JSON parser accepts, and none of
        // them is closed.
        QTest::newRow("deeply nested") << QByteArray(4000, '[') << false << true;
        // Valid JSON that is an array is passed over, while a bare number, string or null closes
        // the channel.
        QTest::newRow("array") << QByteArray(R"([{"type":"devices"}])") << false << false;
        QTest::newRow("binary object is an event") << QByteArray(R"({"type":"devices"})") << true << false;
    }
    void malformedMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(bool, closes);
        connectRelay();
        m_service->reply(QStringLiteral("history"), FakeService::Reply::held());
        // This unanswered command is the witness: it fails with the disconnect text if the message
        // closes the channel and goes on waiting if it does not.
        auto waiting = probe(m_relay->command(QStringLiteral("history"), {}));
        QTRY_COMPARE(m_service->messages().size(), 1);
        if (binary)
            m_service->sendBinary(message);
        else
            m_service->sendText(message);
        if (closes) {
            QTRY_VERIFY(waiting->done);
            QCOMPARE(waiting->error, disconnected);
            QCOMPARE(m_disconnects, 1);
        } else {
            QVERIFY(settle());
            QVERIFY(!waiting->done);
            QCOMPARE(m_disconnects, 0);
            QVERIFY(m_relay->isConnected());
        }
    }

    void messageSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("closes");
        QTest::newRow("exactly 16 MiB") << 16 * 1024 * 1024 << false;
        QTest::newRow("one byte more") << 16 * 1024 * 1024 + 1 << true;
    }
    void messageSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, closes);
        connectRelay();
        const QByteArray head = "{\"type\":\"state\",\"blob\":\"";
        const QByteArray tail = "\"}";
        // The filler makes the packet exactly as long as asked: the head takes 24 bytes and the
        // tail 2, so 16777216 leaves 16777190. It is plain ASCII, so bytes and characters agree
        // when the blob is measured on arrival.
        const QByteArray packet = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
        QCOMPARE(packet.size(), size);
        m_service->sendText(packet);
        if (closes) {
            QTRY_COMPARE_WITH_TIMEOUT(m_disconnects, 1, 10000);
            // The oversized packet must be dropped together with the channel, not delivered first.
            QVERIFY(m_events.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 1, 10000);
            QCOMPARE(m_events[0].value(QStringLiteral("blob")).toString().size(),
                     size - head.size() - tail.size());
            QCOMPARE(m_disconnects, 0);
            QVERIFY(m_relay->isConnected());
        }
    }

    void invalidatingAccessFailsAllButPinRequests()
    {
        connectRelay();
        m_relay->allowDevice(QStringLiteral("A"));
        m_relay->allowDevice(QStringLiteral("B"));
        for (const char *action : {"list", "pinUnlock", "pinResume", "pinChallenge"})
            m_service->reply(QString::fromLatin1(action), FakeService::Reply::held());
        // This read concerns device B, yet it fails when access to A is invalidated. Requests are
        // ended whatever their device, although B itself stays allowed.
        auto list = probe(
            m_relay->command(QStringLiteral("list"), {{QStringLiteral("deviceId"), QStringLiteral("B")}}));
        auto unlock = probe(m_relay->command(QStringLiteral("pinUnlock"),
                                             {{QStringLiteral("deviceId"), QStringLiteral("A")}}));
        auto resume = probe(m_relay->command(QStringLiteral("pinResume"),
                                             {{QStringLiteral("deviceId"), QStringLiteral("A")}}));
        QTRY_COMPARE(m_service->messages().size(), 3);
        const QUuid epoch = m_relay->securityEpoch();
        m_relay->invalidateAccess(QStringLiteral("A"));
        QVERIFY(m_relay->securityEpoch() != epoch);
        QVERIFY(!m_relay->allowedDevices().contains(QStringLiteral("A")));
        QVERIFY(m_relay->allowedDevices().contains(QStringLiteral("B")));
        QTRY_VERIFY(list->done && resume->done);
        QCOMPARE(list->error, QStringLiteral("访问已锁定，操作结果请在电脑核对"));
        // pinResume is ended as well, in spite of being let through the access gate for a locked
        // device. Of the requests sent here, pinUnlock alone survives.
        QCOMPARE(resume->error, QStringLiteral("访问已锁定，操作结果请在电脑核对"));
        // A failure meant for pinUnlock might still be under way, so the channel is settled before
        // the call is said to be waiting.
        QVERIFY(settle());
        QVERIFY(!unlock->done);
        m_service->sendResult(m_service->messages(QStringLiteral("pinUnlock")).first().id(),
                              {{QStringLiteral("unlocked"), true}});
        QTRY_VERIFY(unlock->done);
        QVERIFY(unlock->value->value(QStringLiteral("unlocked")).toBool());
    }

    void unansweredPingDisconnectsOnce()
    {
        durations::setScale(0.01);
        connectRelay();
        // Stalled before the ping is sent, so that no pong can come back and the wait for it runs
        // out.
        m_service->stallConnections();
        QSignalSpy pings(m_relay.get(), &Relay::pingSent);
        m_relay->checkConnection();
        QVERIFY(m_relay->pingInFlight());
        // A check made while a ping is in flight must not send another, so the count stays at 1.
        m_relay->checkConnection();
        QCOMPARE(pings.count(), 1);
        QTRY_COMPARE(m_disconnects, 1);
        QVERIFY(!m_relay->pingInFlight());
        QVERIFY(reconnected());
        QCOMPARE(m_disconnects, 1);
    }

    void heartbeatPingsOnItsOwn()
    {
        // A heartbeat every second, 0.5 s for each pong.
        durations::setScale(0.05);
        // The spy is in place before the connection opens, so a ping sent on connecting would be
        // counted by the check for zero.
        QSignalSpy pings(m_relay.get(), &Relay::pingSent);
        connectRelay();
        QCOMPARE(pings.count(), 0);
        // Two pings prove more than a running timer: while the first is unanswered no other is
        // sent, so the second needs a pong in between.
        QTRY_VERIFY_WITH_TIMEOUT(pings.count() >= 2, 5000); // a pong came back between them
        QCOMPARE(m_disconnects, 0);
    }

    void replacedSocketLeavesNoTrace()
    {
        connectRelay();
        m_relay->connect(); // replaces the socket; the old one closes in the background
        QTRY_VERIFY(m_relay->isConnected());
        m_service->dropConnections();
        QTRY_COMPARE(m_disconnects, 1); // only the current socket's loss counts
        // If the replaced socket also reported its end, that report could arrive after the first.
        // Reconnecting brings it in, and the count would then be 2.
        QVERIFY(reconnected());
        QCOMPARE(m_disconnects, 1);
    }

    void connectingToNothingDisconnects()
    {
        // The address has to be read before the service is destroyed.
        const QUrl origin = m_service->origin();
        m_service.reset(); // nobody listens on that port any more
        Relay relay(origin, true);
        int disconnects = 0;
        relay.onDisconnect = [&disconnects] { ++disconnects; };
        relay.connect();
        // The command is accepted because connect() has been called, then fails with the
        // connection. Its error is therefore the disconnect text and not the one for a relay that
        // was never connected.
        auto call = probe(relay.command(QStringLiteral("history"), {}));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, disconnected);
        QCOMPARE(disconnects, 1);
    }
};

// Creates a QCoreApplication, so no display is needed. The GUI thread named in the tests is the
// one this object lives in.
QTEST_GUILESS_MAIN(TestRelayChannel)
#include "tst_relay_channel.moc"
