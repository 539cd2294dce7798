/*
 * Checks how a launch chooses between the demo, a line of credentials on standard input and
 * restoring a saved login, and what that choice then does to a Store. The table-driven tests feed
 * the choice and the line parser with plain values. The reading tests put the read end of a pipe
 * where standard input would be, so that a test decides when bytes arrive and when input ends. The
 * Launcher tests build a launcher over a harness store, call start() and then look at the store,
 * the finished signal and the requests the harness service recorded.
 */
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/StoreHarness.h"
#include "workspace/LaunchChoice.h"

#include <QCoroFuture>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

using LaunchChoice::Branch;

namespace {
// Both ends of a pipe standing in for standard input; the write end closes on request.
struct Pipe
{
    // An end is -1 while it is not open. If pipe2 fails both stay -1, and the first send() then
    // fails its check.
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        closeWrite();
        // The read end stays open: a reader thread may still be waiting on it.
    }
    // A short write counts as a failure too. QVERIFY returns from send() alone, so the calling
    // test records the failure but runs on to its next line.
    void send(const QByteArray &bytes) const
    {
        QVERIFY(::write(write, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }
    void closeWrite()
    {
        // The guard lets a test close the write end early and the destructor call this again
        // without closing a descriptor number twice.
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};
} // namespace

// Lets a test table column and QFETCH carry the optional through QVariant. It has to stand outside
// the unnamed namespace, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("variableSet");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("branch");

        const QStringList plain{QStringLiteral("orvane")};
        // The flag stands behind another argument, so the demo rows also show that its position
        // does not matter.
        const QStringList demo{QStringLiteral("orvane"), QStringLiteral("-x"), QStringLiteral("--demo")};
        QTest::newRow("nothing") << plain << false << QByteArray() << int(Branch::Restore);
        QTest::newRow("stdin") << plain << true << QByteArray("1") << int(Branch::StandardInput);
        QTest::newRow("demo wins over stdin") << demo << true << QByteArray("1") << int(Branch::Demo);
        QTest::newRow("demo anywhere") << demo << false << QByteArray() << int(Branch::Demo);
        QTest::newRow("demo prefix is no demo")
            << QStringList{QStringLiteral("orvane"), QStringLiteral("--demo=1")} << false << QByteArray()
            << int(Branch::Restore);
        // Only the exact value "1" selects standard input; this row and the next two come close to
        // it and still restore.
        QTest::newRow("word true") << plain << true << QByteArray("true") << int(Branch::Restore);
        QTest::newRow("digits 01") << plain << true << QByteArray("01") << int(Branch::Restore);
        QTest::newRow("1 and space") << plain << true << QByteArray("1 ") << int(Branch::Restore);
        // The variable is set but empty here, which reaches choose() as an optional holding an
        // empty array, whereas the "nothing" row passes nullopt.
        QTest::newRow("empty") << plain << true << QByteArray() << int(Branch::Restore);
    }

