// The theme store against the test service: settings read tolerantly and clamped, restoring
// and applying themes, resolving ids, the registry and its watch, rotation, the community and
// local collections, previews and importing pictures.
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeStore.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "support/FakeService.h"
#include "support/FakeThemes.h"
#include "support/TaskProbe.h"
#include "support/ThemeHarness.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Tests write settings and prepare the fake service first, then make a store, since a store reads
// its settings when it is made. Stores are local to a test and so end before cleanup() takes the
// harness away.
class TestThemeStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    std::unique_ptr<ThemeHarness> m_harness;
    // This pointer and the next are borrowed from m_harness. init() sets them anew with each
    // harness, and they dangle once cleanup() has run.
    FakeService *m_service = nullptr;
    FakeThemes *m_themes = nullptr;
    // The answer the store gets when it asks whether the application is active. It is read at the
    // moment of asking, so a test can flip it under a running store.
    bool m_active = true;

    // The callback holds this test object, so a store must not outlive it.
    std::unique_ptr<ThemeStore> makeStore()
    {
        return m_harness->makeStore([this] { return m_active; });
    }
    QString source(const QString &name, const QByteArray &bytes) const
    {
        return m_harness->source(name, bytes);
    }
    // Reduces rows to their ids in the given order, so one comparison checks both content and
    // order.
    static QStringList ids(const QList<QJsonObject> &rows)
    {
        QStringList result;
        for (const QJsonObject &row : rows)
            result.append(json::string(row, QStringLiteral("id")));
        return result;
    }
    // Counts the registry requests the service has on record, which start again from zero after
    // clearRecords().
    int registryReads() const
    {
        return int(m_service->requests(QStringLiteral("/themes/registry.json")).size());
    }

