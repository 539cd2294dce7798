// The themes on screen: the wallpaper behind the detail column, the gallery sheet against the
// test service (paging, preview, importing as an administrator, deleting and hiding), theme
// cards whose thumbnails fail or outlive the sheet, and the live desktop light/dark switch.
// Screens are written to /tmp/themes-*.png in the light and the dark palette.
#include "appearance/DesktopScheme.h"
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeStore.h"
#include "appearance/views/AppearanceController.h"
#include "appearance/views/ThemeBackground.h"
#include "appearance/views/ThemeCard.h"
#include "appearance/views/ThemeGallery.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "support/Barrier.h"
#include "support/DesktopPortal.h"
#include "support/FakeService.h"
#include "support/FakeThemes.h"
#include "support/TaskProbe.h"
#include "support/ThemeHarness.h"
#include "support/Typing.h"
#include "ui/ClampedLabel.h"
#include "ui/FileChoosers.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

// Qt Test runs each private slot here as a test, with init() and cleanup() around it, so every
// test works on its own service, store and cleared settings. Most tests open a gallery on the
// shared store, act on its widgets or on the store, and check both sides: what the widgets show
// and which requests reached the service. Loads, previews and thumbnails arrive through the event
// loop, which is why results are polled with QTRY macros or awaited with finishes(). A gallery
// works on the store it was given, so a test's gallery, being a local, goes before cleanup() takes
// the store away.
class TestThemeViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    // Owns the service and the themes that the two raw pointers below refer to; they are valid
    // from init() until cleanup() resets this.
    std::unique_ptr<ThemeHarness> m_harness;
    FakeService *m_service = nullptr;
    FakeThemes *m_themes = nullptr;
    // Declared after the harness, so that destroying the members in reverse order also ends the
    // store first, as cleanup() does.
    std::unique_ptr<ThemeStore> m_store;

    QString source(const QString &name, const QByteArray &bytes) const
    {
        return m_harness->source(name, bytes);
    }
    // The scheme belongs to the whole application, so it outlasts the test that sets it; init()
    // puts Light back before each test.
    static void setScheme(Theme::Scheme scheme)
    {
        Theme::apply(*qApp, scheme);
        QCoreApplication::processEvents(); // the palette reaches the widgets through events
    }
    // The file name carries the scheme in force at the call, so setScheme() has to come first.
    // Saving the same name again in the same scheme overwrites the picture, and a failed write
    // does not fail the test.
    static void save(QWidget *widget, const QString &name)
    {
        widget->grab().save(QStringLiteral("/tmp/themes-%1-%2.png")
                                .arg(name, Theme::current() == Theme::Scheme::Dark
                                               ? QStringLiteral("dark")
                                               : QStringLiteral("light")));
    }
    // The texts of the selected-theme panel (name and author line).
    static QStringList panelTexts(ThemeGallery *gallery)
    {
        QStringList texts;
        for (ClampedLabel *label : gallery->panel()->findChildren<ClampedLabel *>())
            texts << label->text();
        return texts;
    }
    // The gallery's picker whose options carry `value`.
    static QComboBox *picker(ThemeGallery *gallery, const QVariant &value)
    {
        // findData() gives -1 when no option carries the value, so the first picker that knows it
        // is returned. Callers use the result without a null check, so the value has to be one
        // that a picker offers.
        for (QComboBox *box : gallery->findChildren<QComboBox *>())
            if (box->findData(value) >= 0)
                return box;
        return nullptr;
    }
    // The text has to match exactly. isVisible() is true only while the window itself is shown, so
    // the gallery must have been opened first.
    static bool labelShown(ThemeGallery *gallery, const QString &text)
    {
        for (QLabel *label : gallery->findChildren<QLabel *>())
            if (label->text() == text && label->isVisible())
                return true;
        return false;
    }
    // Returns without waiting for the first page; tests poll for the cards or for the end of
    // busy() before they rely on rows. The unique_ptr lets a test close the sheet early with
    // reset().
    std::unique_ptr<ThemeGallery> openGallery()
    {
        auto gallery = std::make_unique<ThemeGallery>(m_store.get());
        gallery->show();
        return gallery;
    }

    QList<QUrl> m_opened; // addresses handed to the desktop to open

public Q_SLOTS:
    // A public slot, because Qt Test would run a private one as a test. QDesktopServices calls it
    // by its name once searchReturnAndUploadDialog() has registered it.
    void urlOpened(const QUrl &url) { m_opened.append(url); }