    void choice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, variableSet);
        QFETCH(QByteArray, value);
        QFETCH(int, branch);
        const auto env = variableSet ? std::optional<QByteArray>(value) : std::nullopt;
        QCOMPARE(int(LaunchChoice::choose(arguments, env)), branch);
    }

    void parsing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");

        QTest::newRow("both") << QByteArray(R"({"name":"u","password":"p"})") << true << "u"
                              << "p";
        QTest::newRow("no password") << QByteArray(R"({"name":"林岚"})") << true << "林岚"
                                     << "";
        // A name that is not a string reads as empty; the object as a whole stays valid and its
        // password is still taken.
        QTest::newRow("number name") << QByteArray(R"({"name":7,"password":"p"})") << true << ""
                                     << "p";
        QTest::newRow("empty object") << QByteArray("{}") << true << ""
                                      << "";
        QTest::newRow("array") << QByteArray(R"([{"name":"u","password":"p"}])") << false << ""
                               << "";
        // Well-formed JSON is not enough: the top level must be an object.
        QTest::newRow("text") << QByteArray(R"("u")") << false << ""
                              << "";
        QTest::newRow("not json") << QByteArray("name=u password=p") << false << ""
                                  << "";
        QTest::newRow("empty line") << QByteArray() << false << ""
                                    << "";
        QTest::newRow("invalid utf-8") << QByteArray("{\"name\":\"\xff\xfe\"}") << false << ""
                                       << "";
    }

    void parsing()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(QString, name);
        QFETCH(QString, password);
        const auto credentials = LaunchChoice::parseLine(line);
        // This row leaves before its expected columns are compared, since two outcomes are
        // accepted for it.
        if (QByteArray(QTest::currentDataTag()) == "invalid utf-8") {
            // Either refused or read with replacement characters; never a crash.
            if (credentials)
                QVERIFY(!credentials->name.isEmpty());
            return;
        }
        // QCOMPARE returns on a mismatch, so the dereferences below are reached only when
        // credentials are present.
        QCOMPARE(credentials.has_value(), valid);
        if (valid) {
            QCOMPARE(credentials->name, name);
            QCOMPARE(credentials->password, password);
        }
    }

    void readingOneLine_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("closes");
        // An empty optional means that no line was read; an optional holding an empty array means
        // that the line was there and empty.
        QTest::addColumn<std::optional<QByteArray>>("line");

        // Only the first line comes back, without its line end; "rest" is not part of the result.
        QTest::newRow("line") << QByteArray("{\"a\":1}\nrest\n") << false
                              << std::optional<QByteArray>("{\"a\":1}");
        QTest::newRow("crlf") << QByteArray("abc\r\n") << false << std::optional<QByteArray>("abc");
        // Without a line end only the end of input can complete the line, so this row has to close
        // the pipe.
        QTest::newRow("last line without end")
            << QByteArray("abc") << true << std::optional<QByteArray>("abc");
        QTest::newRow("empty line") << QByteArray("\n") << false << std::optional<QByteArray>(QByteArray());
        QTest::newRow("empty input") << QByteArray() << true << std::optional<QByteArray>();
        // 71680 bytes with no line end and the pipe left open: the future can finish only because
        // the reader gives up on the length.
        QTest::newRow("no line end within the limit")
            << QByteArray(70 * 1024, 'x') << false << std::optional<QByteArray>();
    }

    void readingOneLine()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, closes);
        QFETCH(std::optional<QByteArray>, line);
        Pipe pipe;
        // Reading starts before anything is sent. The longest row is larger than a Linux pipe
        // holds by default (65536 bytes), so its write would block this thread forever if nobody
        // were reading.
        auto future = LaunchChoice::readLine(pipe.read);
        pipe.send(input);
        if (closes)
            pipe.closeWrite();
        // QTRY_VERIFY runs the event loop while it waits.
        QTRY_VERIFY(future.isFinished());
        QCOMPARE(future.result(), line);
    }

    // While no line arrives the GUI thread keeps running its events.
    void waitingNeverBlocks()
    {
        Pipe pipe;
        auto future = LaunchChoice::readLine(pipe.read);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start(5);
        // Ten ticks of 5 ms need about 50 ms of running events; a readLine() that blocked this
        // thread would let none through.
        QTRY_VERIFY(ticks >= 10);
        // Nothing has been sent yet, so a finished future here would mean that a result was made
        // up without a line.
        QVERIFY(!future.isFinished());
        pipe.send("late\n");
        QTRY_VERIFY(future.isFinished());
        QCOMPARE(future.result(), std::optional<QByteArray>("late"));
    }

    void standardInputSignsIn()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        Pipe pipe;
        // The compact form keeps the object on one line. Indented JSON has line breaks, and the
        // reader would stop after the opening brace.
        const QByteArray line =
            QJsonDocument(QJsonObject{{QStringLiteral("name"), harness.account->name},
                                      {QStringLiteral("password"), harness.account->password}})
                .toJson(QJsonDocument::Compact);
        LaunchChoice::Launcher launcher(store, {QStringLiteral("orvane")}, QByteArray("1"), pipe.read);
        // The spy is in place before start(), so an early signal would be counted as well.
        QSignalSpy finished(&launcher, &LaunchChoice::Launcher::finished);
        launcher.start();
        barrier::drain(); // nothing to read yet
        QVERIFY(finished.isEmpty());
        pipe.send(line + "\n");
        QTRY_VERIFY(store->authenticated());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(harness.service->requests(QStringLiteral("/api/login")).size(), 1);
        // Read at most once.
        launcher.start();
        pipe.send(line + "\n");
        // The second start and the second line must leave the login count at 1; it is compared
        // only after the store and the service have settled.
        QVERIFY(barrier::settle(store, *harness.service));
        QCOMPARE(harness.service->requests(QStringLiteral("/api/login")).size(), 1);
    }

    void badLineDoesNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("array") << QByteArray(R"([{"name":"u","password":"p"}])"
                                             "\n");
        QTest::newRow("not json") << QByteArray("hello\n");
        // No bytes followed by a close: the read ends without a line, and the launcher still has
        // to report that it finished.
        QTest::newRow("empty input") << QByteArray();
    }

    void badLineDoesNothing()
    {
        QFETCH(QByteArray, input);
        StoreHarness harness;
        Store *store = harness.makeStore();
        Pipe pipe;
        LaunchChoice::Launcher launcher(store, {QStringLiteral("orvane")}, QByteArray("1"), pipe.read);
        QSignalSpy finished(&launcher, &LaunchChoice::Launcher::finished);
        launcher.start();
        pipe.send(input);
        pipe.closeWrite();
        // finished comes exactly once even when the line is unusable, so whoever waits for the
        // launch is not left waiting.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(barrier::settle(store, *harness.service));
        // No login, no restore, nothing reported.
        QVERIFY(harness.service->requests().isEmpty());
        QVERIFY(!store->busy());
        QVERIFY(!store->authenticated());
        QCOMPARE(store->notice(), QString());
    }

    void demoReadsNothing()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        Pipe pipe;
        // The line is waiting before the launcher exists, so a launcher that read its input would
        // find it at once.
        pipe.send("{}\n");
        LaunchChoice::Launcher launcher(store, {QStringLiteral("orvane"), QStringLiteral("--demo")},
                                        QByteArray("1"), pipe.read);
        launcher.start();
        // The demo session is there as soon as start() returns, without a turn of the event loop.
        QVERIFY(store->authenticated());
        QVERIFY(barrier::settle(store, *harness.service));
        // The line is still there: standard input was never read.
        char buffer[8] = {};
        // All three bytes, the two braces and the line end, must still be in the pipe.
        QCOMPARE(::read(pipe.read, buffer, sizeof buffer), ssize_t(3));
        QVERIFY(harness.service->requests().isEmpty());
    }

    void otherwiseRestores()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        // "true" is not "1", so the launcher restores. The descriptor of -1 could not be read, and
        // this branch does without it.
        LaunchChoice::Launcher launcher(store, {QStringLiteral("orvane")}, QByteArray("true"), -1);
        QCOMPARE(launcher.branch(), Branch::Restore);
        launcher.start();
        // Restoring begins inside start() and ends later, through the event loop.
        QVERIFY(store->busy());
        QTRY_VERIFY(!store->busy());
    }
};

QTEST_MAIN(TestLaunch)
#include "tst_launch.moc"