private Q_SLOTS:
    // Must come before the first QSettings object, or the tests would read and clear the settings
    // of the user running them.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }
    void init()
    {
        // The scale is global to the process, so a value left by another test would change the
        // timing of this one.
        durations::setScale(1.0);
        m_active = true;
        QSettings().clear();
        m_harness = std::make_unique<ThemeHarness>();
        m_service = m_harness->service.get();
        m_themes = m_harness->themes.get();
    }
    // Runs after a failed test too, where a QVERIFY has returned early and the test could not put
    // the scale back itself.
    void cleanup()
    {
        m_harness.reset();
        durations::setScale(1.0);
    }

    void settingsAtStart_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<bool>("rotation");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("interval");
        // The defaults that the following rows fall back to: brightness 100, transparency 75,
        // rotation off, group qel, interval 300.
        QTest::newRow("nothing stored")
            << QVariantMap() << 100.0 << 75.0 << false << QStringLiteral("qel") << 300;
        // This row and the next show the ranges from outside: brightness is held within 30 to 120
        // and transparency within 0 to 85.
        QTest::newRow("above the ranges") << QVariantMap{{"themeBrightness", 150}, {"themeTransparency", 90}}
                                          << 120.0 << 85.0 << false << QStringLiteral("qel") << 300;
        QTest::newRow("below the ranges") << QVariantMap{{"themeBrightness", 10}, {"themeTransparency", -5}}
                                          << 30.0 << 0.0 << false << QStringLiteral("qel") << 300;
        // A native settings file on Unix gives back text, so numbers and booleans must be read
        // from strings. The fraction in 99.6 must survive.
        QTest::newRow("numbers as text, as the INI file keeps them")
            << QVariantMap{{"themeBrightness", "99.6"},
                           {"themeTransparency", "12"},
                           {"themeRotation", "true"},
                           {"themeRotationGroup", "lumeko"},
                           {"themeRotationInterval", "900"}}
            << 99.6 << 12.0 << true << QStringLiteral("lumeko") << 900;
        // Qt converts "nan" to a number successfully, so checking the conversion alone is not
        // enough. NaN also compares false against both ends of a range, which lets it slip through
        // a plain clamp.
        QTest::newRow("text that is no number")
            << QVariantMap{{"themeBrightness", "明亮"}, {"themeTransparency", "nan"}} << 100.0 << 75.0
            << false << QStringLiteral("qel") << 300;
        // 120 lies between the accepted values 30 and 900 but is not itself on offer. It falls
        // back to 300 and is not moved to a neighbour.
        QTest::newRow("interval not offered")
            << QVariantMap{{"themeRotationInterval", 120}, {"themeRotation", "false"}} << 100.0 << 75.0
            << false << QStringLiteral("qel") << 300;
        QTest::newRow("interval zero") << QVariantMap{{"themeRotationInterval", 0}} << 100.0 << 75.0 << false
                                       << QStringLiteral("qel") << 300;
        QTest::newRow("interval 30") << QVariantMap{{"themeRotationInterval", 30}} << 100.0 << 75.0 << false
                                     << QStringLiteral("qel") << 30;
    }
    void settingsAtStart()
    {
        QFETCH(QVariantMap, stored);
        {
            // The braces end this object before the store is made, which also flushes the values
            // to the file.
            QSettings settings;
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        const auto store = makeStore();
        // QTEST compares with the data column of that name, so the expected values need no QFETCH.
        QTEST(store->brightness(), "brightness");
        QTEST(store->transparency(), "transparency");
        QTEST(store->rotation(), "rotation");
        QTEST(store->group(), "group");
        QTEST(store->interval(), "interval");
        // Making a store applies no wallpaper and sets no status; that is left to restore() and
        // apply().
        QCOMPARE(store->current(), QStringLiteral("default"));
        QCOMPARE(store->collection(), QStringLiteral("community"));
        QVERIFY(store->status().isEmpty());
        // Clamping reads only: the stored values stay until a setter writes.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QCOMPARE(QSettings().value(it.key()).toString(), it.value().toString());
    }

    // The range is enforced on reading alone. 200 is kept in memory and in the settings, and a
    // store made later from the same settings reports 120.
    void settersWriteWithoutClamping()
    {
        auto store = makeStore();
        store->setBrightness(200);
        QCOMPARE(store->brightness(), 200.0);
        QCOMPARE(QSettings().value(QStringLiteral("themeBrightness")).toDouble(), 200.0);
        store.reset();
        QCOMPARE(makeStore()->brightness(), 120.0);
    }

    // A slider drag writes the settings file once the drag pauses, not at every step, and what
    // is still unwritten when the store ends is written then.
    void adjustmentsReachTheDiskOnceADragPauses()
    {
        durations::setScale(0.05);
        const QString file = QSettings().fileName();
        // Reads the file itself, because another QSettings object in this process would also see
        // values not yet written to disk. A missing file gives empty bytes.
        const auto onDisk = [&file] {
            QFile settings(file);
            return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        };
        auto store = makeStore();
        // Makes 51 calls without returning to the event loop, so no timer can fire in between. If
        // the file holds the key right after this, a setter has written it directly.
        for (int value = 40; value <= 90; ++value)
            store->setBrightness(value);
        QVERIFY(!onDisk().contains("themeBrightness"));
        QCOMPARE(QSettings().value(QStringLiteral("themeBrightness")).toDouble(), 90.0); // seen at once
        QTRY_VERIFY(onDisk().contains("themeBrightness=90"));
        store->setTransparency(10);
        store->setRotation(true);
        // The store ends straight after the two setters, again without an event loop, so a delayed
        // write cannot have happened. What is found on disk comes from ending the store.
        store.reset();
        QVERIFY(onDisk().contains("themeTransparency=10"));
        QVERIFY(onDisk().contains("themeRotation=true"));
    }

    void unreadableLibrary()
    {
        source(QStringLiteral("blocker"), "x");
        // This store is handed its library, while the one made further down without that argument
        // opens the user's own.
        ThemeStore store(m_harness->relay.get(), std::make_unique<ThemeLibrary>(m_harness->path()));
        QVERIFY(store.library());
        // The user's library in a folder that cannot exist.
        QFile index(m_harness->path() + QStringLiteral("/photos.json"));
        index.open(QIODevice::WriteOnly);
        index.write("{");
        index.close();
        // QStandardPaths reads this variable on Linux when asked for the data folder. blocker is a
        // plain file, so nothing can be created below it. The variable is needed just while the
        // store is made and is unset at once so that later tests do not inherit it.
        qputenv("XDG_DATA_HOME", m_harness->path().toUtf8() + "/blocker");
        ThemeStore broken(m_harness->relay.get());
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(!broken.library());
        QVERIFY(broken.libraryError().startsWith(QStringLiteral("本机主题库无法读取：")));
        // Without a library the store must still apply catalogue themes.
        QVERIFY(finishes(broken.apply(QStringLiteral("theme-3"))));
        QCOMPARE(broken.current(), QStringLiteral("theme-3"));
        // An id of the local library is asked for when there is no library. The request has to
        // come to an end; its result is not looked at.
        QVERIFY(finishes(broken.imageData(QStringLiteral("custom-1"))));
    }

    // Restoring the saved theme, then the registry withdrawing it at the next (scaled) read.
    void restoreThenWithdrawn()
    {
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-2"));
        QSettings().setValue(QStringLiteral("themeRotation"), true);
        // Waits shrink to a hundredth while the second argument leaves the limit for transfers at
        // its real length, so requests do not time out.
        durations::setScale(0.01, 1.0);
        const auto store = makeStore();
        QVERIFY(finishes(store->restore()));
        QVERIFY(!store->image().isNull());
        QCOMPARE(store->appearance(), std::optional(ThemeStore::Scheme::Dark));
        QCOMPARE(store->current(), QStringLiteral("theme-2"));
        QCOMPARE(store->status(), QStringLiteral("已应用，下次启动自动恢复"));
        QCOMPARE(store->sharedRevision(), std::optional<qint64>(1));
        QVERIFY(store->watching());
        QVERIFY(store->rotationLoopRunning());

        m_themes->revision = 2;
        // The new revision and the list are both set before events run again, so the next read of
        // the watch finds them together.
        m_themes->deleted = {QStringLiteral("theme-2")};
        QTRY_COMPARE(store->status(), QStringLiteral("当前主题已被管理员全局删除，已恢复默认外观"));
        QVERIFY(store->image().isNull());
        QCOMPARE(store->appearance(), std::nullopt);
        QCOMPARE(store->current(), QStringLiteral("default"));
        // Withdrawing the current theme also ends the rotation and overwrites the saved id, so the
        // next start does not ask for that theme again.
        QVERIFY(!store->rotation());
        QVERIFY(!store->rotationLoopRunning());
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("default"));
    }

    void restoreEdges()
    {
        // Nothing saved: nothing applied, nothing written.
        auto store = makeStore();
        QVERIFY(finishes(store->restore()));
        QVERIFY(store->status().isEmpty());
        QVERIFY(!QSettings().contains(QStringLiteral("nativeTheme")));

        // A withdrawn saved theme is not applied and stays saved; an unreadable registry is ignored.
        m_themes->deleted = {QStringLiteral("theme-3")};
        // The saved id is set before the next store is made. In the assignment below the new store
        // is built first and the former one is destroyed afterwards.
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-3"));
        store = makeStore();
        QVERIFY(finishes(store->restore()));
        QCOMPARE(store->status(), QStringLiteral("主题已删除，可在主题设置中恢复"));
        QCOMPARE(store->current(), QStringLiteral("default"));
        // Unlike a theme withdrawn while it is in use, one found withdrawn at the start keeps its
        // saved id.
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("theme-3"));

        m_themes->registryBody = QByteArray("<html>");
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-1"));
        store = makeStore();
        QVERIFY(finishes(store->restore()));
        QCOMPARE(store->current(), QStringLiteral("theme-1"));
        QCOMPARE(store->appearance(), std::optional(ThemeStore::Scheme::Light));
    }

    void applyFailures_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("picture"); // served for theme-3's image when not empty
        QTest::addColumn<QString>("status");
        // This id and theme-77 below end in the same status, although one has an unknown form and
        // the other looks like a catalogue id.
        QTest::newRow("unknown id") << QStringLiteral("nothing-1") << QByteArray()
                                    << QStringLiteral("主题不存在");
        // The PNG signature is intact and the rest is not, so the failure comes from decoding and
        // not from recognising the format.
        QTest::newRow("corrupt picture")
            << QStringLiteral("theme-3") << QByteArray("\x89PNG\r\n\x1a\n broken")
            << QStringLiteral("壁纸图片格式无效");
        // 12000 × 6000 is 72 million pixels. The local library's limit of 80 million would let
        // that through, yet as a downloaded wallpaper it is refused.
        QTest::newRow("huge picture") << QStringLiteral("theme-3")
                                      << FakeThemes::picture(QSize(12000, 6000), Qt::black, Qt::black, "jpeg")
                                      << QStringLiteral("壁纸图片格式无效");
        QTest::newRow("catalogue missing the id")
            << QStringLiteral("theme-77") << QByteArray() << QStringLiteral("主题不存在");
    }
    void applyFailures()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, picture);
        if (!picture.isEmpty())
            m_themes->servePicture(QStringLiteral("/themes/pictures/theme-3.png"), picture);
        const auto store = makeStore();
        // A theme that works is applied first, so there is a picture, a current id and a saved id
        // that the failure could damage.
        QVERIFY(finishes(store->apply(QStringLiteral("theme-1"))));
        QCOMPARE(store->current(), QStringLiteral("theme-1"));
        const QImage before = store->image();
        QVERIFY(finishes(store->apply(id)));
        QTEST(store->status(), "status");
        // The wallpaper that was applied stays.
        QCOMPARE(store->current(), QStringLiteral("theme-1"));
        QCOMPARE(store->image(), before);
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("theme-1"));
    }

    void laterApplyWins()
    {
        const auto store = makeStore();
        // Holding this picture keeps the first apply open in the middle of its download for as
        // long as the test needs.
        m_service->onHttp(
            QStringLiteral("/themes/pictures/theme-1.png"),
            [](const FakeService::HttpRequest &) { return std::optional(FakeService::HttpReply::held()); });
        auto slow = probe(store->apply(QStringLiteral("theme-1")));
        // Waits until the first apply has really reached its download. Otherwise the second one
        // could run before the first had asked for its picture.
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/themes/pictures/theme-1.png")), 1);
        QVERIFY(finishes(store->apply(QStringLiteral("theme-3"))));
        // The late answer is a valid picture, so if it is not shown the reason is the newer apply
        // and not a decoding error.
        m_service->releaseHeld(
            QStringLiteral("/themes/pictures/theme-1.png"),
            FakeService::HttpReply::bytes(FakeThemes::picture(QSize(40, 40), Qt::red, Qt::red)));
        QTRY_VERIFY(slow->done);
        QCOMPARE(store->current(), QStringLiteral("theme-3"));
        QCOMPARE(store->appearance(), std::optional(ThemeStore::Scheme::Dark));
    }

    void applyDefault()
    {
        const auto store = makeStore();
        QVERIFY(finishes(store->apply(QStringLiteral("theme-1"))));
        store->setRotation(true);
        QVERIFY(finishes(store->select(m_themes->catalogue[2])));
        // The default look clears more than the wallpaper: the selection is dropped and the
        // rotation stops, and both the rotation and the theme id are saved that way.
        QVERIFY(finishes(store->apply(QStringLiteral("default"))));
        QVERIFY(store->image().isNull());
        QVERIFY(!store->selected());
        QVERIFY(!store->rotation());
        QCOMPARE(QSettings().value(QStringLiteral("themeRotation")).toBool(), false);
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("default"));
    }

    void resolveIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name"); // the row's name, or empty
        QTest::addColumn<QString>("error");
        QTest::newRow("catalogue id")
            << QStringLiteral("theme-4") << QStringLiteral("樱花小巷") << QStringLiteral("");
        QTest::newRow("community id")
            << QStringLiteral("ver_00000007") << QStringLiteral("海岸灯塔 8") << QStringLiteral("");
        // One character fewer after the prefix than in the row above, which is enough for the id
        // to count as unknown.
        QTest::newRow("community id of 7 characters")
            << QStringLiteral("ver_0000000") << QStringLiteral("") << QStringLiteral("主题不存在");
        QTest::newRow("community id in capitals")
            << QStringLiteral("ver_ABCDEFGH") << QStringLiteral("") << QStringLiteral("主题不存在");
        // Withdrawn by the registry and hidden on this computer are separate lists, but both lead
        // to the same message.
        QTest::newRow("withdrawn") << QStringLiteral("theme-5") << QStringLiteral("")
                                   << QStringLiteral("主题已删除，可在主题设置中恢复");
        QTest::newRow("hidden on this computer") << QStringLiteral("theme-1") << QStringLiteral("")
                                                 << QStringLiteral("主题已删除，可在主题设置中恢复");
        QTest::newRow("upload id missing from the catalogue")
            << QStringLiteral("upload-9") << QStringLiteral("") << QStringLiteral("主题不存在");
        QTest::newRow("anything else")
            << QStringLiteral("sunset") << QStringLiteral("") << QStringLiteral("主题不存在");
    }
    void resolveIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        m_themes->deleted = {QStringLiteral("theme-5")};
        const auto store = makeStore();
        store->library()->hide(QStringLiteral("theme-1"));
        // Loading brings the registry into the store. Until then the store would not know that
        // theme-5 has been withdrawn.
        QVERIFY(finishes(store->load(0)));
        auto outcome = probe(store->resolve(id));
        QTRY_VERIFY(outcome->done);
        QTEST(outcome->error, "error");
        // Rows with an expected error carry an empty name; there the outcome has no value to look
        // into.
        if (!name.isEmpty())
            QCOMPARE(json::string(*outcome->value, QStringLiteral("name")), name);
    }

    void loadLocalCatalogueShapes()
    {
        const auto store = makeStore();
        // This first load fills the cache from which theme-2 is resolved further down, after the
        // catalogue has lost its usable shape.
        QVERIFY(finishes(store->loadLocal()));
        // A catalogue that is an object: no server rows, the cached ones stay.
        m_themes->catalogueBody = QByteArray(R"({"items": []})");
        auto outcome = probe(store->loadLocal());
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->value && outcome->value->isEmpty());
        auto cached = probe(store->resolve(QStringLiteral("theme-2")));
        QTRY_VERIFY(cached->done);
        QVERIFY(cached->value);
        // A row without an id is filed under the empty id.
        m_themes->catalogueBody = QByteArray(R"([{"name": "无名"}])");
        outcome = probe(store->loadLocal());
        QTRY_VERIFY(outcome->done);
        QCOMPARE(ids(*outcome->value), QStringList({QString()}));
        // Broken JSON is a failure, while valid JSON of the wrong shape above gave an empty list
        // without an error.
        m_themes->catalogueBody = QByteArray("[{");
        outcome = probe(store->loadLocal());
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->failed());
    }

    void registryValidation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("valid") << QByteArray(R"({"revision": 3, "deleted": ["theme-4"]})")
                               << QStringLiteral("");
        // The asterisk means that some failure is expected but its wording is not compared.
        QTest::newRow("not JSON") << QByteArray("<html>") << QStringLiteral("*");
        QTest::newRow("an array") << QByteArray(R"([3, []])") << QStringLiteral("主题清单格式无效");
        QTest::newRow("without deleted")
            << QByteArray(R"({"revision": 3})") << QStringLiteral("主题清单格式无效");
        QTest::newRow("without revision")
            << QByteArray(R"({"deleted": []})") << QStringLiteral("主题清单格式无效");
        QTest::newRow("revision as text")
            << QByteArray(R"({"revision": "3", "deleted": []})") << QStringLiteral("主题清单格式无效");
        QTest::newRow("revision with a fraction")
            << QByteArray(R"({"revision": 3.5, "deleted": []})") << QStringLiteral("主题清单格式无效");
        // 1e300 has no fraction, so a check for whole numbers lets it pass. It does not fit into
        // 64 bits, and converting such a double to an integer is undefined in C++, so the range
        // has to be checked first.
        QTest::newRow("revision out of range")
            << QByteArray(R"({"revision": 1e300, "deleted": []})") << QStringLiteral("主题清单格式无效");
        // One entry of the wrong type refuses the whole list; the valid "a" beside it is not taken
        // over.
        QTest::newRow("deleted holding a number")
            << QByteArray(R"({"revision": 3, "deleted": ["a", 4]})") << QStringLiteral("主题清单格式无效");
        QTest::newRow("deleted as text")
            << QByteArray(R"({"revision": 3, "deleted": "theme-4"})") << QStringLiteral("主题清单格式无效");
    }
    void registryValidation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const auto store = makeStore();
        QVERIFY(finishes(store->load(0)));
        // Sets the known revision that the invalid bodies below must leave in place.
        QCOMPARE(store->sharedRevision(), std::optional<qint64>(1));
        m_themes->registryBody = body;
        QVERIFY(finishes(store->load(0)));
        if (error.isEmpty()) {
            QCOMPARE(store->sharedRevision(), std::optional<qint64>(3));
            QVERIFY(store->globalDeleted().contains(QStringLiteral("theme-4")));
            QCOMPARE(store->status(), QStringLiteral("选择主题预览，应用后自动保存"));
        } else {
            // After an invalid registry the last good revision stays, but the page is emptied: no
            // rows are shown that could not be checked against the current list.
            QCOMPARE(store->sharedRevision(), std::optional<qint64>(1));
            if (error != QLatin1String("*"))
                QCOMPARE(store->status(), error);
            QVERIFY(store->rows().isEmpty());
            QCOMPARE(store->total(), 0);
        }
    }

    void registryListingDefaultChangesNothing()
    {
        const auto store = makeStore();
        QVERIFY(finishes(store->apply(QStringLiteral("theme-1"))));
        QVERIFY(finishes(store->apply(QStringLiteral("default"))));
        // Turned on after default has been applied, because applying default switches the rotation
        // off.
        store->setRotation(true);
        store->setStatus(QStringLiteral("之前的状态"));
        m_themes->deleted = {QStringLiteral("default")};
        QVERIFY(finishes(store->restoreDeleted()));
        // Default is the current look and stands on the withdrawn list. Treated like other ids, it
        // would have stopped the rotation and left the withdrawal message; instead the id is left
        // out of the stored list.
        QVERIFY(store->rotation());
        QCOMPARE(store->status(), QStringLiteral("已恢复本机隐藏；管理员全局删除的主题无法恢复"));
        QVERIFY(!store->globalDeleted().contains(QStringLiteral("default")));
    }

    void registryPurgesPageAndSelection()
    {
        durations::setScale(0.005, 1.0);
        const auto store = makeStore();
        QVERIFY(finishes(store->load(0)));
        QCOMPARE(store->rows().size(), 24);
        // The page starts at ver_00000000, so row 1 is ver_00000001, one of the two ids withdrawn
        // below. The other is on the page without being selected, which covers both cases.
        QVERIFY(finishes(store->select(store->rows().at(1))));
        QVERIFY(!store->preview().isNull());
        m_themes->revision = 5;
        m_themes->deleted = {QStringLiteral("ver_00000001"), QStringLiteral("ver_00000002")};
        m_service->clearRecords();
        // The watch started by the load reads the new revision and reloads the page.
        QTRY_COMPARE(store->sharedRevision(), std::optional<qint64>(5));
        // A withdrawn selection takes its preview along, so no picture is left standing without a
        // row.
        QVERIFY(!store->selected());
        QVERIFY(store->preview().isNull());
        QVERIFY(!ids(store->rows()).contains(QStringLiteral("ver_00000002")));
        QTRY_VERIFY(!m_themes->queries.isEmpty());
    }

    void inactiveApplicationReadsNothing()
    {
        durations::setScale(0.005, 1.0);
        m_active = false;
        QSettings().setValue(QStringLiteral("themeRotation"), true);
        // 30 seconds at a scale of 0.005 are 150 ms, so three rotation wake-ups fit into the 500
        // ms waited below.
        QSettings().setValue(QStringLiteral("themeRotationInterval"), 30);
        const auto store = makeStore();
        QVERIFY(finishes(store->restore()));
        const int reads = registryReads();
        // Counting starts here, so whatever restore() has read does not matter.
        m_service->clearRecords();
        // Time is what is tested here: about three registry wake-ups and three rotation wake-ups pass
        // without a read.
        QTest::qWait(500);
        QCOMPARE(registryReads(), 0);
        QCOMPARE(store->current(), QStringLiteral("default"));
        Q_UNUSED(reads);
        // The store is not told of the change. Both loops must have kept waking up while inactive
        // and ask again each time.
        m_active = true;
        QTRY_VERIFY(registryReads() > 0);
        QTRY_VERIFY(store->current() != QLatin1String("default"));
    }

    void rotationNext_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("start");  // applied before rotation is turned on
        QTest::addColumn<QString>("broken"); // a theme whose picture does not decode
        QTest::addColumn<QStringList>("sequence");
        // theme-3 is not in the group qel, so there is no position to continue from and the
        // rotation begins with the group's first theme.
        QTest::newRow("first of the group when the current is none of it")
            << QStringLiteral("qel") << QStringLiteral("theme-3") << QStringLiteral("")
            << QStringList{"theme-1", "theme-2"};
        QTest::newRow("wraps from the last to the first")
            << QStringLiteral("lumeko") << QStringLiteral("theme-4") << QStringLiteral("")
            << QStringList{"theme-3", "theme-4", "theme-3"};
        // theme-5 is the last catalogue row, so the imported picture follows. Its id is made at
        // import, and just the prefix can be expected.
        QTest::newRow("all rows, local pictures after the catalogue")
            << QStringLiteral("all") << QStringLiteral("theme-5") << QStringLiteral("")
            << QStringList{"custom"};
        // The group runs theme-1, theme-2, theme-5. From theme-1 the broken theme-2 is passed over
        // for theme-5, and the next step wraps round to theme-1.
        QTest::newRow("moves on past a broken theme")
            << QStringLiteral("qel") << QStringLiteral("theme-1") << QStringLiteral("theme-2")
            << QStringList{"theme-5", "theme-1"};
    }
    void rotationNext()
    {
        QFETCH(QString, group);
        QFETCH(QString, start);
        QFETCH(QString, broken);
        QFETCH(QStringList, sequence);
        if (!broken.isEmpty())
            m_themes->servePicture(QStringLiteral("/themes/pictures/") + broken + QStringLiteral(".png"),
                                   "broken");
        const auto store = makeStore();
        // The import is awaited before the rotation starts, so the local row is already there when
        // the group "all" is walked.
        auto imported = probe(store->library()->importPhoto(
            source(QStringLiteral("我的.png"), FakeThemes::picture(QSize(80, 60), Qt::red, Qt::blue))));
        QTRY_VERIFY(imported->done);
        QVERIFY(finishes(store->apply(start)));
        QCOMPARE(store->current(), start);

        QStringList applied;
        // Connected after the starting theme has been applied, so the list holds the changes made
        // by the rotation and not the first one.
        connect(store.get(), &ThemeStore::wallpaperChanged, this, [&] { applied.append(store->current()); });
        store->setGroup(group);
        store->setInterval(30);
        durations::setScale(0.002, 1.0); // 60 ms per rotation; transfers keep their real limit
        store->setRotation(true);
        // The rotation goes on while the test waits and may have gone further than the expected
        // sequence, so at least that many changes are asked for.
        QTRY_VERIFY_WITH_TIMEOUT(applied.size() >= sequence.size(), 10000);
        store->setRotation(false);
        for (qsizetype i = 0; i < sequence.size(); ++i)
            QVERIFY2(applied[i].startsWith(sequence[i]),
                     qPrintable(applied.join(QLatin1Char(' ')) + QLatin1Char(' ') + store->status()));
        // The broken theme must not have become current even briefly.
        if (!broken.isEmpty())
            QVERIFY(!applied.contains(broken));
    }

    void communityQueryEncoding()
    {
        const auto store = makeStore();
        store->setSearch(QStringLiteral("C++"));
        store->setFilter(QStringLiteral("dark"));
        QVERIFY(finishes(store->load(24)));
        // A plus sign has to travel as %2B, because a plain one is commonly decoded as a space and
        // the service would search for "C  ".
        QCOMPARE(m_themes->queries.last().raw, QStringLiteral("offset=24&q=C%2B%2B&appearance=dark"));
        QCOMPARE(m_themes->queries.last().q, QStringLiteral("C++"));
        // An ampersand or equals sign left as it is would split the text into further parameters.
        store->setSearch(QStringLiteral("林清 & 晨雾=1"));
        store->setFilter(QString());
        QVERIFY(finishes(store->load(0)));
        QCOMPARE(m_themes->queries.last().q, QStringLiteral("林清 & 晨雾=1"));
        QCOMPARE(m_themes->queries.last().appearance, QString());
        QCOMPARE(m_themes->queries.last().offset, QStringLiteral("0"));
    }

    void communityPage()
    {
        const auto store = makeStore();
        m_themes->canManage = true;
        QVERIFY(finishes(store->load(24)));
        // A page holds 24 rows, so the 60 items lie at offsets 0, 24 and 48.
        QCOMPARE(store->rows().size(), 24);
        QCOMPARE(store->total(), 60);
        QCOMPARE(store->offset(), 24);
        QVERIFY(store->canManage());
        QVERIFY(!store->busy());
        QCOMPARE(store->status(), QStringLiteral("选择主题预览，应用后自动保存"));
        QCOMPARE(ids(store->rows()).first(), QStringLiteral("ver_00000024"));

        // A failed next page empties the page and keeps the offset; the access check failing drops the right.
        m_themes->communityBody = QByteArray("not json");
        m_themes->accessStatus = 500;
        QVERIFY(finishes(store->load(48)));
        QVERIFY(store->rows().isEmpty());
        QCOMPARE(store->total(), 0);
        // 48 was asked for, but the offset moves on success alone, so the store still names the
        // last page that was loaded.
        QCOMPARE(store->offset(), 24);
        QVERIFY(!store->canManage());
        QVERIFY(!store->status().isEmpty());

        // Items without a total, and a page whose rows are all hidden.
        m_themes->communityBody = QByteArray(R"({"items": [{"id": "ver_aaaaaaaa", "name": "甲"}]})");
        // The access check is still answering with status 500 here, and the page loads all the
        // same: the two requests do not depend on each other.
        QVERIFY(finishes(store->load(0)));
        QCOMPARE(store->rows().size(), 1);
        // A missing total is read as 0 and is not replaced by the number of rows.
        QCOMPARE(store->total(), 0);
        store->library()->hide(QStringLiteral("ver_aaaaaaaa"));
        QVERIFY(finishes(store->load(0)));
        QVERIFY(store->rows().isEmpty());
        // The service did send a row, and hiding it is a local matter, so the status is not the
        // one for an empty result. That one follows below, when the service itself returns no
        // items.
        QCOMPARE(store->status(), QStringLiteral("选择主题预览，应用后自动保存"));
        m_themes->communityBody = QByteArray(R"({"items": [], "total": 0})");
        QVERIFY(finishes(store->load(0)));
        QCOMPARE(store->status(), QStringLiteral("没有匹配主题"));
    }

    void onlyTheNewerLoadPublishes()
    {
        const auto store = makeStore();
        m_themes->holdCommunity = true;
        auto first = probe(store->load(0));
        // The first request must have arrived and be held before holding is switched off, or it
        // would be answered at once and the order of the two loads would be lost.
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/themes/community")), 1);
        m_themes->holdCommunity = false;
        store->setFilter(QStringLiteral("light"));
        QVERIFY(finishes(store->load(0)));
        const QStringList newer = ids(store->rows());
        QVERIFY(!newer.isEmpty());
        // The older load is still waiting for its answer, yet the store is no longer busy: the
        // state follows the newest load.
        QVERIFY(!store->busy());
        // The late page has an id and a total that occur nowhere else in this test, so any part of
        // it that were published would be noticed.
        m_service->releaseHeld(
            QStringLiteral("/themes/community"),
            FakeService::HttpReply::bytes(R"({"items": [{"id": "ver_bbbbbbbb"}], "total": 1})"));
        QTRY_VERIFY(first->done);
        QCOMPARE(ids(store->rows()), newer);
        // 20 is the number of light themes from the second load; a 1 here would come from the late
        // answer.
        QCOMPARE(store->total(), 20);
        QVERIFY(!store->busy());
    }

    void localCollection()
    {
        const auto store = makeStore();
        store->setCollection(QStringLiteral("local"));
        // The name and author are searched as one text: "雾" ends a name, "Q" starts its author.
        store->setSearch(QStringLiteral("雾q"));
        // An offset of 48 is asked for, but the local collection is not paged: the whole result is
        // shown and the offset returns to 0. The lower-case q also has to find the capital Q.
        QVERIFY(finishes(store->load(48)));
        QCOMPARE(ids(store->rows()), QStringList({QStringLiteral("theme-2")}));
        QCOMPARE(store->offset(), 0);
        QCOMPARE(store->total(), 1);
        // Search and filter work together, so the old search text is cleared before the filter is
        // tried alone.
        store->setSearch(QString());
        store->setFilter(QStringLiteral("light"));
        QVERIFY(finishes(store->load(0)));
        QCOMPARE(ids(store->rows()), QStringList({QStringLiteral("theme-1"), QStringLiteral("theme-4")}));
    }

    void selectionPreview()
    {
        const auto store = makeStore();
        QVERIFY(finishes(store->load(0)));
        QVERIFY(finishes(store->select(store->rows().at(3))));
        QVERIFY(!store->preview().isNull());
        // Selecting shows a preview and leaves the applied theme as it is.
        QCOMPARE(store->current(), QStringLiteral("default"));
        // A copy of the row, so the changes below do not touch the store's own page.
        QJsonObject broken = store->rows().at(4);
        m_themes->servePicture(json::string(broken, QStringLiteral("image")), "not a picture");
        QVERIFY(finishes(store->select(broken)));
        QCOMPARE(store->status(), QStringLiteral("预览图片格式无效"));
        // The row stays selected when its picture cannot be shown, and the preview of the former
        // selection is gone.
        QVERIFY(store->selected());
        QVERIFY(store->preview().isNull());
        broken.insert(QStringLiteral("image"), QStringLiteral("/api/me"));
        QVERIFY(finishes(store->select(broken)));
        QCOMPARE(store->status(), QStringLiteral("主题地址无效"));
        // This path begins with /themes/ like a valid one and leaves it again through the two
        // dots. A check of the prefix alone would accept it.
        broken.insert(QStringLiteral("image"), QStringLiteral("/themes/../api/me"));
        QVERIFY(finishes(store->select(broken)));
        QCOMPARE(store->status(), QStringLiteral("主题地址无效"));
    }

    void importLocally()
    {
        const auto store = makeStore();
        // One call imports, applies, switches to the local collection and selects the new row; the
        // checks below follow these effects in turn.
        QVERIFY(finishes(
            store->importPhotos({source(QStringLiteral("黄山云海.png"),
                                        FakeThemes::picture(QSize(1000, 500), Qt::cyan, Qt::darkBlue))})));
        QCOMPARE(store->status(), QStringLiteral("已导入并应用，图片仅保存在本机"));
        QVERIFY(store->current().startsWith(QLatin1String("custom-")));
        QCOMPARE(store->image().size(), QSize(1000, 500));
        QCOMPARE(store->collection(), QStringLiteral("local"));
        QCOMPARE(json::string(*store->selected(), QStringLiteral("name")), QStringLiteral("黄山云海"));
        QVERIFY(ids(store->rows()).contains(store->current()));
        // The thumbnail goes through the same imageData() as full pictures, told apart by the
        // suffix of the id. 1000 × 500 becomes 360 × 180.
        auto thumb = probe(store->imageData(store->current() + QStringLiteral("-thumb")));
        QTRY_VERIFY(thumb->done);
        QCOMPARE(QImage::fromData(*thumb->value).size(), QSize(360, 180));
        // The id has the right form but no picture behind it, which must end in an error and not
        // in empty data.
        auto missing = probe(store->imageData(QStringLiteral("custom-0-thumb")));
        QTRY_VERIFY(missing->done);
        QCOMPARE(missing->error, QStringLiteral("导入主题不存在"));
        // Nothing has been sent to the service, as the status text promises.
        QVERIFY(m_themes->uploads.isEmpty());
    }

    void storeGoneDuringWork()
    {
        auto store = makeStore();
        m_themes->holdCommunity = true;
        auto load = probe(store->load(0));
        auto imported = probe(store->importPhotos({source(
            QStringLiteral("大图.jpg"), FakeThemes::picture(QSize(3000, 2000), Qt::red, Qt::blue, "jpeg"))}));
        // The load is certain to be waiting at this point. The import may be at any stage,
        // finished or not, and the end of the store has to be handled in all of them.
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/themes/community")), 1);
        store.reset();
        // The answer arrives after the store is gone, so the reply has nothing left to publish
        // into.
        m_service->releaseHeld(QStringLiteral("/themes/community"), FakeService::HttpReply::bytes("{}"));
        // Both tasks must finish instead of waiting for ever; whether they succeeded is left open.
        QTRY_VERIFY(load->done && imported->done);
    }
};

QTEST_MAIN(TestThemeStore)
#include "tst_themestore.moc"