private Q_SLOTS:
    // Runs once, before the first init(). Both calls have to precede the first QSettings object:
    // the default constructor takes the organization name, and a path set later does not reach
    // objects that already exist. The temporary folder keeps the tests away from the user's own
    // settings.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }
    void init()
    {
        setScheme(Theme::Scheme::Light);
        // Cleared before the store is made, so a brightness, transparency or rotation saved by an
        // earlier test cannot become this one's starting value.
        QSettings().clear();
        m_harness = std::make_unique<ThemeHarness>();
        m_service = m_harness->service.get();
        m_themes = m_harness->themes.get();
        m_store = m_harness->makeStore([] { return true; });
    }
    void cleanup()
    {
        // The reverse of init(): the store was made by the harness, so it goes while the harness
        // still stands.
        m_store.reset();
        m_harness.reset();
    }

    // The expected values follow two lines. Brightness b gives black with alpha (100 - b) / 100
    // below 100 and white with alpha (b - 100) / 100 above it: 30 gives black at 0.7, 120 gives
    // white at 0.2. Transparency t leaves a veil of 1 - t / 500: 75 gives 0.85 and 85 gives 0.83.
    void backgroundOverlays_data()
    {
        QTest::addColumn<double>("brightness");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<QColor>("overlay");
        QTest::addColumn<double>("veil");
        QTest::newRow("defaults") << 100.0 << 75.0 << QColor(0, 0, 0, 0) << 0.85;
        QTest::newRow("darkest, veil opaque") << 30.0 << 0.0 << QColor::fromRgbF(0, 0, 0, 0.7) << 1.0;
        QTest::newRow("lightest, most transparent")
            << 120.0 << 85.0 << QColor::fromRgbF(1, 1, 1, 0.2) << 0.83;
        // Values past the ends are clamped: 250 would give an alpha of 1.5 and is held at 1, 600
        // would give a veil of -0.2 and is held at 0.
        QTest::newRow("outside the sliders") << 250.0 << 600.0 << QColor::fromRgbF(1, 1, 1, 1) << 0.0;
    }
    void backgroundOverlays()
    {
        QFETCH(double, brightness);
        QFETCH(double, transparency);
        QFETCH(QColor, overlay);
        QFETCH(double, veil);
        const QColor made = ThemeBackground::brightnessOverlay(brightness);
        // Alpha is compared by itself because rgb() leaves it out. The colour is compared only
        // when something is painted, since a fully transparent overlay looks the same in any
        // colour.
        QCOMPARE(made.alpha(), overlay.alpha());
        if (overlay.alpha() > 0)
            QCOMPARE(made.rgb(), overlay.rgb());
        // The veil is a computed fraction, so it is compared within a tolerance instead of bit for
        // bit.
        QVERIFY(std::abs(ThemeBackground::veilOpacity(transparency) - veil) < 1e-9);
    }

    // The detail column over the wallpaper at the two extremes of the sliders, light and dark.
    void backgroundOnScreen()
    {
        QWidget window;
        window.resize(900, 560);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *background = new ThemeBackground(m_store.get());
        layout->addWidget(background);
        auto *column = new QVBoxLayout(background);
        auto *title = new QLabel(QStringLiteral("重构登录流程 · 工作站"), background);
        title->setFont(QFont(title->font().family(), 15, QFont::Bold));
        auto *text =
            new QLabel(QStringLiteral("已经把会话恢复改成先读钥匙串，再连接通道；失败时回到登录页并保留输入。"
                                      "下一步补上过期提醒和重试次数的测试。"),
                       background);
        text->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(text);
        // The stretch pushes both texts to the top and leaves the bottom left corner free, where
        // the pixels below are sampled.
        column->addStretch(1);
        window.show();

        // Without a picture: only the text-background colour.
        QImage plain = background->grab().toImage();
        QCOMPARE(plain.pixelColor(5, plain.height() - 5), Theme::textBackground(background->palette()));

        // finishes() waits for the apply, so the picture is there for the checks that follow. Were
        // the image null, the covered check would pass without there being anything to cover.
        QVERIFY(finishes(m_store->apply(QStringLiteral("theme-3"))));
        QVERIFY(!m_store->image().isNull());
        for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            setScheme(scheme);
            // At 30 the overlay is black at 0.7 and at 0 the veil is fully opaque. The pixel must
            // still equal the plain text background, so neither the picture nor the darkening may
            // show through the veil.
            m_store->setBrightness(30);
            m_store->setTransparency(0);
            QImage covered = background->grab().toImage();
            // An opaque veil hides the picture entirely.
            QCOMPARE(covered.pixelColor(5, covered.height() - 5).rgb(),
                     Theme::textBackground(background->palette()).rgb());
            save(&window, QStringLiteral("background-30-0"));
            // With transparency 85 the veil is 0.83, so about 17 percent of what lies behind comes
            // through and the same pixel must now differ from the plain colour.
            m_store->setBrightness(120);
            m_store->setTransparency(85);
            QImage shown = background->grab().toImage();
            QVERIFY(shown.pixelColor(5, shown.height() - 5).rgb() !=
                    Theme::textBackground(background->palette()).rgb());
            save(&window, QStringLiteral("background-120-85"));
        }
    }

    void galleryPagesAndPreviews()
    {
        // A fractional value, to pin down how it is shown: the slider and its label read 99
        // further down, so the fraction is cut off and not rounded up to 100.
        m_store->setBrightness(99.6);
        auto gallery = openGallery();
        QTRY_COMPARE(gallery->cards().size(), 24);
        QCOMPARE(gallery->pageText()->text(), QStringLiteral("1–24 / 60"));
        // Four columns, the last one keeping the columns' gap from the scroll bar.
        const QWidget *viewport = gallery->findChild<QScrollArea *>()->viewport();
        // The viewport's right edge and each card's right edge are both mapped into gallery
        // coordinates, since positions relative to different parents cannot be compared.
        const int viewportRight = viewport->mapTo(gallery.get(), QPoint(viewport->width(), 0)).x();
        // Distinct left edges count the columns: 24 cards in a regular grid must yield exactly
        // four different x values.
        QSet<int> lefts;
        for (ThemeCard *card : gallery->cards()) {
            lefts.insert(card->x());
            QVERIFY(card->mapTo(gallery.get(), QPoint(card->width(), 0)).x() + ThemeGallery::columnSpacing <=
                    viewportRight);
        }
        QCOMPARE(lefts.size(), 4);
        // The short quick-search label says in its tooltip whose pictures it finds.
        QVERIFY(gallery->button(QStringLiteral("Lu"))->toolTip().contains(QStringLiteral("Lumeko Aoyama")));
        QVERIFY(gallery->findChild<QLabel *>() != nullptr);
        QVERIFY(!gallery->button(QStringLiteral("上一页"))->isEnabled());
        gallery->button(QStringLiteral("下一页"))->click();
        // Waits for the new offset first and for the end of the load second; busy() alone could
        // still be false right after the click. Offset 24 then reads as 25–48, and as 60 themes
        // leave a third page, both page buttons are enabled.
        QTRY_COMPARE(m_store->offset(), 24);
        QTRY_VERIFY(!m_store->busy());
        QCOMPARE(gallery->cards().size(), 24);
        QCOMPARE(gallery->pageText()->text(), QStringLiteral("25–48 / 60"));
        QVERIFY(gallery->button(QStringLiteral("上一页"))->isEnabled());
        QVERIFY(gallery->button(QStringLiteral("下一页"))->isEnabled());
        // Asks the gallery for its cards anew on each poll, so no pointer to a replaced card is
        // kept. all_of is true for an empty list, which the check for 24 cards above rules out.
        const auto allThumbnails = [&gallery] {
            const QList<ThemeCard *> cards = gallery->cards();
            return std::all_of(cards.begin(), cards.end(),
                               [](ThemeCard *card) { return card->hasThumbnail(); });
        };
        QTRY_VERIFY(allThumbnails());

        QVERIFY(!gallery->panel()->isVisible());
        gallery->cards().at(1)->click();
        QTRY_VERIFY(!m_store->preview().isNull());
        QVERIFY(gallery->panel()->isVisible());
        // A copy, taken before anything is applied, so the later comparisons do not depend on the
        // store's rows staying as they are. Card 1 and row 1 stand for the same theme.
        const QJsonObject row = m_store->rows().at(1);
        QVERIFY(gallery->button(QStringLiteral("使用此主题"))->isEnabled());
        QVERIFY(gallery->button(QStringLiteral("作者与主题来源 ↗"))->isVisible());
        // The source link reads as a link, named by its words.
        QAccessibleInterface *link =
            QAccessible::queryAccessibleInterface(gallery->button(QStringLiteral("作者与主题来源 ↗")));
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QStringLiteral("作者与主题来源 ↗"));
        // The author line is put together from the row's author and the licence, so the panel has
        // to hold exactly this joined text.
        const QString credit = json::string(row, QStringLiteral("author")) + QStringLiteral(" · CC BY 4.0");
        QVERIFY(gallery->findChildren<QWidget *>().size() > 0);
        QVERIFY(panelTexts(gallery.get()).contains(credit));
        QVERIFY(panelTexts(gallery.get()).contains(json::string(row, QStringLiteral("name"))));
        // findChild() returns the first slider it meets, which has to be the brightness one for
        // this check to hold.
        QCOMPARE(gallery->findChild<QSlider *>()->value(), 99);
        bool label99 = false;
        for (QLabel *label : gallery->findChildren<QLabel *>())
            label99 = label99 || label->text() == QStringLiteral("壁纸亮度 99%");
        QVERIFY(label99);

        // The applied theme's card is marked, not the previewed one.
        gallery->button(QStringLiteral("使用此主题"))->click();
        // The store's current theme changes when the apply is done, so both it and the card's mark
        // are polled.
        QTRY_COMPARE(m_store->current(), json::string(row, QStringLiteral("id")));
        QTRY_VERIFY(gallery->cards().at(1)->applied());
        QVERIFY(!gallery->cards().at(2)->applied());
        gallery->cards().at(2)->click();
        QTRY_VERIFY(!m_store->preview().isNull());
        QVERIFY(gallery->cards().at(1)->applied());

        for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            setScheme(scheme);
            save(gallery.get(), QStringLiteral("gallery"));
            // The delete button is a button like its neighbour in either palette; only its text is red.
            const QImage use = gallery->button(QStringLiteral("使用此主题"))->grab().toImage();
            const QImage remove = gallery->button(QStringLiteral("从本机隐藏主题"))->grab().toImage();
            // Sampled in the middle of the width and three pixels below the top, above the text,
            // so that the button's face is measured and not its lettering.
            const QColor useFace = use.pixelColor(use.width() / 2, 3);
            const QColor removeFace = remove.pixelColor(remove.width() / 2, 3);
            // Lightness runs from 0 to 255, so faces of 250 and 230 pass as alike while 250 and
            // 220 do not.
            QVERIFY2(std::abs(useFace.lightness() - removeFace.lightness()) < 24,
                     qPrintable(QStringLiteral("faces %1 and %2").arg(useFace.name(), removeFace.name())));
        }
    }

    // Tab reaches the theme cards in grid order before the footer's "下一页", and Shift+Tab
    // comes back from it to the last card.
    void galleryCardsComeBeforeThePageButtons()
    {
        auto gallery = openGallery();
        QApplication::setActiveWindow(gallery.get());
        // Key presses move the focus only in an active window, so the walk must not start earlier.
        QVERIFY(QTest::qWaitForWindowActive(gallery.get()));
        QTRY_COMPARE(gallery->cards().size(), 24);
        QAbstractButton *next = gallery->button(QStringLiteral("下一页"));
        // Tab skips disabled widgets. The button has to be enabled and the load over, or the walk
        // would go past it and the cards could still change.
        QTRY_VERIFY(next->isEnabled() && !m_store->busy());
        const QList<ThemeCard *> cards = gallery->cards();
        cards.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> path;
        // The limit of 60 ends the loop if the focus never gets to the button. The expected way
        // takes 24 steps: the 23 cards after the first, then the button.
        for (int i = 0; i < 60 && QApplication::focusWidget() != next; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            path << QApplication::focusWidget();
        }
        // The path is recorded after each key press, so the first card, where the walk starts, is
        // not in it.
        QList<QWidget *> expected(cards.begin() + 1, cards.end());
        expected << next;
        QCOMPARE(path, expected);
        QTest::keyClick(next, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), cards.last());
    }

    void galleryEmptyAndFailed()
    {
        // Replaces the service's normal list until reset() below brings the full catalogue back.
        m_themes->communityBody = QByteArray(R"({"items": [], "total": 0})");
        auto gallery = openGallery();
        QTRY_COMPARE(m_store->status(), QStringLiteral("没有匹配主题"));
        // With no rows the range starts at 0 and not at 1, unlike the 1–24 of a filled page.
        QCOMPARE(gallery->pageText()->text(), QStringLiteral("0–0 / 0"));
        QVERIFY(!gallery->button(QStringLiteral("下一页"))->isEnabled());
        QCOMPARE(gallery->statusLabel()->text(), QStringLiteral("没有匹配主题"));
        // Nothing failed: nothing to retry.
        QVERIFY(!gallery->button(QStringLiteral("重试"))->isVisible());
        for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            setScheme(scheme);
            save(gallery.get(), QStringLiteral("gallery-empty"));
        }
        setScheme(Theme::Scheme::Light);
        m_themes->communityBody.reset();
        // The theme list itself is in order again by now; an unavailable registry is enough to
        // make the load fail and leave the gallery without cards.
        m_service->serve(QStringLiteral("/themes/registry.json"), FakeService::HttpReply::bytes("oops", 503));
        gallery->button(QStringLiteral("搜索"))->click();
        QTRY_COMPARE(gallery->statusLabel()->text(),
                     QStringLiteral("主题暂时无法加载，请重试或选择本地精选"));
        QVERIFY(gallery->cards().isEmpty());
        QVERIFY(gallery->button(QStringLiteral("重试"))->isVisible());
        for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            setScheme(scheme);
            save(gallery.get(), QStringLiteral("gallery-error"));
        }
        setScheme(Theme::Scheme::Light);
        // A revision together with a list of deleted ids is a registry the store accepts, even
        // when that list is empty. globalDeleteWithFailedRefresh() sends one without the list and
        // has it rejected.
        m_service->serve(QStringLiteral("/themes/registry.json"),
                         FakeService::HttpReply::json(QJsonObject{
                             {QStringLiteral("revision"), 1.0}, {QStringLiteral("deleted"), QJsonArray()}}));
        // The retry has to run the whole load again: the cards return and the button, having
        // nothing left to retry, disappears.
        gallery->button(QStringLiteral("重试"))->click();
        QTRY_COMPARE(gallery->cards().size(), 24);
        QVERIFY(!gallery->button(QStringLiteral("重试"))->isVisible());
    }

    // A picture library that cannot be read is named in the theme's red of each palette.
    void libraryErrorInTheThemesRed()
    {
        // A regular file stands where the data folder should be. No folder can be created beneath
        // a file, so the library fails for any user, without changing permissions.
        source(QStringLiteral("blocker"), "x");
        qputenv("XDG_DATA_HOME", m_harness->path().toUtf8() + "/blocker");
        // A store of its own, because the one from init() was made before the variable was set. It
        // has to be built while the variable holds.
        ThemeStore broken(m_harness->relay.get());
        // The environment belongs to the whole process, so the variable is removed as soon as the
        // store has been built, before it can affect later tests.
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(broken.libraryError().startsWith(QStringLiteral("本机主题库无法读取：")));
        // Declared after the broken store, so it is destroyed before the store it shows.
        ThemeGallery gallery(&broken);
        gallery.resize(900, 700);
        gallery.show();
        QLabel *error = nullptr;
        for (QLabel *label : gallery.findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("本机主题库无法读取：")))
                error = label;
        QVERIFY(error);
        QTRY_VERIFY(error->isVisible());
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            setScheme(scheme);
            // The expected red is taken from the palette of the scheme just set, so the label has
            // to pick up a new colour at each switch and not keep the one it was created with.
            QCOMPARE(error->palette().color(QPalette::WindowText),
                     Theme::color(Theme::palette(scheme), Theme::Role::Destructive));
            save(&gallery, QStringLiteral("library-error"));
        }
        setScheme(Theme::Scheme::Light);
    }

    void longMarkupTextsStayPlain()
    {
        // Both texts open with a tag, to show whether they are read as markup, and run on for 500
        // more characters, to force the clamping.
        QJsonObject row = FakeThemes::row(QStringLiteral("ver_zzzzzzzz"),
                                          QStringLiteral("<b>粗体</b>") + QString(500, QChar(u'长')),
                                          QStringLiteral("<a href='x'>作者</a>") + QString(500, QChar(u'名')),
                                          QStringLiteral("community"), QStringLiteral("dark"));
        row.insert(QStringLiteral("source"), QStringLiteral("http://plain.example.org"));
        m_themes->communityBody = QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{row}},
                                                            {QStringLiteral("total"), 1}})
                                      .toJson();
        auto gallery = openGallery();
        QTRY_COMPARE(gallery->cards().size(), 1);
        gallery->cards().first()->click();
        QTRY_VERIFY(gallery->panel()->isVisible());
        // Plain http shows no link; the texts are clamped and never read as markup.
        QVERIFY(!gallery->button(QStringLiteral("作者与主题来源 ↗"))->isVisible());
        // A QLabel in its default format treats text that looks like HTML as rich text. Each label
        // must therefore be set to plain text, be empty or hold no angle bracket.
        for (QLabel *label : gallery->findChildren<QLabel *>())
            QVERIFY(label->textFormat() == Qt::PlainText || label->text().isEmpty() ||
                    !label->text().contains(u'<'));
        const QList<ClampedLabel *> texts = gallery->panel()->findChildren<ClampedLabel *>();
        // One label for the name and one for the author line; the loop below then covers both.
        QCOMPARE(texts.size(), 2);
        for (ClampedLabel *text : texts) {
            QVERIFY(text->text().startsWith(u'<')); // shown as written, not as markup
            QVERIFY(text->isClamped());
            // Clamping has to hold for the width the label really has, so lines and height are
            // both measured against it.
            QVERIFY(text->visibleLines(text->width()).size() <= text->maximumLines());
            QVERIFY(text->height() <= text->heightForWidth(text->width()));
        }
        QCoreApplication::processEvents(); // the panel lays out its new texts
        save(gallery.get(), QStringLiteral("gallery-long"));
    }

    void administratorImportsThree()
    {
        m_themes->canManage = true;
        auto gallery = openGallery();
        // Whether pictures are uploaded or kept locally depends on the access the store has read,
        // so the import has to wait until that has arrived.
        QTRY_VERIFY(m_store->canManage());
        const QByteArray small = FakeThemes::picture(QSize(1200, 800), Qt::darkBlue, Qt::cyan, "jpeg");
        // The middle file is the same small picture padded with 21 MiB of zeros, 22,020,096 bytes
        // more. It stands between two good files to show that a refused one does not stop those
        // after it.
        const QStringList files{
            source(QStringLiteral("西湖.jpg"), small),
            source(QStringLiteral("太大.png"), small + QByteArray(21 * 1024 * 1024, '\0')),
            source(QStringLiteral("黄山.jpg"), small)};
        QVERIFY(finishes(m_store->importPhotos(files)));
        // The service also records uploads it refuses, as uploadRefusedForOne() shows, so a count
        // of two means the large file was turned down before any request was made.
        QCOMPARE(m_themes->uploads.size(), 2);
        for (const QJsonObject &body : std::as_const(m_themes->uploads)) {
            // keys() returns the names sorted, so this compares the complete set: nothing beyond
            // these three fields leaves the computer.
            QCOMPARE(body.keys(), QStringList({"image", "name", "thumbnail"}));
            QVERIFY(body.value(QStringLiteral("image"))
                        .toString()
                        .startsWith(QLatin1String("data:image/jpeg;base64,")));
        }
        // The theme is named after its file without the suffix, and the last picture uploaded
        // becomes the current theme.
        QCOMPARE(m_themes->uploads.last().value(QStringLiteral("name")).toString(), QStringLiteral("黄山"));
        QCOMPARE(m_store->current(), QStringLiteral("upload-2"));
        QCOMPARE(json::string(*m_store->selected(), QStringLiteral("name")), QStringLiteral("黄山"));
        QVERIFY(!m_store->image().isNull());
        QCOMPARE(gallery->statusLabel()->text(),
                 QStringLiteral("有1张图片未能导入，请检查图片或解锁管理员电脑后重试"));
        // Nothing of the upload is kept on this computer.
        QVERIFY(m_store->library()->photos().isEmpty());
    }

    // The pictures of an upload wait in a scratch folder only this user can enter, which is gone
    // when the run ends.
    void uploadScratchFolderIsPrivate()
    {
        m_themes->canManage = true;
        // Loads once, so that the store knows about the administrator access before the import;
        // otherwise the picture would stay local and no upload would happen.
        QVERIFY(finishes(m_store->load(0)));
        const QString root = Relay::privateTemporaryRoot();
        QList<QFileDevice::Permissions> seen;
        // The context of the connection below. It is declared after the list, so it is destroyed
        // first and the lambda can no longer write to a list that is gone.
        QObject watch;
        // The folder is looked at while the upload request arrives, the moment at which it must
        // exist.
        connect(m_service, &FakeService::requestReceived, &watch, [&seen, root](const QString &path) {
            if (!path.endsWith(QLatin1String("themes/upload")))
                return;
            for (const QFileInfo &entry : QDir(root).entryInfoList({QStringLiteral("theme-upload-*")},
                                                                   QDir::Dirs | QDir::NoDotAndDotDot))
                seen.append(entry.permissions());
        });
        const QByteArray small = FakeThemes::picture(QSize(300, 200), Qt::red, Qt::blue);
        QVERIFY(finishes(m_store->importPhotos({source(QStringLiteral("一.png"), small)})));
        QCOMPARE(m_themes->uploads.size(), 1);
        // Without this check the loop below would pass on an empty list, having examined nothing.
        QVERIFY2(!seen.isEmpty(), "no scratch folder in the private folder during the upload");
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Any bit left over belongs to the group or to others: a mode of 0700 leaves 0, while 0755
        // would leave 055.
        for (QFileDevice::Permissions permissions : std::as_const(seen))
            QCOMPARE(permissions & others, QFileDevice::Permissions());
    }

    // Return in the search field searches, and nothing else: a previewed theme's author link is
    // no default button. The upload dialog opens in the user's pictures with every picture type
    // the client reads in its first filter.
    void searchReturnAndUploadDialog()
    {
        // Links with https now go to urlOpened() instead of a browser. The handler refers to this
        // object and holds for the whole process, so it is unset once the search has been checked.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "urlOpened");
        m_opened.clear();
        auto gallery = openGallery();
        QTRY_COMPARE(gallery->cards().size(), 24);
        gallery->cards().at(1)->click();
        QTRY_VERIFY(!m_store->preview().isNull());
        QVERIFY(gallery->button(QStringLiteral("作者与主题来源 ↗"))->isVisible());
        QTRY_VERIFY(!m_store->busy());
        // Opening the gallery has already asked for a page, so requests are counted from here. The
        // wait for busy() above keeps a request still under way from being counted as the search.
        const qsizetype before = m_themes->queries.size();
        auto *search = gallery->findChild<QLineEdit *>();
        search->setFocus();
        typing::text(search, QStringLiteral("城市"));
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_COMPARE(m_themes->queries.size(), before + 1);
        QCOMPARE(m_themes->queries.last().q, QStringLiteral("城市"));
        QTRY_VERIFY(!m_store->busy());
        // Checked after the search has finished, by which time a link opened by the same key press
        // would have been recorded.
        QVERIFY2(m_opened.isEmpty(),
                 qPrintable(QStringLiteral("opened %1").arg(m_opened.value(0).toString())));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        gallery->button(QStringLiteral("上传图片做主题"))->click();
        auto *dialog = gallery->findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir(FileChoosers::picturesFolder()).absolutePath());
        QCOMPARE(dialog->selectedNameFilter(), dialog->nameFilters().constFirst());
        for (const char *pattern : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp", "*.webp"})
            QVERIFY2(dialog->selectedNameFilter().contains(QLatin1String(pattern)),
                     qPrintable(dialog->selectedNameFilter()));
        // Closes the dialog without choosing a file, so no import starts.
        dialog->reject();
    }

    void uploadRefusedForOne()
    {
        m_themes->canManage = true;
        // Refuses the second upload request, counting from 1. The third is still sent and becomes
        // current as upload-3, since the numbers count the refused request too.
        m_themes->refusedUploads = {2};
        QVERIFY(finishes(m_store->load(0)));
        const QByteArray small = FakeThemes::picture(QSize(300, 200), Qt::red, Qt::blue);
        QVERIFY(finishes(m_store->importPhotos({source(QStringLiteral("一.png"), small),
                                                source(QStringLiteral("二.png"), small),
                                                source(QStringLiteral("三.png"), small)})));
        QCOMPARE(m_themes->uploads.size(), 3);
        QCOMPARE(m_store->status(), QStringLiteral("有1张图片未能导入，请检查图片或解锁管理员电脑后重试"));
        QCOMPARE(m_store->current(), QStringLiteral("upload-3"));
    }

    // The text follows what was done, not the access the reload after the import reads:
    // uploads whose access is lost afterwards read as published, a local import whose access
    // arrives afterwards as local.
    void importTextFollowsWhatWasDone_data()
    {
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QString>("text");
        QTest::newRow("uploaded, then access lost")
            << true << QStringLiteral("已发布共享主题，所有用户均可使用");
        QTest::newRow("imported locally, then access granted")
            << false << QStringLiteral("已导入并应用，图片仅保存在本机");
    }
    void importTextFollowsWhatWasDone()
    {
        QFETCH(bool, administrator);
        QFETCH(QString, text);
        // The store reads its access in load() and keeps it until the next one. Changing the
        // service's answer afterwards therefore leaves the import working with the old access, and
        // only the reload that follows sees the new one.
        m_themes->canManage = administrator;
        QVERIFY(finishes(m_store->load(0)));
        QCOMPARE(m_store->canManage(), administrator);
        m_themes->canManage = !administrator; // what the reload after the import will read
        QVERIFY(finishes(m_store->importPhotos(
            {source(QStringLiteral("一.png"), FakeThemes::picture(QSize(300, 200), Qt::red, Qt::blue))})));
        // Proves that the reload took place, without which the text below would show nothing about
        // the order.
        QCOMPARE(m_store->canManage(), !administrator);
        // Each run leaves its picture in exactly one place: uploaded to the service or kept in the
        // local library.
        QCOMPARE(m_themes->uploads.size(), administrator ? 1 : 0);
        QCOMPARE(m_store->library()->photos().size(), administrator ? 0 : 1);
        QCOMPARE(m_store->status(), text);
    }

    // The appearance controls at their defaults, dragged from the keyboard, reset, and the
    // default appearance switching rotation off.
    void appearanceControls()
    {
        auto gallery = openGallery();
        QTRY_VERIFY(!m_store->busy());
        QVERIFY(labelShown(gallery.get(), QStringLiteral("壁纸亮度 100%")));
        QVERIFY(labelShown(gallery.get(), QStringLiteral("界面透明度 75%")));
        auto *rotation = gallery->findChild<QCheckBox *>();
        QVERIFY(rotation && !rotation->isChecked());
        QCOMPARE(picker(gallery.get(), QStringLiteral("qel"))->currentData().toString(),
                 QStringLiteral("qel"));
        // The option carries its interval in seconds: 300 / 60 gives the 5 minutes shown.
        QCOMPARE(picker(gallery.get(), 300)->currentText(), QStringLiteral("5 分钟"));

        // Home moves a slider to its minimum and End to its maximum, so these presses also fix the
        // ends of the ranges: brightness starts at 30 and transparency stops at 85.
        QTest::keyClick(gallery->brightnessSlider(), Qt::Key_Home);
        QTest::keyClick(gallery->transparencySlider(), Qt::Key_End);
        QCOMPARE(m_store->brightness(), 30.0);
        QCOMPARE(m_store->transparency(), 85.0);
        // Read through a new QSettings object, so the value has to be saved at once and not just
        // held by the store.
        QCOMPARE(QSettings().value(QStringLiteral("themeBrightness")).toDouble(), 30.0);
        QVERIFY(labelShown(gallery.get(), QStringLiteral("壁纸亮度 30%")));
        QVERIFY(labelShown(gallery.get(), QStringLiteral("界面透明度 85%")));
        gallery->button(QStringLiteral("重置调节"))->click();
        QCOMPARE(QSettings().value(QStringLiteral("themeBrightness")).toDouble(), 100.0);
        QCOMPARE(QSettings().value(QStringLiteral("themeTransparency")).toDouble(), 75.0);
        QCOMPARE(gallery->brightnessSlider()->value(), 100);
        QCOMPARE(gallery->transparencySlider()->value(), 75);
        QVERIFY(labelShown(gallery.get(), QStringLiteral("壁纸亮度 100%")));

        // Gives the reset something to undo: a picture and a running rotation have to exist before
        // their disappearance means anything.
        QVERIFY(finishes(m_store->apply(QStringLiteral("theme-1"))));
        rotation->click();
        QVERIFY(m_store->rotation());
        gallery->button(QStringLiteral("恢复原始外观"))->click();
        QTRY_VERIFY(m_store->image().isNull());
        QTRY_VERIFY(!rotation->isChecked());
        QVERIFY(!m_store->rotation());
    }

    // What starts a load of the first page: the filter picker once, the search field only on
    // Return, a quick search switching to the local collection with its term.
    void browsingStartsLoads()
    {
        auto gallery = openGallery();
        QTRY_COMPARE(gallery->cards().size(), 24);
        QTRY_VERIFY(!m_store->busy());
        const qsizetype before = m_themes->queries.size();
        QComboBox *filter = picker(gallery.get(), QStringLiteral("light"));
        filter->setFocus();
        // On a closed picker the Down key chooses the next option directly, without opening the
        // list.
        QTest::keyClick(filter, Qt::Key_Down);
        QCOMPARE(filter->currentText(), QStringLiteral("浅色"));
        QTRY_VERIFY(!m_store->busy());
        // Exactly one request more: a picker that reported its change twice would load twice and
        // fail here.
        QCOMPARE(m_themes->queries.size(), before + 1);
        QCOMPARE(m_themes->queries.last().appearance, QStringLiteral("light"));
        QCOMPARE(m_themes->queries.last().offset, QStringLiteral("0"));

        auto *search = gallery->findChild<QLineEdit *>();
        // Typing reaches the store's search term immediately, yet no load may start before Return.
        // The plus signs test the encoding, since a bare plus in a query is commonly read as a
        // space.
        typing::text(search, QStringLiteral("山 C++"));
        QCOMPARE(m_store->search(), QStringLiteral("山 C++"));
        QVERIFY(!m_store->busy());
        QCOMPARE(m_themes->queries.size(), before + 1);
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_COMPARE(m_themes->queries.size(), before + 2);
        QCOMPARE(m_themes->queries.last().q, QStringLiteral("山 C++"));

        // One click changes several things: the collection becomes the local one, the name goes
        // into the search field and the filter returns to showing everything.
        gallery->button(QStringLiteral("Qel Lindqvist"))->click();
        QTRY_VERIFY(!m_store->busy() && m_store->collection() == QLatin1String("local"));
        QTRY_VERIFY(!m_store->rows().isEmpty());
        QCOMPARE(picker(gallery.get(), QStringLiteral("local"))->currentText(),
                 QStringLiteral("精选与我的图片"));
        QCOMPARE(search->text(), QStringLiteral("Qel Lindqvist"));
        QCOMPARE(filter->currentText(), QStringLiteral("全部"));
        const int shown = int(m_store->rows().size());
        // arg() replaces every place that has the same number, so a single call fills both: 8 rows
        // read as 1–8 / 8.
        QCOMPARE(gallery->pageText()->text(), QStringLiteral("1–%1 / %1").arg(shown));
        QVERIFY(!gallery->button(QStringLiteral("上一页"))->isEnabled());
        QVERIFY(!gallery->button(QStringLiteral("下一页"))->isEnabled());
        QCOMPARE(m_themes->queries.size(), before + 2); // the local collection asks no page
    }

    // The sheet closed while an upload and a global delete wait for the service: they finish
    // on the store and report there, touching nothing of the gone sheet.
    void closedWhileUploadAndDeleteRun()
    {
        m_themes->canManage = true;
        auto gallery = openGallery();
        QTRY_VERIFY(m_store->canManage() && !m_store->busy());
        // A held reply leaves the request unanswered until releaseHeld(), so the test decides when
        // each operation ends.
        const auto held = [](const FakeService::HttpRequest &) {
            return std::optional(FakeService::HttpReply::held());
        };
        m_service->onHttp(QStringLiteral("/api/themes/upload"), held);
        m_service->onHttp(QStringLiteral("/api/themes/delete"), held);

        // Written into the harness folder beforehand, so that the file dialog can find it there by
        // name.
        source(QStringLiteral("雪山.png"), FakeThemes::picture(QSize(300, 200), Qt::white, Qt::blue));
        gallery->button(QStringLiteral("上传图片做主题"))->click();
        QFileDialog *files = nullptr;
        // Assigns and tests in one expression, so each poll looks for the dialog again; the inner
        // parentheses mark the assignment as intended.
        QTRY_VERIFY((files = gallery->findChild<QFileDialog *>()));
        files->setDirectory(m_harness->path());
        files->selectFile(QStringLiteral("雪山.png"));
        // accept() is protected in QFileDialog but public in QDialog. Being virtual, it still runs
        // the file dialog's own version.
        static_cast<QDialog *>(files)->accept(); // as the dialog's own open button does
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/api/themes/upload")), 1);

        gallery->confirmDelete(QStringLiteral("ver_00000003"));
        QTRY_VERIFY(gallery->confirmation());
        for (QAbstractButton *button : gallery->confirmation()->buttons())
            if (button->text() == QStringLiteral("删除主题"))
                button->click();
        // Both requests are now waiting at the service, so closing the sheet next finds them both
        // unfinished.
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/api/themes/delete")), 1);

        gallery.reset();
        // The delete is answered first, although it started last. Its text can then be seen by
        // itself before the upload finishes and replaces it.
        m_service->releaseHeld(QStringLiteral("/api/themes/delete"), FakeService::HttpReply::json({}));
        QTRY_COMPARE(m_store->status(), QStringLiteral("已全局删除，所有用户已下架，服务器图片已清理"));
        m_service->releaseHeld(QStringLiteral("/api/themes/upload"), FakeService::HttpReply::json({}));
        QTRY_COMPARE(m_store->status(), QStringLiteral("已发布共享主题，所有用户均可使用"));
        QCOMPARE(m_store->collection(), QStringLiteral("local"));
    }

    void deleteLabels_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("canManage");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        // Shared by the local pictures and by hiding a service theme, as both affect this computer
        // alone. Only an administrator's delete of a service theme gets the global warning.
        const QString local = QStringLiteral("仅影响本机，可通过恢复本机隐藏找回。");
        const QString global = QStringLiteral(
            "全局删除后所有用户都无法再使用，服务器图片和缩略图将永久清理，无法通过本机恢复。");
        QTest::newRow("local picture, administrator")
            << QStringLiteral("custom-1") << true << QStringLiteral("删除本机图片") << local;
        QTest::newRow("local picture")
            << QStringLiteral("custom-1") << false << QStringLiteral("删除本机图片") << local;
        QTest::newRow("service theme, administrator")
            << QStringLiteral("theme-3") << true << QStringLiteral("全局删除主题") << global;
        QTest::newRow("service theme")
            << QStringLiteral("theme-3") << false << QStringLiteral("从本机隐藏主题") << local;
    }
    void deleteLabels()
    {
        QFETCH(QString, id);
        QFETCH(bool, canManage);
        QFETCH(QString, label);
        QFETCH(QString, title);
        m_themes->canManage = canManage;
        m_store->setCollection(QStringLiteral("local"));
        if (id.startsWith(QLatin1String("custom-"))) {
            QVERIFY(finishes(m_store->importPhotos({source(
                QStringLiteral("本机.png"), FakeThemes::picture(QSize(80, 60), Qt::red, Qt::blue))})));
            // Goes straight to the library, so a local picture exists whatever access the store
            // has; an administrator's importPhotos() may upload instead.
            QVERIFY(finishes(m_store->library()->importPhoto(source(
                QStringLiteral("另一张.png"), FakeThemes::picture(QSize(80, 60), Qt::red, Qt::blue)))));
            // The id in the table only marks the kind of row. The library gives out the real one
            // at import, so it is read back here.
            id = m_store->library()->photos().first().id;
        }
        auto gallery = openGallery();
        QTRY_VERIFY(!m_store->busy() && m_store->canManage() == canManage && !m_store->rows().isEmpty());
        const QJsonObject *row = nullptr;
        for (const QJsonObject &each : m_store->rows())
            if (json::string(each, QStringLiteral("id")) == id)
                row = &each;
        QVERIFY(row);
        QVERIFY(finishes(m_store->select(*row)));
        QVERIFY(gallery->button(label));
        gallery->button(label)->click();
        QTRY_VERIFY(gallery->confirmation());
        // The column called title holds the message box's main text, not its window title.
        QCOMPARE(gallery->confirmation()->text(), title);
        // Cancelling deletes nothing.
        gallery->confirmation()->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!gallery->confirmation());
        QVERIFY(m_themes->deletions.isEmpty());
        QVERIFY(m_store->library()->deleted().isEmpty());
    }

    void hidingTheAppliedTheme()
    {
        m_store->setCollection(QStringLiteral("local"));
        QVERIFY(finishes(m_store->apply(QStringLiteral("theme-3"))));
        auto gallery = openGallery();
        QTRY_VERIFY(!m_store->busy() && !m_store->rows().isEmpty());
        // Selecting a row opens the panel, so finding it hidden after the delete is a real change.
        QVERIFY(finishes(m_store->select(m_store->rows().at(2))));
        gallery->confirmDelete(QStringLiteral("theme-3"));
        QTRY_VERIFY(gallery->confirmation());
        // The button is found by its words, since it is no standard button that could be asked for
        // by role as Cancel is.
        for (QAbstractButton *button : gallery->confirmation()->buttons())
            if (button->text() == QStringLiteral("删除主题"))
                button->click();
        QTRY_COMPARE(m_store->status(), QStringLiteral("已从本机隐藏，可恢复本机隐藏"));
        // The applied theme cannot stay once it is hidden: the store falls back to the default,
        // which has no picture, and drops the selection.
        QCOMPARE(m_store->current(), QStringLiteral("default"));
        QVERIFY(m_store->image().isNull());
        QVERIFY(!m_store->selected());
        QVERIFY(!gallery->panel()->isVisible());
        QVERIFY(m_store->library()->deleted().contains(QStringLiteral("theme-3")));
        QVERIFY(finishes(m_store->restoreDeleted()));
        QVERIFY(m_store->library()->deleted().isEmpty());
    }

    void globalDeleteWithFailedRefresh()
    {
        m_themes->canManage = true;
        QVERIFY(finishes(m_store->load(0)));
        bool broken = false;
        // The registry is spoiled only when the delete arrives, because the load before it needs a
        // valid one. Returning an empty optional lets the service go on to handle the delete as
        // usual.
        m_service->onHttp(QStringLiteral("/api/themes/delete"),
                          [this, &broken](const FakeService::HttpRequest &) {
                              // exchange() returns the old value and sets the new one, so the body
                              // is replaced at the first delete alone. The second delete then
                              // finds the valid registry restored by the reset below.
                              if (!std::exchange(broken, true))
                                  m_themes->registryBody = QByteArray(R"({"revision": 2})");
                              return std::optional<FakeService::HttpReply>();
                          });
        QVERIFY(finishes(m_store->deleteTheme(QStringLiteral("ver_00000003"))));
        QCOMPARE(m_themes->deletions, QStringList({QStringLiteral("ver_00000003")}));
        // The delete succeeded and only the refresh failed, so the status keeps the success text
        // and adds the failure after a semicolon.
        QCOMPARE(m_store->status(),
                 QStringLiteral("已全局删除，所有用户已下架，服务器图片已清理；主题清单格式无效"));
        m_themes->registryBody.reset();
        QVERIFY(finishes(m_store->deleteTheme(QStringLiteral("ver_00000004"))));
        QCOMPARE(m_store->status(), QStringLiteral("已全局删除，所有用户已下架，服务器图片已清理"));
        // Ids count up from 0, so with 3 and 4 both gone the row at index 3 is 5. Had only the
        // first delete taken effect, it would be 4.
        QVERIFY(!json::string(m_store->rows().at(3), QStringLiteral("id")).endsWith(QLatin1String("4")));
    }

    void thumbnailsThatFailOrOutliveTheSheet()
    {
        // The request succeeds but its bytes are no picture, so the failure comes from decoding
        // and not from the service.
        m_service->serve(QStringLiteral("/themes/pictures/ver_00000000-thumb.png"),
                         FakeService::HttpReply::bytes("corrupt"));
        const auto held = [](const FakeService::HttpRequest &) {
            return std::optional(FakeService::HttpReply::held());
        };
        m_service->onHttp(QStringLiteral("/themes/pictures/ver_00000001-thumb.png"), held);
        auto gallery = openGallery();
        QTRY_COMPARE(gallery->cards().size(), 24);
        // The third card gets its thumbnail although the first is unreadable and the second still
        // waits: one bad picture does not hold up the others.
        QTRY_VERIFY(gallery->cards().at(2)->hasThumbnail());
        QTRY_COMPARE(m_service->heldCount(QStringLiteral("/themes/pictures/ver_00000001-thumb.png")), 1);
        QVERIFY(!gallery->cards().at(0)->hasThumbnail());
        QVERIFY(!gallery->cards().at(1)->hasThumbnail());
        gallery.reset();
        // A valid picture this time, so the late reply takes the path of a successful load, with
        // no card left to receive it.
        m_service->releaseHeld(
            QStringLiteral("/themes/pictures/ver_00000001-thumb.png"),
            FakeService::HttpReply::bytes(FakeThemes::picture(QSize(40, 30), Qt::red, Qt::blue)));
        QVERIFY(barrier::settle(m_harness->relay.get(), *m_service)); // the reply finds the gallery gone
    }

    // A card keeps its thumbnail while its row keeps its id, and loads afresh for a new id; a
    // row without a thumbnail keeps the placeholder.
    void cardThumbnailKeyedById()
    {
        ThemeCard card(m_store.get());
        card.resize(200, card.sizeHint().height());
        card.show();
        // Counts the requests for one theme's thumbnail, which tells a kept picture from one that
        // was loaded again.
        const auto reads = [this](const QString &id) {
            return m_service->requests(QStringLiteral("/themes/pictures/%1-thumb.png").arg(id)).size();
        };
        // This test starts no load, so the store may have no rows; the service's catalogue then
        // provides one.
        QJsonObject row = m_store->rows().isEmpty() ? m_themes->catalogue.at(0) : m_store->rows().at(0);
        const QString first = json::string(row, QStringLiteral("id"));
        card.setRow(row);
        QTRY_VERIFY(card.hasThumbnail());
        QCOMPARE(reads(first), 1);
        // Only the name changes and the id stays, so the card must keep its picture.
        row.insert(QStringLiteral("name"), QStringLiteral("改了名字"));
        card.setRow(row);
        QVERIFY(card.hasThumbnail());
        // Gives an unwanted second request time to arrive; counting straight away would miss it.
        QVERIFY(barrier::settle(m_harness->relay.get(), *m_service));
        QCOMPARE(reads(first), 1);

        const QJsonObject other = m_themes->catalogue.at(1);
        card.setRow(other);
        QVERIFY(!card.hasThumbnail()); // cleared at once, the new one loads
        QTRY_VERIFY(card.hasThumbnail());
        QCOMPARE(reads(json::string(other, QStringLiteral("id"))), 1);

        QJsonObject bare = m_themes->catalogue.at(2);
        bare.remove(QStringLiteral("thumbnail"));
        card.setRow(bare);
        QVERIFY(!card.hasThumbnail());
        // Waits before looking again, so that a thumbnail arriving late from the previous row
        // would be noticed on the placeholder.
        QVERIFY(barrier::settle(m_harness->relay.get(), *m_service));
        QVERIFY(!card.hasThumbnail());
        save(&card, QStringLiteral("card-placeholder"));
    }

    // The desktop switching between light and dark while a window and a sheet are open.
    void desktopSchemeFollowedLive()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run under scripts/with-keyring.sh)");
        DesktopScheme desktop(false, bus);
        AppearanceController controller(&desktop);
        QWidget window;
        window.resize(400, 300);
        window.show();
        // Its parent is on the stack too. Declared later, the sheet is destroyed first and takes
        // itself off the window, which would otherwise delete it a second time.
        QDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.open();
        DesktopPortal portal;
        // A window counts as dark when its background is below half lightness, so the check does
        // not depend on the exact colours of either palette.
        const auto isDark = [](QWidget *widget) {
            return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
        };
        QSignalSpy switched(&desktop, &DesktopScheme::changed);
        // The portal's value 1 asks for dark and 2 for light, as in the desktop portal's colour
        // scheme setting.
        portal.send(1);
        QTRY_COMPARE(switched.size(), 1);
        QTRY_VERIFY(isDark(&window) && isDark(&sheet));
        portal.send(2);
        QTRY_VERIFY(!isDark(&window) && !isDark(&sheet));

        // A theme that asks for a scheme wins over the desktop until the default comes back.
        controller.follow(m_store.get());
        QVERIFY(finishes(m_store->apply(QStringLiteral("theme-3"))));
        QTRY_VERIFY(isDark(&window) && isDark(&sheet));
        // The desktop goes dark and back to light, bringing the changes to four. It ends on light,
        // so a window that is still dark can only owe that to the theme.
        portal.send(1);
        portal.send(2);
        QTRY_COMPARE(switched.size(), 4); // the desktop turned light again
        // Delivers what is still queued, so a palette change wrongly caused by the desktop would
        // have arrived before the check.
        barrier::drain();
        QVERIFY(isDark(&window));
        // The default theme asks for no scheme, so the windows return to the desktop's last word,
        // which is light.
        QVERIFY(finishes(m_store->apply(QStringLiteral("default"))));
        QTRY_VERIFY(!isDark(&window) && !isDark(&sheet));
    }
};

// Creates the QApplication the widgets need and runs the slots. The include after it brings in the
// generated meta-object code, needed because the class is declared in a source file and not in a
// header.
QTEST_MAIN(TestThemeViews)
#include "tst_themeviews.moc"
