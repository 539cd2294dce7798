/*
 * Drives a real Store against a fake relay service and checks both ends: the requests the service
 * recorded, and what the store then shows as notice, draft, attachments and thread. A typical test
 * opens a thread through the harness, sets up the composer, triggers one command and waits with
 * QTRY_COMPARE while the event loop carries the traffic. Where timing matters, the service is told
 * to withhold the result so the test can act while the command is still running. The harness is
 * rebuilt around each test run, so no store, thread or recorded request carries over.
 */
#include "model/Durations.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The composer's road to the agent against the fake service: "send" with text and images,
// "create" and its switch to the new thread, a draft edited while sending, the text and image
// limits, stopping, answering and the thread's settings.
class TestStoreSend : public QObject
{
    Q_OBJECT

private:
    // Created in init() and dropped in cleanup(). Tests take plain Store pointers from it and
    // never delete them.
    std::unique_ptr<ThreadsHarness> harness;
    // Lives as long as the test object, not one test, so two tests writing the same file name
    // would share a path.
    QTemporaryDir files;

    // Returns the JSON of the requests the service has recorded so far for one action, in the
    // order the service keeps them. It does not wait, so callers poll it or settle the traffic
    // first.
    QList<QJsonObject> sent(const QString &action) const
    {
        QList<QJsonObject> found;
        for (const auto &message : harness->service->messages(action))
            found << message.json;
        return found;
    }
    // Counts subscribe requests for one thread. Each comparison adds 0 or 1, and repeated
    // subscriptions count separately, which the create test relies on.
    int subscribed(const QString &thread) const
    {
        int count = 0;
        for (const QJsonObject &message : sent("subscribe"))
            count += message.value("threadId").toString() == thread;
        return count;
    }
    // The fields of a recorded request, without the channel's id and action.
    static QJsonObject fieldsOf(QJsonObject message)
    {
        message.remove("id");
        message.remove("action");
        return message;
    }
    // A ready store with t1 open; its state carries `state` on top of an idle thread.
    Store *openThread(const QJsonObject &state = {}) { return harness->openThread(state); }
    // Builds an attachment of exactly the given number of bytes: the eight-byte PNG signature
    // followed by filler. It is recognisable as PNG by its first bytes but cannot be decoded as a
    // picture.
    static Attachment image(qsizetype bytes, const QString &name = QStringLiteral("图.png"))
    {
        Attachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.name = name;
        // For 1000 bytes this is 8 of signature plus 992 of filler. Below 8 the filler is clamped
        // to none and the truncation shortens the signature, so a size of 0 gives empty data.
        attachment.data =
            QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(std::max<qsizetype>(0, bytes - 8), 'p');
        attachment.data.truncate(bytes);
        attachment.mime = QStringLiteral("image/png");
        return attachment;
    }
    // Writes into the temporary directory and returns the full path. The data is flushed when the
    // local QFile is destroyed on return, so the caller can read the file at once; an existing
    // file of that name is overwritten.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(data);
        return file.fileName();
    }
    // The "send" or "create" of the test gets its progress packets but no result until the
    // test sends one.
    void holdResultOf(const QString &action, const QList<QJsonObject> &progress = {})
    {
        // The packets are captured by value because the handler runs later, from the event loop,
        // when the caller's list may be gone. The command stays open until sendResult() is called
        // with its id.
        harness->service->onCommand(action, [progress](const QJsonObject &) {
            auto reply = FakeService::Reply::held();
            for (const QJsonObject &packet : progress)
                reply.withProgress(packet);
            return std::optional(reply);
        });
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    // QtTest calls this before every test function and, for data-driven tests, before every row,
    // so each row starts with its own service and an empty record.
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup() { harness.reset(); }

    void sendCarriesTextImagesAndTurnControl()
    {
        // The active turn decides the control fields: an active thread with turn-9 must yield the
        // phase "desktop" and expectedTurnId "turn-9" in the request below.
        Store *store = openThread(QJsonObject{{"status", "active"}, {"activeTurnId", "turn-9"}});
        QVERIFY(store);
        const Attachment png = image(1000);
        store->setDraft("  请看这张图\n");
        store->appendImages({png});
        QCOMPARE(store->attachments().size(), 1);
        store->send();
        // Checked before the event loop runs again, so send() itself must set busy, not the
        // arrival of a reply.
        QVERIFY(store->busy());
        QTRY_COMPARE(sent("send").size(), 1);
        // The text travels untrimmed, with its leading spaces and newline, and the image travels
        // inside the request as a base64 data URL.
        QCOMPARE(fieldsOf(sent("send").first()),
                 (QJsonObject{{"deviceId", "d1"},
                              {"threadId", "t1"},
                              {"text", "  请看这张图\n"},
                              {"images", QJsonArray{QJsonObject{
                                             {"url", "data:image/png;base64," +
                                                         QString::fromLatin1(png.data.toBase64())}}}},
                              {"controlPhase", "desktop"},
                              {"expectedTurnId", "turn-9"}}));
        QTRY_COMPARE(store->notice(), QString("已提交，等待桌面处理"));
        QVERIFY(!store->busy());
        QCOMPARE(store->draft(), QString());
        QVERIFY(store->attachments().isEmpty());
        QVERIFY(harness->sealedFiles().isEmpty()); // the accepted draft is gone from disk
        // The computer's new turn arrives by the thread's own subscription.
        QTRY_COMPARE(store->snapshot()->raw.value("turns").toArray().size(), 3);
    }

    // Covers the other control phase: a state flagged firstTurn gives "firstTurn" instead of
    // "desktop". The plain ok reply leads to the notice that the command was received, not the one
    // that it was submitted to the desktop.
    void firstTurnAndReplyWithoutDelivery()
    {
        Store *store = openThread(QJsonObject{{"firstTurn", true}, {"activeTurnId", "first"}});
        QVERIFY(store);
        harness->service->reply("send", FakeService::Reply::ok());
        store->setDraft("第一轮还在跑");
        store->send();
        QTRY_COMPARE(store->notice(), QString("指令已接收"));
        const QJsonObject request = sent("send").first();
        QCOMPARE(request.value("controlPhase").toString(), QString("firstTurn"));
        QCOMPARE(request.value("images").toArray(), QJsonArray());
    }

    // Supplies the rows for the test of the same name without the suffix; QtTest runs that test
    // once per row.
    void textLimitAndEmptyDrafts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("notice");
        // The limit is inclusive and counted in UTF-16 units: 16000 passes and 16001 is refused.
        // In the surrogates row, 15997 letters plus two emoji of two units each make 16001 units,
        // although there are only 15999 characters.
        QTest::newRow("16000 units") << QString(16000, 'a') << false << true << "已提交，等待桌面处理";
        QTest::newRow("16001 units") << QString(16001, 'a') << false << false << "消息不能超过 16000 字";
        // A character outside the basic plane counts twice.
        QTest::newRow("surrogates") << QString(15997, 'a') + QString::fromUcs4(U"\U0001F600\U0001F600")
                                    << false << false << "消息不能超过 16000 字";
        // An effectively empty draft is ignored without any notice. With an image attached, the
        // same kind of text becomes sendable and goes out unchanged.
        QTest::newRow("white space only") << " \n\t" << false << false << "";
        QTest::newRow("white space and an image") << " \n" << true << true << "已提交，等待桌面处理";
    }
    void textLimitAndEmptyDrafts()
    {
        QFETCH(QString, text);
        QFETCH(bool, withImage);
        QFETCH(bool, sends);
        QFETCH(QString, notice);
        Store *store = openThread();
        QVERIFY(store);
        store->setDraft(text);
        if (withImage)
            store->appendImages({image(64)});
        store->send();
        // Acceptance is decided inside send(): a refused draft never makes the store busy, not
        // even briefly.
        QVERIFY(store->busy() == sends);
        QTRY_COMPARE(store->notice(), notice);
        // Lets outstanding traffic finish before counting. Without this, a count of zero could
        // just mean that the request had not arrived yet.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("send").size(), sends ? 1 : 0);
        // A refused draft must stay in the composer untouched, so the user can shorten it.
        if (sends)
            QCOMPARE(sent("send").first().value("text").toString(), text);
        else
            QCOMPARE(store->draft(), text);
    }

    void createSwitchesToTheNewThread()
    {
        Store *store = openThread();
        QVERIFY(store);
        store->newChat();
        QTRY_VERIFY(store->canSend());
        store->setDraft("新建一个会话");
        harness->threads.stateOnSubscribe = false; // the snapshot comes from the progress packet alone
        // The three packets arrive in steps: a message without a thread, then the new thread's id
        // with its state, then a closing message. The switch to new1 can only happen from the
        // second on, since the first names no thread.
        holdResultOf("create",
                     {QJsonObject{{"message", "正在创建会话"}},
                      QJsonObject{{"threadId", "new1"},
                                  {"state", QJsonObject{{"status", "active"},
                                                        {"firstTurn", true},
                                                        {"activeTurnId", "first"},
                                                        {"turns", QJsonArray{FakeThreads::turn(
                                                                      "first", "新建一个会话", "")}}}}},
                      QJsonObject{{"threadId", "new1"}, {"message", "会话已创建"}}});
        store->send();
        QTRY_COMPARE(store->threadID(), std::optional<QString>("new1"));
        // The request names the thread that was open before newChat() as its source, and there is
        // no threadId because the thread does not exist yet.
        QCOMPARE(fieldsOf(sent("create").first()), (QJsonObject{{"deviceId", "d1"},
                                                                {"text", "新建一个会话"},
                                                                {"images", QJsonArray()},
                                                                {"provider", "codex"},
                                                                {"projectId", "current"},
                                                                {"model", "gpt-5"},
                                                                {"effort", "medium"},
                                                                {"sourceThreadId", "t1"}}));
        // The command still runs, yet the composer is free and shows the new thread.
        QVERIFY(!store->creating());
        // Once the new thread is open, the composer forgets which thread it was created from.
        QCOMPARE(store->sourceThreadID(), std::nullopt);
        QVERIFY(!store->busy());
        QCOMPARE(store->draft(), QString());
        QTRY_COMPARE(store->notice(), QString("会话已创建"));
        QTRY_VERIFY(store->snapshot().has_value() && store->snapshot()->firstTurn());
        QTRY_COMPARE(subscribed("new1"), 1);
        // Settling and counting again catches a second subscription that arrives late; the first
        // check alone would pass as soon as the count reached 1.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(subscribed("new1"), 1);

        // The result: subscribed once more and the thread listed.
        const int lists = int(sent("list").size());
        // The delivery here is null, yet the submitted notice is expected, as it is for a delivery
        // of true.
        harness->service->sendResult(harness->service->messages("create").first().id(),
                                     QJsonObject{{"delivery", QJsonValue::Null}, {"threadId", "new1"}});
        QTRY_COMPARE(store->notice(), QString("已提交，等待桌面处理"));
        // These two counts are compared without waiting, so the subscribe and list requests must
        // have reached the service by the time the notice is seen.
        QCOMPARE(subscribed("new1"), 2);
        QCOMPARE(int(sent("list").size()), lists + 1);
    }

    // The user types on while the message travels: nothing of the new text is lost, on screen
    // or on disk, whether or not a progress packet named the thread first.
    void draftEditedWhileSendingSurvives_data()
    {
        QTest::addColumn<bool>("progress");
        QTest::newRow("result only") << false;
        QTest::newRow("progress first") << true;
    }
    void draftEditedWhileSendingSurvives()
    {
        QFETCH(bool, progress);
        Store *store = openThread();
        QVERIFY(store);
        // The held result leaves room to edit the draft in mid-flight. The progress row adds one
        // packet that names the thread but carries no message.
        holdResultOf("send",
                     progress ? QList<QJsonObject>{QJsonObject{{"threadId", "t1"}}} : QList<QJsonObject>{});
        store->setDraft("第一句");
        store->send();
        QTRY_COMPARE(sent("send").size(), 1);
        // In this row the edit happens after the composer has been released; in the other row it
        // happens while the store is still busy. The result must not clear the new text in either
        // case.
        if (progress)
            QTRY_VERIFY(!store->busy());
        store->setDraft("第一句，再补一句");
        harness->service->sendResult(harness->service->messages("send").first().id(),
                                     QJsonObject{{"delivery", true}});
        QTRY_COMPARE(store->notice(), QString("已提交，等待桌面处理"));
        QCOMPARE(store->draft(), QString("第一句，再补一句"));
        // Only the edited draft may remain on disk. Had the result been treated as accepting the
        // current text, the file would be gone, as in sendCarriesTextImagesAndTurnControl.
        QCOMPARE(harness->sealedFiles().size(), 1);

        // A new store of the same account finds the edited draft on disk.
        Store *again = harness->readyStore();
        QVERIFY(again);
        again->chooseThread(QString("t1"));
        QCOMPARE(again->draft(), QString("第一句，再补一句"));
    }

    // A refusal by the service shows its own message as the notice and releases the composer, but
    // text and image stay, in memory and on disk, for the user to try again.
    void failedSendKeepsTheComposer()
    {
        Store *store = openThread();
        QVERIFY(store);
        harness->service->reply("send", FakeService::Reply::fail("电脑拒绝了这条消息"));
        store->setDraft("会失败的消息");
        store->appendImages({image(100)});
        store->send();
        QTRY_COMPARE(store->notice(), QString("电脑拒绝了这条消息"));
        QVERIFY(!store->busy());
        QCOMPARE(store->draft(), QString("会失败的消息"));
        QCOMPARE(store->attachments().size(), 1);
        QCOMPARE(harness->sealedFiles().size(), 2); // the draft and its image, sealed
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("send").size(), 1); // never resent
    }

    // The numbers in both lists are image sizes in bytes: what is attached beforehand and what is
    // then added. An empty notice marks a row where the addition is accepted.
    void imageLimits_data()
    {
        QTest::addColumn<QList<int>>("attached");
        QTest::addColumn<QList<int>>("added");
        QTest::addColumn<QString>("notice");
        const QString size = QStringLiteral("单张图片最多 3 MB，合计最多 8 MB");
        const int mb3 = 3 * 1024 * 1024;
        QTest::newRow("fourth image") << QList<int>{10, 10, 10} << QList<int>{10} << "";
        QTest::newRow("fifth image") << QList<int>{10, 10, 10, 10} << QList<int>{10}
                                     << "每条消息最多 4 张图片";
        // A batch is taken whole or not at all: three plus two exceeds four, so the count stays at
        // three instead of being filled up to four.
        QTest::newRow("two onto three")
            << QList<int>{10, 10, 10} << QList<int>{10, 10} << "每条消息最多 4 张图片";
        QTest::newRow("exactly 3 MB") << QList<int>{} << QList<int>{mb3} << "";
        QTest::newRow("3 MB and a byte") << QList<int>{} << QList<int>{mb3 + 1} << size;
        // An empty image is refused with the same message as one that is too large.
        QTest::newRow("empty") << QList<int>{} << QList<int>{0} << size;
        // Both limits are inclusive: 3 + 3 + 2 MB is exactly 8 MB and passes. The next row adds
        // one byte as a fourth image, so the number of images is still allowed and only the total
        // refuses it.
        QTest::newRow("exactly 8 MB") << QList<int>{mb3, mb3} << QList<int>{2 * 1024 * 1024} << "";
        QTest::newRow("over 8 MB") << QList<int>{mb3, mb3, 2 * 1024 * 1024} << QList<int>{1} << size;
    }
    void imageLimits()
    {
        QFETCH(QList<int>, attached);
        QFETCH(QList<int>, added);
        QFETCH(QString, notice);
        Store *store = openThread();
        QVERIFY(store);
        QList<Attachment> first;
        for (int bytes : attached)
            first << image(bytes);
        store->setAttachments(first);
        QList<Attachment> more;
        for (int bytes : added)
            more << image(bytes);
        store->appendImages(more);
        QCOMPARE(store->notice(), notice);
        // On success everything is added; on refusal the earlier attachments remain and none of
        // the new ones join them.
        QCOMPARE(store->attachments().size(),
                 notice.isEmpty() ? attached.size() + added.size() : attached.size());
    }

    void imagesFromFilesAndTheClipboard()
    {
        Store *store = openThread();
        QVERIFY(store);
        const QString png = writeFile("a.png", image(2000).data);
        const QString text = writeFile("b.txt", "不是图片");
        // One unsupported file refuses the whole import, so the valid PNG beside it is not
        // attached either.
        store->importImages({png, text});
        QCOMPARE(store->notice(), QString("仅支持 PNG、JPEG、GIF、WebP 图片"));
        QVERIFY(store->attachments().isEmpty());
        store->importImages({png});
        QCOMPARE(store->attachments().size(), 1);
        QCOMPARE(store->attachments().first().name, QString("a.png"));

        // Pasting starts from pixels rather than a file, so the store must encode them and supply
        // a name. Sniffing the stored bytes proves that they really are PNG and not just labelled
        // so.
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        store->pasteImage(picture);
        QCOMPARE(store->attachments().size(), 2);
        QCOMPARE(store->attachments().last().name, QString("粘贴的图片.png"));
        QCOMPARE(store->attachments().last().mime, QString("image/png"));
        QCOMPARE(Attachment::sniff(store->attachments().last().data), QString("image/png"));
        store->pasteImage(QImage()); // nothing to convert: silently nothing
        QCOMPARE(store->attachments().size(), 2);

        // The open dialog's choice has its own total check and message.
        const QString big = writeFile("big.png", image(3 * 1024 * 1024).data);
        store->setNotice(QString());
        store->addImageFiles({big, big});
        QCOMPARE(store->attachments().size(), 4);
        store->addImageFiles({png});
        QCOMPARE(store->notice(), QString("每条消息最多 4 张图片"));
        store->setAttachments({});
        // Three images of 3 MB pass the count and the single-image limit but total 9 MB, so only
        // the total check can refuse them. Again none of the batch is kept.
        store->addImageFiles({big, big, big});
        QCOMPARE(store->notice(), QString("图片合计不能超过 8 MB"));
        QVERIFY(store->attachments().isEmpty());

        // Claude threads take no pasted images; the dialog still adds them.
        store->setAttachments({});
        store->chooseProvider(Agent::Claude);
        store->pasteImage(picture);
        QCOMPARE(store->notice(), QString("请先选择支持图片的可控制会话"));
        QVERIFY(store->attachments().isEmpty());
    }

    void stopAnswerAndSettingsNotices()
    {
        const QJsonObject question{
            {"id", "q1"}, {"title", "要继续吗？"}, {"options", QJsonArray{"是", "否"}}};
        // Set before the thread is opened, so the question is already in the first snapshot the
        // store receives.
        harness->threads.thread("d1", "t1").turns = {QJsonObject{
            {"id", "k"},
            {"items", QJsonArray{QJsonObject{
                          {"id", "i"}, {"type", "agentMessage"}, {"questions", QJsonArray{question}}}}}}};
        Store *store = openThread(QJsonObject{{"status", "active"}, {"activeTurnId", "k"}});
        QVERIFY(store);

        store->stop();
        QVERIFY(store->busy());
        QTRY_COMPARE(store->notice(), QString("已请求停止当前轮次"));
        QVERIFY(!store->busy());
        // Stopping names the turn it means, with the same control fields that a message carries.
        QCOMPARE(fieldsOf(sent("interrupt").first()), (QJsonObject{{"deviceId", "d1"},
                                                                   {"threadId", "t1"},
                                                                   {"controlPhase", "desktop"},
                                                                   {"expectedTurnId", "k"}}));

        // Held as a copy, so it stays valid when later updates replace the snapshot.
        const ChatQuestion asked = store->snapshot()->items.first().questions.first();
        // Of these three calls only the second produces a request: the first answer is blank and
        // the third finds the question already pending. The accepted answer keeps its surrounding
        // spaces.
        store->answer(asked, "   ");
        store->answer(asked, " 是 ");
        store->answer(asked, " 是 "); // a second tap sends nothing
        QTRY_COMPARE(store->notice(), QString("回复已提交，等待桌面确认"));
        QCOMPARE(sent("answerQuestion").size(), 1);
        QCOMPARE(sent("answerQuestion").first().value("answer").toString(), QString(" 是 "));
        QCOMPARE(sent("answerQuestion").first().value("questionId").toString(), QString("q1"));
        // The pending key joins device, provider, thread and question id, so equal question ids in
        // different threads do not collide.
        QVERIFY(store->questionPending().contains("d1|codex|t1|q1"));
        QJsonObject answered = question;
        answered.insert("answered", true);
        const QJsonObject item{{"id", "i"}, {"type", "agentMessage"}, {"questions", QJsonArray{answered}}};
        // Confirmation comes from the thread's data, not from the command's reply: the same turn
        // arrives again with its question marked as answered, and only then does the notice
        // change.
        harness->threads.upsert("d1", "t1", QJsonObject{{"id", "k"}, {"items", QJsonArray{item}}});
        QTRY_COMPARE(store->notice(), QString("回复已由桌面确认"));

        // Settings: a model change sends the model's own default effort.
        harness->threads.thread("d1", "t1").state.insert("status", "idle");
        harness->threads.thread("d1", "t1").state.insert("activeTurnId", "");
        harness->threads.pushState("d1", "t1");
        // Waits until the store has seen the idle state, so the settings changes below are not
        // made against the running turn.
        QTRY_COMPARE(store->snapshot()->raw.value("status").toString(), QString("idle"));
        store->updateSettings(QString("gpt-5-mini"), std::nullopt, false);
        QTRY_COMPARE(store->notice(), QString("设置已同步到桌面，下一条消息生效"));
        // Only the changed settings are sent. The effort appears although the caller passed none,
        // because it follows from the new model.
        QCOMPARE(fieldsOf(sent("settings").last()),
                 (QJsonObject{
                     {"deviceId", "d1"}, {"threadId", "t1"}, {"model", "gpt-5-mini"}, {"effort", "low"}}));
        QCOMPARE(store->modelID(), QString("gpt-5-mini"));
        QCOMPARE(store->effort(), QString("low"));
        // Each change settles (reply, then a fresh subscribe) before the next one, so a late
        // notice of this change cannot land over the next one's.
        store->setNotice(QString());
        store->updateSettings(std::nullopt, std::nullopt, true);
        // The expected text equals that of the previous change, so without the clearing above this
        // wait would pass at once on the old notice.
        QTRY_COMPARE(store->notice(), QString("设置已同步到桌面，下一条消息生效"));
        QCOMPARE(sent("settings").size(), 2);
        QCOMPARE(fieldsOf(sent("settings").last()),
                 (QJsonObject{{"deviceId", "d1"}, {"threadId", "t1"}, {"permissionMode", "full"}}));
        // The command succeeds but reports that the settings were not applied. The store must then
        // ask for a new choice and keep the effort at "low", although "high" was sent.
        harness->service->reply("settings", FakeService::Reply::ok(QJsonObject{{"applied", false}}));
        store->setNotice(QString());
        store->updateSettings(std::nullopt, QString("high"), false);
        QTRY_COMPARE(store->notice(), QString("桌面设置已变化，请重新选择"));
        QCOMPARE(sent("settings").last().value("effort").toString(), QString("high"));
        QCOMPARE(store->effort(), QString("low"));
    }

    // A conversation's notice stays with the thread it was raised for: it never lands on the
    // thread opened while the command ran, and it goes when another thread opens. The window's
    // own notices outlive a switch.
    void noticesStayWithTheirThread_data()
    {
        QTest::addColumn<QString>("action");   // what the composer sent: "interrupt" or "send"
        QTest::addColumn<bool>("switchFirst"); // t2 opens before the reply arrives
        QTest::newRow("stop, reply then switch") << "interrupt" << false;
        QTest::newRow("stop, switch then reply") << "interrupt" << true;
        QTest::newRow("send, reply then switch") << "send" << false;
        QTest::newRow("send, switch then reply") << "send" << true;
    }
    void noticesStayWithTheirThread()
    {
        QFETCH(QString, action);
        QFETCH(bool, switchFirst);
        harness->threads.fill("d1", "t2", 1);
        harness->threads.thread("d1", "t1").turns = {FakeThreads::turn("k", "请重构分页", QString())};
        Store *store = openThread(QJsonObject{{"status", "active"}, {"activeTurnId", "k"}});
        QVERIFY(store);
        // Starts from an empty notice, so whatever appears later stems from the command under
        // test.
        store->setNotice(QString());
        holdResultOf(action);
        if (action == "interrupt") {
            store->stop();
        } else {
            store->setDraft("顺便更新文档");
            store->send();
        }
        // The command must have reached the service before the test switches threads or reads the
        // id needed to answer it.
        QTRY_COMPARE(sent(action).size(), 1);
        const QString id = sent(action).first().value("id").toString();
        if (switchFirst)
            store->chooseThread(QString("t2"));
        harness->service->sendResult(id);
        // The command must end and free the composer even when its own thread is no longer the
        // open one.
        QTRY_VERIFY(!store->busy());
        if (!switchFirst) {
            QVERIFY(!store->notice().isEmpty()); // shown on its own thread
            store->chooseThread(QString("t2"));
        }
        QTRY_COMPARE(store->threadID(), std::optional<QString>("t2"));
        // Both orders end the same way: the notice is either removed by the switch or never shown
        // on t2.
        QCOMPARE(store->notice(), QString());

        // Set directly rather than raised by a thread's command, so it belongs to no conversation
        // and must survive the switch back to t1.
        store->setNotice("连接已恢复；上次操作结果请核对原会话");
        store->chooseThread(QString("t1"));
        QCOMPARE(store->notice(), QString("连接已恢复；上次操作结果请核对原会话"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it; without that include the meta-object code would be missing at link time.
QTEST_MAIN(TestStoreSend)
#include "tst_storesend.moc"
