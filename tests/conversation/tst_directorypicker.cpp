/*
 * Drives the folder picker through its widgets against a fake service that answers from a table of
 * folders in memory. Before each test, init() builds the harness, the fake folders on the
 * harness's service, and a ready store. The tests find widgets by object name or button text, act
 * on them, wait until busy() turns false or the path changes, then compare the rows and labels
 * with the requests the service recorded. Tests about late replies hold them back and answer by
 * message id, in an order of their own choosing.
 */
#include "conversation/composer/views/RemoteDirectoryPicker.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/FakeDirectories.h"
#include "support/Harnesses.h"
#include "support/LayoutChecks.h"
#include "support/Typing.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

// The remote folder picker against the fake service's folders: listing, entering, going up,
// searching, hidden folders, creating, choosing, errors, and replies overtaken by newer requests.
class TestDirectoryPicker : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    // Built on the harness's service, so it has to be destroyed before the harness.
    std::unique_ptr<FakeDirectories> folders;
    // Not owned: it belongs to the harness and is valid only between init() and cleanup().
    Store *store = nullptr;

    // Listings and folder creations together, in the order the service recorded them, so last() is
    // the newest of either kind. Other commands are left out.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> found;
        for (const auto &message : harness->service->messages())
            if (message.action() == "directories" || message.action() == "makeDirectory")
                found << message.json;
        return found;
    }
    // Matches the visible text exactly and returns null when no button has it, which lets a test
    // check that a button exists.
    static QPushButton *button(QWidget *picker, const QString &text)
    {
        for (QPushButton *candidate : picker->findChildren<QPushButton *>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }
    static QStringList rows(QWidget *picker)
    {
        QStringList names;
        auto *list = picker->findChild<QListWidget *>("folders");
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    static QString label(QWidget *picker, const char *name)
    {
        return picker->findChild<QLabel *>(name)->text();
    }
    // A picker for d1 once its first listing arrived.
    std::unique_ptr<RemoteDirectoryPicker> listed()
    {
        auto picker = std::make_unique<RemoteDirectoryPicker>(store, "d1");
        picker->show();
        // Gives up after 30 seconds and returns null, which callers check with QVERIFY. That macro
        // cannot be used here, since it leaves the function with a bare return.
        if (!QTest::qWaitFor([&picker] { return !picker->busy(); }, 30000))
            return nullptr;
        return picker;
    }
    // Holds every "directories" reply until the test answers it.
    void holdListings()
    {
        // Held requests are still recorded, so a test can take their ids and answer them later.
        // Call this after listed() when a first listing is needed, or that one would be held too.
        harness->service->onCommand(
            "directories", [](const QJsonObject &) { return std::optional(FakeService::Reply::held()); });
    }

    // A failed QVERIFY in here marks the test as failed but returns only from this helper; the
    // calling test runs on.
    static void save(QWidget *widget, const QString &name)
    {
        // Lets pending layout and paint events run so that the picture shows the final state.
        QCoreApplication::processEvents();
        QVERIFY(widget->grab().save("/tmp/orvane-composer/" + name + ".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        durations::setScale(1.0);
        // save() cannot create the folder itself; without it every picture would fail.
        QDir().mkpath("/tmp/orvane-composer");
        Theme::apply(*qApp, Theme::Scheme::Light);
    }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        folders = std::make_unique<FakeDirectories>(*harness->service);
        store = harness->readyStore();
        QVERIFY(store);
    }
    void cleanup()
    {
        // The scheme belongs to the whole application, and one test switches it to dark. Resetting
        // it here also covers a test that stopped halfway.
        Theme::apply(*qApp, Theme::Scheme::Light);
        folders.reset();
        harness.reset();
    }

    void firstListingThenEnterAndGoUp()
    {
        RemoteDirectoryPicker picker(store, "d1");
        picker.show();
        // Before the first reply nothing can be chosen, entered or created.
        QCOMPARE(label(&picker, "path"), QString("正在读取…"));
        QCOMPARE(label(&picker, "message"), QString("正在读取目标电脑…"));
        QVERIFY(!button(&picker, "选择此文件夹")->isEnabled());
        QVERIFY(!button(&picker, "上一级")->isEnabled());
        // With a name typed in, it is the missing listing and not an empty field that has to keep
        // the create button off.
        picker.findChild<QLineEdit *>("newName")->setText("新项目");
        QVERIFY(!button(&picker, "新建文件夹")->isEnabled());
        picker.findChild<QLineEdit *>("newName")->clear();

        QTRY_VERIFY(!picker.busy());
        // The first request names no folder. The picker learns that it is in /home/lan from the
        // reply.
        QCOMPARE(requests().first().value("directoryPath").toString(), QString());
        QCOMPARE(requests().first().value("provider").toString(), QString("claude"));
        QCOMPARE(label(&picker, "path"), QString("/home/lan"));
        QCOMPARE(rows(&picker), QStringList({"orvane-client", "gateway", "文档"})); // hidden ones left out
        QCOMPARE(label(&picker, "message"), QString("点击文件夹进入，再选择当前位置。"));
        QVERIFY(button(&picker, "主目录") && button(&picker, "根目录"));
        QVERIFY(button(&picker, "选择此文件夹")->isEnabled());

        auto *list = picker.findChild<QListWidget *>("folders");
        QCOMPARE(list->item(0)->data(Qt::AccessibleTextRole).toString(), QString("打开文件夹 orvane-client"));
        picker.findChild<QLineEdit *>("query")->setText("src"); // entering a folder clears the search
        // Item views take mouse events on their viewport, and visualItemRect() is in viewport
        // coordinates, so the click goes there and not to the list itself. One click is enough to
        // enter.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTRY_COMPARE(picker.path(), QString("/home/lan/orvane-client"));
        QCOMPARE(requests().last().value("query").toString(), QString());
        QCOMPARE(rows(&picker), QStringList({"src", "tests"}));

        button(&picker, "上一级")->click();
        QTRY_COMPARE(picker.path(), QString("/home/lan"));
        button(&picker, "桌面")->click();
        QTRY_COMPARE(picker.path(), QString("/home/lan/Desktop"));
        // An empty folder has its own message, as it can still be chosen.
        QCOMPARE(label(&picker, "message"), QString("此位置没有匹配的子文件夹，可以直接选择或新建。"));
        save(&picker, "picker-empty-folder");
    }

    void searchAndHiddenKeepTheFolder()
    {
        auto picker = listed();
        QVERIFY(picker);
        auto *query = picker->findChild<QLineEdit *>("query");
        // In capitals on purpose: the same text later matches ".config", so the search ignores
        // case and only the hidden flag keeps the first result empty.
        query->setText("CONF");
        QTest::keyClick(query, Qt::Key_Return);
        QTRY_VERIFY(!picker->busy());
        QCOMPARE(requests().last().value("query").toString(), QString("CONF"));
        QCOMPARE(requests().last().value("directoryPath").toString(), QString("/home/lan"));
        QVERIFY(rows(picker.get()).isEmpty()); // ".config" is hidden
        QVERIFY(picker->isVisible());          // Return searched; it chose nothing
        QCOMPARE(store->projectID(), QString());

        // Ticking the box sends a new request by itself, with the current folder and search text;
        // no search button is pressed.
        picker->findChild<QCheckBox *>()->setChecked(true);
        QTRY_VERIFY(!picker->busy());
        QCOMPARE(requests().last().value("showHidden").toBool(), true);
        QCOMPARE(requests().last().value("query").toString(), QString("CONF"));
        QCOMPARE(rows(picker.get()), QStringList({".config"}));
        QCOMPARE(query->text(), QString("CONF"));
    }

    void newFolder()
    {
        auto picker = listed();
        QVERIFY(picker);
        auto *name = picker->findChild<QLineEdit *>("newName");
        const qsizetype before = requests().size();
        QTest::keyClick(name, Qt::Key_Return); // an empty name does nothing
        QCOMPARE(requests().size(), before);

        name->setText("新项目");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!picker->busy());
        // The creation is still the last request although the picker is now in the new folder: its
        // reply is enough to move there, and no separate listing follows.
        QCOMPARE(requests().last().value("action").toString(), QString("makeDirectory"));
        QCOMPARE(requests().last().value("name").toString(), QString("新项目"));
        QCOMPARE(requests().last().value("directoryPath").toString(), QString("/home/lan"));
        QCOMPARE(picker->path(), QString("/home/lan/新项目"));
        QCOMPARE(name->text(), QString());

        // A refused folder keeps its name and shows the computer's reason.
        button(picker.get(), "上一级")->click();
        QTRY_VERIFY(!picker->busy());
        // A folder of this name already exists in /home/lan, so the service refuses to create it.
        name->setText("gateway");
        button(picker.get(), "新建文件夹")->click();
        QTRY_VERIFY(!picker->busy());
        QCOMPARE(label(picker.get(), "message"), QString("无法创建文件夹：gateway"));
        QCOMPARE(name->text(), QString("gateway"));
        QCOMPARE(picker->path(), QString("/home/lan"));
        // "directories" carries whatever the new-name field holds.
        button(picker.get(), "搜索")->click();
        QTRY_VERIFY(!picker->busy());
        QCOMPARE(requests().last().value("name").toString(), QString("gateway"));
    }

    void onlyTheNewestReplyApplies()
    {
        auto picker = listed();
        QVERIFY(picker);
        // Set after the first listing was answered, so that one is message 0 and the two held
        // searches below are messages 1 and 2.
        holdListings();
        auto *query = picker->findChild<QLineEdit *>("query");
        query->setText("orv");
        QTest::keyClick(query, Qt::Key_Return);
        query->setText("gate");
        QTest::keyClick(query, Qt::Key_Return);
        QTRY_COMPARE(harness->service->messages("directories").size(), 3);
        const QString older = harness->service->messages("directories")[1].id();
        const QString newer = harness->service->messages("directories")[2].id();

        // Answered in reverse order: the newer search first, then the older one with both a result
        // and an error. Neither late answer may touch the rows or the status line.
        harness->service->sendResult(newer, folders->listing("/home/lan", "gate"));
        QTRY_COMPARE(rows(picker.get()), QStringList({"gateway"}));
        QVERIFY(!picker->busy());
        harness->service->sendResult(older, folders->listing("/home/lan", "orv"));
        harness->service->sendError(older, "迟到的错误");
        // The checks below expect nothing to change, so there is no new state to wait for.
        // Settling first gives the late replies their chance to arrive; without it the checks
        // could pass too early.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(rows(picker.get()), QStringList({"gateway"}));
        QCOMPARE(label(picker.get(), "message"), QString("点击文件夹进入，再选择当前位置。"));

        // The indicator stays while the newest runs, even when an older one ends first.
        query->setText("a");
        QTest::keyClick(query, Qt::Key_Return);
        query->setText("b");
        QTest::keyClick(query, Qt::Key_Return);
        // Three earlier requests plus these two, so index 3 is "a" and index 4 is "b".
        QTRY_COMPARE(harness->service->messages("directories").size(), 5);
        // The failure of an overtaken request must neither end the busy state nor show its text;
        // only the answer to "b" may do that.
        harness->service->sendError(harness->service->messages("directories")[3].id(), "旧请求失败");
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(picker->busy());
        QCOMPARE(label(picker.get(), "message"), QString("正在读取目标电脑…"));
        harness->service->sendError(harness->service->messages("directories")[4].id(), "新请求失败");
        QTRY_VERIFY(!picker->busy());
        QCOMPARE(label(picker.get(), "message"), QString("新请求失败"));
        QCOMPARE(rows(picker.get()), QStringList({"gateway"})); // the listing stays as it was
    }

    // Every row of the sheet keeps its height and the 12 points between rows: the status line
    // is never struck by the folder list, with a short or a long path and message.
    void rowsNeverOverlap_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("home folder") << QString() << false;
        QTest::newRow("long path, cut-off listing")
            << QString("/srv/工作区/非常长的项目名称/子项目/子项目二/源代码/模块/生成的文件/"
                       "测试数据/2026 年 12 月/发布候选版本/附件与截图/归档")
            << true;
    }
    void rowsNeverOverlap()
    {
        QFETCH(QString, path);
        QFETCH(bool, truncated);
        // An empty path means the fake folders answer as usual. Otherwise the normal listing is
        // sent with its path and truncated flag replaced, so both rows lay out the same folders.
        if (!path.isEmpty()) {
            QJsonObject reply = folders->listing("/home/lan", QString(), false);
            reply.insert("path", path);
            reply.insert("truncated", truncated);
            harness->service->reply("directories", FakeService::Reply::ok(reply));
        }
        auto picker = listed();
        QVERIFY(picker);
        QCoreApplication::processEvents();
        // Compared with an empty list instead of a plain true or false, so a failure prints which
        // faults were found.
        QCOMPARE(layoutChecks::faults(picker->layout()), QStringList());
        const QRect list = picker->findChild<QListWidget *>("folders")->geometry();
        const QRect message = picker->findChild<QLabel *>("message")->geometry();
        QVERIFY(list.height() >= 260);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A list with top
        // 100 and height 260 has bottom 359; a message at 372 gives 372 - 359 - 1 = 12.
        QCOMPARE(message.top() - list.bottom() - 1, 12);
        save(picker.get(), path.isEmpty() ? "picker-rows" : "picker-rows-long");
    }

    void longAndHostileListings()
    {
        QStringList many;
        // Padded to four digits, "项目 0000" to "项目 4999". With the entry added below there are 5001
        // names, far above the 500 shown.
        for (int i = 0; i < 5000; ++i)
            many << QString("项目 %1").arg(i, 4, 10, QChar('0'));
        // Placed first so that it falls within the 500 rows that are kept. It tries both markup
        // and a line break in a folder name.
        many.insert(0, "<b>粗体</b>\n第二行");
        // Has to be in place before listed(), which opens the picker and waits for its first
        // listing.
        folders->folders.insert("/home/lan", many);
        auto picker = listed();
        QVERIFY(picker);
        QCOMPARE(label(picker.get(), "message"), QString("仅显示前 500 项，请搜索文件夹名称。"));
        QCOMPARE(rows(picker.get()).size(), 500);
        // A row is a single line of literal text: the tags stay visible and the line break becomes
        // a mark.
        QCOMPARE(rows(picker.get()).first(), QString("<b>粗体</b>⏎第二行"));
        auto *list = picker->findChild<QListWidget *>("folders");
        // The tooltip shows the name as written, never as markup.
        QTextDocument shownTip;
        // Qt chooses between plain and rich text for a tooltip with mightBeRichText(). The tip
        // must count as rich text and, once rendered, give back the name with its tags as
        // characters and its line break intact.
        shownTip.setHtml(list->item(0)->toolTip());
        QVERIFY(Qt::mightBeRichText(list->item(0)->toolTip()));
        QCOMPARE(shownTip.toPlainText(), QString("<b>粗体</b>\n第二行"));
        save(picker.get(), "picker-long-light");
        Theme::apply(*qApp, Theme::Scheme::Dark);
        // The folder marks follow the scheme switched while the sheet is open.
        const auto markColour = [list] {
            // Searches for the most opaque pixel, because smoothed edges are partly transparent
            // and would give a weaker colour. With nothing drawn the result stays transparent.
            const QImage mark = list->item(1)->icon().pixmap(QSize(16, 16)).toImage();
            QColor drawn(Qt::transparent);
            for (int y = 0; y < mark.height(); ++y)
                for (int x = 0; x < mark.width(); ++x)
                    if (mark.pixelColor(x, y).alpha() > drawn.alpha())
                        drawn = mark.pixelColor(x, y);
            return drawn;
        };
        const auto near = [](const QColor &a, const QColor &b) {
            // Each channel may differ by up to 2 to allow for rounding in drawing: 100 matches 102
            // but not 103.
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        // The icons may be redrawn only after further events, so the colour is read again until it
        // fits, against the palette as it is at each try.
        QTRY_VERIFY_WITH_TIMEOUT(near(markColour(), Theme::secondary(qApp->palette())), 30000);
        save(picker.get(), "picker-long-dark");

        // "truncated" shows its message even with no entries.
        harness->service->reply("directories",
                                FakeService::Reply::ok({{"path", "/srv"}, {"truncated", true}}));
        // Sends a new request, which gets the reply set above. That reply has no list of entries,
        // so the old rows must go while the path moves to /srv.
        button(picker.get(), "搜索")->click();
        QTRY_COMPARE(picker->path(), QString("/srv"));
        QVERIFY(rows(picker.get()).isEmpty());
        QCOMPARE(label(picker.get(), "message"), QString("仅显示前 500 项，请搜索文件夹名称。"));
    }

    void choosing_data()
    {
        QTest::addColumn<bool>("deviceMoved");
        QTest::newRow("same computer") << false;
        QTest::newRow("computer changed meanwhile") << true;
    }
    void choosing()
    {
        QFETCH(bool, deviceMoved);
        // The chosen folder becomes the project of a new chat, so one is started first.
        store->newChat();
        auto picker = listed();
        QVERIFY(picker);
        auto *list = picker->findChild<QListWidget *>("folders");
        // Row 1 is "gateway"; the rows follow the order checked in the first test.
        typing::openRow(list, 1);
        QTRY_COMPARE(picker->path(), QString("/home/lan/gateway"));
        // The picker was opened for d1 and keeps showing its folders while the store moves on to
        // another computer.
        if (deviceMoved)
            store->chooseDevice(QString("d2"));
        button(picker.get(), "选择此文件夹")->click();
        QVERIFY(!picker->isVisible());
        // The picker closes either way, but a path from d1 is not applied once d2 is current, so
        // no project is set. Otherwise the id is "path:" followed by the folder.
        QCOMPARE(store->projectID(), deviceMoved ? QString() : QString("path:/home/lan/gateway"));
    }

    void refusalsEndInTheStatusLine()
    {
        // d2 is locked: the relay refuses before anything is sent.
        RemoteDirectoryPicker picker(store, "d2");
        picker.show();
        QTRY_VERIFY(!picker.busy());
        QCOMPARE(label(&picker, "message"), QString("请先输入这台电脑的 4 位 PIN 解锁"));
        // No listing ever came, so the path keeps its opening text and there is nothing to choose,
        // even though the picker is no longer busy.
        QCOMPARE(label(&picker, "path"), QString("正在读取…"));
        QVERIFY(rows(&picker).isEmpty());
        QVERIFY(!button(&picker, "选择此文件夹")->isEnabled());
    }

    void closingBeforeTheReply()
    {
        holdListings();
        auto picker = std::make_unique<RemoteDirectoryPicker>(store, "d1");
        picker->show();
        // Waits until the request has reached the service; destroying the picker sooner could
        // leave no reply to send.
        QTRY_COMPARE(harness->service->messages("directories").size(), 1);
        picker.reset();
        harness->service->sendResult(harness->service->messages("directories").first().id(),
                                     folders->listing("/home/lan"));
        QVERIFY(barrier::settle(store, *harness->service)); // the reply finds nothing to update
    }
};

// Creates the QApplication that the widgets, the theme and qApp need.
QTEST_MAIN(TestDirectoryPicker)
#include "tst_directorypicker.moc"
