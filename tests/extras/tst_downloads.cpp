/*
 * Follows a client download from the JSON list to the saved installer, with the QR codes shown
 * along the way. The parser, a single row and the code pictures are tested directly; the page
 * tests set replies on a local FakeService first and then build a DownloadsView, which requests
 * the list on its own. Three ways out of the page are replaced: the save dialog by a callback, the
 * file manager by a handler that fills a list, and the browser by LinkRecorder. The service, relay
 * and folder are new for each test, while the file manager handler stays for the whole run, so
 * what it collected is cleared in init().
 */
#include "extras/ClientDownload.h"
#include "extras/DownloadQRCode.h"
#include "extras/FileReveal.h"
#include "extras/InstallerDownload.h"
#include "extras/views/DownloadQRLargeView.h"
#include "extras/views/DownloadQRPicture.h"
#include "extras/views/DownloadQRView.h"
#include "extras/views/DownloadRow.h"
#include "extras/views/DownloadsView.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "support/Barrier.h"
#include "support/FakeDownloads.h"
#include "support/FakeService.h"
#include "support/PreviewFixtures.h"
#include "support/Screenshot.h"
#include "ui/ClampedLabel.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <cstring>
#include <zbar.h>

using namespace zbar;

namespace {

// These three texts are compared with the page's status character for character, so a change of
// wording there has to be made here as well.
const QString listed = QStringLiteral("列表来自正式下载站。下载后自行安装，当前应用不会被替换。");
const QString emptyList = QStringLiteral("未找到安装包，请稍后刷新");
// Expected when the list request itself fails (404, 500 or 503), as opposed to a reply that
// arrives but holds nothing usable.
const QString publicFailed = QStringLiteral("主题暂时无法加载，请重试或选择本地精选");

// What a phone would read from the picture: zbar over the grey pixels.
QStringList decode(const QImage &picture)
{
    // Makes every pixel one byte, which is the layout announced to zbar below as Y800.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    // Rows are copied one at a time because QImage pads each to a multiple of four bytes: a row
    // 130 pixels wide takes 132 bytes, and the two extra ones would shift every later row in
    // zbar's view.
    QByteArray pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // ZBAR_NONE applies the setting to all symbologies, so a pattern taken for another kind of bar
    // code would turn up in the result as well.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    // The raw bytes, not a guess at their character set: the code holds UTF-8.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(grey.width()), unsigned(grey.height()));
    // With no cleanup handler zbar only borrows the bytes, so pixels must stay alive and unchanged
    // until the image is destroyed.
    zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);
    QStringList found;
    // Zero means no symbol and a negative count an error. Both leave the list empty, which fails
    // the callers' comparison with the expected text.
    if (zbar_scan_image(scanner, image) > 0) {
        // Collects every symbol, so comparing with a list of one also proves that there is no
        // second code. The explicit length is needed since the data is raw bytes.
        for (const zbar_symbol_t *symbol = zbar_image_first_symbol(image); symbol;
             symbol = zbar_symbol_next(symbol))
            found.append(
                QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))));
    }
    // The symbols belong to the image, so this comes after their texts have been copied into
    // QStrings.
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

// A bare code has no quiet zone of its own; a scanner needs a few light modules around it.
QImage withQuietZone(const QImage &code)
{
    // Four modules on each side: a code 29 modules wide becomes 37 modules wide.
    const int border = 4 * DownloadQRCode::pixelsPerModule;
    QImage padded(code.width() + 2 * border, code.height() + 2 * border, QImage::Format_Grayscale8);
    padded.fill(255);
    // Copies width() bytes per row, which relies on the code image having one byte per pixel like
    // the padded one.
    for (int y = 0; y < code.height(); ++y)
        std::memcpy(padded.scanLine(y + border) + border, code.constScanLine(y), size_t(code.width()));
    return padded;
}

// Finds staging files left beside the destination. QDir::Hidden is needed, since entryList()
// leaves dot files out otherwise.
QStringList hiddenEntries(const QString &folder)
{
    QStringList hidden;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1Char('.')))
            hidden.append(name);
    return hidden;
}

// A missing file and an empty one both give an empty array. The callers compare with content that
// isn't empty, so either one fails the check.
QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. The QFile closes when the function returns, so the bytes are in
// place for the next step; a failed open marks the test as failed but returns only from here.
void write(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The added parameter alone takes the address past 100 characters, the limit up to which the small
// picture is also decoded in codeDecodesBackToTheAddress.
QString longInvitation()
{
    return FakeDownloads::invitation + QStringLiteral("&campaign=") + QString(180, QLatin1Char('x'));
}

} // namespace

// Records links the page hands to the desktop instead of opening a browser.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    // In order of arrival and with repeats kept, so a comparison also notices a link opened twice.
    QList<QUrl> opened;
public Q_SLOTS:
    // Found by its name through setUrlHandler, so it has to stay a slot called open.
    void open(const QUrl &url) { opened.append(url); }
};

// The client list's filter, the QR code (decoded back with zbar), and the downloads page
// against the test service: rows, status texts, installer saves with their staging file and
// atomic replace, and the large QR view.
class TestDownloads : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeService> service;
    // Built on the service's origin, so it is created after the service and released before it.
    std::unique_ptr<Relay> relay;
    // A new folder for each test, so a listing of it shows only what that test left behind.
    std::unique_ptr<QTemporaryDir> folder;
    // Paths given to the FileReveal handler, one for each time a file would have been shown in the
    // file manager.
    QStringList revealed;
    // Counts every time the page asks for a destination, including the times the answer is a
    // cancel.
    int chooserCalls = 0;

    // A page whose save dialog answers `destination` (or cancels when it is empty).
    std::unique_ptr<DownloadsView> page(const QString &destination = {})
    {
        // Only borrows the relay. The page isn't shown here; tests that need a layout or a picture
        // call show() themselves.
        auto view = std::make_unique<DownloadsView>(relay.get());
        view->setDestinationChooser(
            [this, destination](QWidget *, const QString &, std::function<void(QString)> chosen) {
                // Runs inside the click on a row's button, so tests can check the counter and
                // busy() directly after click().
                ++chooserCalls;
                // A cancel means that chosen is simply not called; it isn't called with an empty
                // path.
                if (!destination.isEmpty())
                    chosen(destination);
            });
        return view;
    }

    static QStringList titles(const DownloadsView &view)
    {
        QStringList result;
        for (DownloadRow *row : view.rows())
            result.append(row->item().title);
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        // Set once for the whole run, since the handler isn't tied to a page. This is also how
        // downloadOutlivesThePage learns that a save has finished.
        FileReveal::setHandler([this](const QString &file) { revealed.append(file); });
    }
    void init()
    {
        service = std::make_unique<FakeService>();
        // Has to succeed before origin() is read for the relay on the next line.
        QVERIFY(service->listen());
        relay = std::make_unique<Relay>(service->origin(), true);
        folder = std::make_unique<QTemporaryDir>();
        // The handler and the counter outlast a test, so without this a file revealed earlier
        // would be counted again.
        revealed.clear();
        chooserCalls = 0;
    }
    void cleanup()
    {
        // The relay goes first, while the service it points to still exists. QTest runs cleanup
        // after a failed test too, so the dark palette of a screenshot row doesn't carry over.
        relay.reset();
        service.reset();
        folder.reset();
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // Each row gives the raw bytes of a list file and the paths expected to remain, in their order
    // in the file.
    void parseKeepsOnlyAcceptedEntries_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("paths");
        const auto list = [](const QJsonArray &items) {
            return QJsonDocument(QJsonObject{{"items", items}}).toJson();
        };
        using FakeDownloads::item;
        QTest::newRow("standard list, order kept")
            << FakeDownloads::standardList()
            << QStringList{FakeDownloads::macInstaller, FakeDownloads::windowsInstaller,
                           FakeDownloads::invitation};
        // Each entry but the last breaks one rule: a dot-dot segment, a query, a fragment,
        // "/update/" without its s, a foreign host, and an invitation over http instead of https.
        // The good entry at the end shows that a refused one doesn't stop the rest.
        QTest::newRow("dot-dot, query, fragment, outside")
            << list({item("/updates/orvaneai/a/../b.dmg", "a"), item("/updates/orvaneai/b.dmg?x=1", "b"),
                     item("/updates/orvaneai/c.dmg#top", "c"), item("/update/orvaneai/d.dmg", "d"),
                     item("https://example.com/join/abc", "e"),
                     item("http://testflight.apple.com/join/abc", "f"),
                     item("/updates/orvaneai/ok.dmg", "ok")})
            << QStringList{"/updates/orvaneai/ok.dmg"};
        // An empty title is accepted, while a missing or null one is not, so only z.dmg remains. A
        // numeric path is dropped, not turned into text.
        QTest::newRow("missing or mistyped path and title")
            << list({QJsonObject{{"title", "no path"}}, QJsonObject{{"path", "/updates/orvaneai/x.dmg"}},
                     QJsonObject{{"path", 7}, {"title", "numeric path"}},
                     QJsonObject{{"path", "/updates/orvaneai/y.dmg"}, {"title", QJsonValue::Null}},
                     QJsonObject{{"path", "/updates/orvaneai/z.dmg"}, {"title", ""}}})
            << QStringList{"/updates/orvaneai/z.dmg"};
        // The query that rules out an installer path in the second row is allowed on an
        // invitation.
        QTest::newRow("invitation keeps its query")
            << list({item(FakeDownloads::invitation, "i")}) << QStringList{FakeDownloads::invitation};
        // Both entries stay although they share a path. As the id equals the path, ids are not
        // unique within a list.
        QTest::newRow("duplicates stay")
            << list({item("/updates/orvaneai/a.exe", "1"), item("/updates/orvaneai/a.exe", "2")})
            << QStringList{"/updates/orvaneai/a.exe", "/updates/orvaneai/a.exe"};
        QTest::newRow("not JSON") << QByteArray("<html>维护中</html>") << QStringList{};
        // The entry itself would be accepted; it is lost because the outermost value has to be an
        // object with "items".
        QTest::newRow("top level array")
            << QByteArray(R"([{"path":"/updates/orvaneai/a.dmg","title":"a"}])") << QStringList{};
        QTest::newRow("items not a list")
            << QByteArray(R"({"items":{"path":"/updates/orvaneai/a.dmg"}})") << QStringList{};
        // 10 × 1024 × 1024 = 10,485,760 letters that are not JSON. They have to give an empty list
        // like any other unreadable file.
        QTest::newRow("10 MB of text") << QByteArray(10 * 1024 * 1024, 'a') << QStringList{};
    }
    void parseKeepsOnlyAcceptedEntries()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, paths);
        QStringList kept;
        for (const ClientDownload &entry : ClientDownload::parseJSON(file)) {
            // The id is the path itself, so code that looks a row up by id is really looking it up
            // by address.
            QCOMPARE(entry.id, entry.path);
            kept.append(entry.path);
        }
        QCOMPARE(kept, paths);
    }

    // The service's origin is known only while it runs, so the rows write ORIGIN and the test puts
    // the real one in.
    void entryPresentation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("button");
        QTest::newRow("macOS") << "/updates/orvaneai/macos/a.dmg"
                               << "desktopcomputer"
                               << "ORIGIN/updates/orvaneai/macos/a.dmg"
                               << "下载";
        QTest::newRow("Windows") << "/updates/orvaneai/windows/a.exe"
                                 << "pc"
                                 << "ORIGIN/updates/orvaneai/windows/a.exe"
                                 << "下载";
        // The path contains both "windows" and "macos", so this row fixes which of them decides
        // the icon.
        QTest::newRow("both names: macOS wins") << "/updates/orvaneai/windows-to-macos/a.dmg"
                                                << "desktopcomputer"
                                                << "ORIGIN/updates/orvaneai/windows-to-macos/a.dmg"
                                                << "下载";
        // A path that names neither desktop system falls through to the phone icon, but stays an
        // installer with the "下载" button.
        QTest::newRow("phone installer") << "/updates/orvaneai/android/a.apk"
                                         << "iphone"
                                         << "ORIGIN/updates/orvaneai/android/a.apk"
                                         << "下载";
        // An invitation is already a full address, so the origin must not be put in front of it.
        // Its button opens a page instead of saving a file.
        QTest::newRow("invitation") << FakeDownloads::invitation << "iphone" << FakeDownloads::invitation
                                    << "打开 TestFlight";
    }
    void entryPresentation()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        QFETCH(QString, address);
        QFETCH(QString, button);
        // The path is given twice so that id and path agree, as they do in parsed entries.
        const ClientDownload entry{path, QStringLiteral("电脑版"), path, {}};
        const QUrl origin = service->origin();
        // Changes nothing in the invitation row, which doesn't contain the word.
        address.replace(QLatin1String("ORIGIN"), origin.toString());
        // A row needs only its entry and the origin, so no page, relay or request is involved
        // here.
        DownloadRow row(entry, origin);
        QCOMPARE(row.iconSymbol(), icon);
        QCOMPARE(row.code()->url(), address);
        QCOMPARE(row.actionButton()->text(), button);
        // Every row's button says which client it gets.
        QCOMPARE(QAccessible::queryAccessibleInterface(row.actionButton())->text(QAccessible::Name),
                 button + QStringLiteral(" 电脑版"));
        QCOMPARE(row.code()->accessibleName(), QStringLiteral("电脑版下载二维码"));
    }

    void codeDecodesBackToTheAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("installer")
            << "https://orvane.plevo.top/updates/orvaneai/macos/Orvane-Connect-2.4.1.dmg";
        QTest::newRow("long invitation") << longInvitation();
        // The file name takes several bytes per character in UTF-8, so it reads back correctly
        // only if encoder and decoder agree on the bytes.
        QTest::newRow("non-ASCII") << "https://orvane.plevo.top/updates/orvaneai/岚驿连接器.exe";
    }
    void codeDecodesBackToTheAddress()
    {
        QFETCH(QString, text);
        const QImage code = DownloadQRCode::image(text);
        QVERIFY(!code.isNull());
        // The width is a whole number of modules, so no module is cut or blurred at the edge.
        QCOMPARE(code.width() % DownloadQRCode::pixelsPerModule, 0);
        // The bare image needs its light border added before decoding; the drawn pictures below
        // are decoded as grabbed.
        QCOMPARE(decode(withQuietZone(code)), QStringList{text});

        // Both drawn sizes, as they appear on screen (nearest-neighbour scaled, padded in white).
        for (int size : {DownloadQRView::smallSize, DownloadQRLargeView::largeSize}) {
            DownloadQRPicture picture(text, size);
            // The widget is 1.26 times the nominal size on each side, so a size of 100 would give
            // 126 pixels. The rest is the white margin.
            QCOMPARE(picture.size(), QSize(qRound(size * 1.26), qRound(size * 1.26)));
            // Holds for all texts and sizes. Decoding is narrower: at the small size an address of
            // 100 characters or more only has to show a code, and reading it back is asked of the
            // large view.
            QVERIFY(picture.showsCode());
            if (size == DownloadQRLargeView::largeSize || text.size() < 100)
                QCOMPARE(decode(picture.grab().toImage()), QStringList{text});
        }
    }

    void unencodableAddressFallsBackInBothSizes()
    {
        // The largest QR code holds 2953 bytes, and lower-case letters take a byte each, so 3000
        // of them can't fit whatever the error correction.
        const QString huge =
            QStringLiteral("https://orvane.plevo.top/updates/orvaneai/") + QString(3000, QLatin1Char('a'));
        QVERIFY(DownloadQRCode::image(huge).isNull());
        QVERIFY(DownloadQRCode::image(QString()).isNull());
        DownloadQRView small(huge, QStringLiteral("超长地址"));
        // The failure has to show as text inside the picture. A blank square would look like a
        // code that is still to come.
        QVERIFY(!small.picture()->showsCode());
        QCOMPARE(small.picture()->findChild<QLabel *>()->text(),
                 QStringLiteral("二维码生成失败，请复制地址"));

        // The large view must open even without a code, since it is where the address can still be
        // copied.
        small.click();
        QTRY_VERIFY(small.largeView());
        DownloadQRLargeView *large = small.largeView();
        QVERIFY(!large->picture()->showsCode());
        QCOMPARE(large->picture()->findChild<QLabel *>()->text(),
                 QStringLiteral("二维码生成失败，请复制地址"));
        large->copyButton()->click();
        // The whole address is copied, including the part that didn't fit into a code.
        QCOMPARE(QGuiApplication::clipboard()->text(), huge);
        large->reject();
    }

    void largeViewCopiesAndClosesOnEscape()
    {
        const QString address = longInvitation();
        DownloadQRView small(address, QStringLiteral("岚驿 AI · iPhone 测试版"));
        small.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small));
        // Space goes to the focused view, so this covers opening from the keyboard; the test above
        // opens the view with a click.
        small.setFocus();
        QTest::keyClick(&small, Qt::Key_Space);
        QTRY_VERIFY(small.largeView() && small.largeView()->isVisible());
        DownloadQRLargeView *large = small.largeView();
        // The large view shows the address in full, with none of its 180 added characters cut off.
        QCOMPARE(large->addressText()->toPlainText(), address);
        QVERIFY(large->addressText()->isReadOnly());
        QCOMPARE(large->width(), DownloadQRLargeView::sheetWidth);

        // Puts other text on the clipboard first, so that the comparison proves the button wrote
        // to it. The second click checks that copying again does no harm.
        QGuiApplication::clipboard()->setText(QStringLiteral("之前的内容"));
        large->copyButton()->click();
        large->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), address);
        QVERIFY(large->isVisible()); // copying keeps the sheet open

        // Replaced once more, so the last check can tell whether closing the sheet copies the
        // address.
        QGuiApplication::clipboard()->setText(QStringLiteral("之前的内容"));
        QTest::keyClick(large, Qt::Key_Escape);
        // largeView() turns null once the sheet is gone, which may need a pass of the event loop,
        // so it is polled.
        QTRY_VERIFY(!small.largeView());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("之前的内容"));
    }

    void longTextsAreClampedToAFewLines()
    {
        // The list is accepted up to 20 MiB: a title of megabytes must not be laid out whole.
        // Each text shows its first lines with "…", the whole of it (bounded) as tooltip.
        const QString title = QStringLiteral("岚驿连接器 · 超长标题 ").repeated(250'000);
        // 7 characters × 2000 = 14,000. The title above is far longer: 13 characters × 250,000 =
        // 3.25 million, or 32 bytes × 250,000 = 8 MB in UTF-8, which is still under the 20 MiB
        // limit.
        const QString detail = QStringLiteral("说明文字很长，").repeated(2000);
        const QJsonArray items{
            FakeDownloads::item(FakeDownloads::macInstaller, title, detail),
            FakeDownloads::item(FakeDownloads::windowsInstaller, QStringLiteral("岚驿连接器 · Windows"))};
        FakeDownloads::serveList(*service,
                                 QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact));
        auto view = page();
        view->show();
        QTRY_COMPARE_WITH_TIMEOUT(view->rows().size(), 2, 30000);
        // The entry keeps the whole title; only the labels shorten it.
        QCOMPARE(view->rows().first()->item().title, title);
        auto *titleLabel = view->rows().first()->findChild<ClampedLabel *>(QStringLiteral("download.title"));
        auto *detailLabel =
            view->rows().first()->findChild<ClampedLabel *>(QStringLiteral("download.detail"));
        // Looked up by object name, so a renamed label stops the test here and isn't used as a
        // null pointer below.
        QVERIFY(titleLabel && detailLabel);
        // The rows show once the list has laid them out at the sheet's width.
        QTRY_VERIFY_WITH_TIMEOUT(view->rows().first()->isVisible() && titleLabel->width() > 200, 30000);
        QVERIFY(titleLabel->isClamped());
        // Lines are counted at the label's present width, which is why the test waits above until
        // the row is visible and wider than 200 pixels.
        QCOMPARE(titleLabel->visibleLines(titleLabel->width()).size(), 3);
        QVERIFY(titleLabel->visibleLines(titleLabel->width()).last().endsWith(QChar(0x2026)));
        QVERIFY(detailLabel->isClamped());
        QCOMPARE(detailLabel->visibleLines(detailLabel->width()).size(), 4);
        // The tooltip is bounded as well, or hovering would lay out the millions of characters the
        // label avoids.
        QVERIFY(titleLabel->toolTip().size() <= Labels::toolTipLimit);
        QVERIFY(titleLabel->toolTip().startsWith(QStringLiteral("岚驿连接器")));
        // The row stays as tall as its few lines, not as its text.
        QVERIFY(view->rows().first()->height() < 400);
        // The label takes exactly the height of its clamped lines, with no line cut and no empty
        // space below.
        QCOMPARE(titleLabel->height(), titleLabel->heightForWidth(titleLabel->width()));
        QVERIFY(PreviewFixtures::saveLightAndDark(view.get(), QStringLiteral("orvane-downloads-long")));
    }

    void pageListsTheKeptEntries()
    {
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        auto view = page();
        // Read before the event loop has run, so the reply can't have been handled and the page
        // must still say that it is loading.
        QCOMPARE(view->status(), QStringLiteral("正在读取下载列表…"));
        QTRY_COMPARE(view->status(), listed);
        QCOMPARE(titles(*view),
                 (QStringList{QStringLiteral("岚驿连接器 · macOS"), QStringLiteral("岚驿连接器 · Windows"),
                              QStringLiteral("岚驿 AI · iPhone 测试版")}));
        QCOMPARE(view->width(), DownloadsView::sheetWidth);
        // Public files go out without the session cookie.
        const auto requests = service->requests(QStringLiteral("/clients.json"));
        // Opening the page makes exactly one request for the list.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("Cookie"));
    }

    // Separates two kinds of bad outcome: a 200 reply without a usable entry gives the "not found"
    // text, an HTTP error the "can't load" text.
    void pageStatusAfterLoads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // Well-formed JSON, but "/x" lies outside the accepted folder, so filtering leaves nothing
        // to list.
        QTest::newRow("no acceptable entry")
            << 200 << QByteArray(R"({"items":[{"path":"/x","title":"x"}]})") << emptyList;
        QTest::newRow("not JSON") << 200 << QByteArray("<<<") << emptyList;
        QTest::newRow("10 MB of text") << 200 << QByteArray(10 * 1024 * 1024, ' ') << emptyList;
        QTest::newRow("missing file") << 404 << QByteArray() << publicFailed;
        QTest::newRow("server error") << 500 << QByteArray("{}") << publicFailed;
    }
    void pageStatusAfterLoads()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // Set before the page exists, because the page starts loading as it is built.
        service->serve(QStringLiteral("/clients.json"), FakeService::HttpReply::bytes(body, status));
        auto view = page();
        QTRY_COMPARE(view->status(), text);
        QVERIFY(view->rows().isEmpty());
    }

    void failedRefreshKeepsTheRows()
    {
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        auto view = page();
        QTRY_COMPARE(view->rows().size(), 3);
        // The same address now answers 404, so the refresh fails while three rows are on the page.
        service->serve(QStringLiteral("/clients.json"), FakeService::HttpReply::bytes({}, 404));
        view->refreshButton()->click();
        QTRY_COMPARE(view->status(), publicFailed);
        // The status reports the failure, but the rows stay, so their clients can still be
        // downloaded.
        QCOMPARE(view->rows().size(), 3);

        // A later good list replaces the rows.
        FakeDownloads::serveList(
            *service, QJsonDocument(QJsonObject{{"items", QJsonArray{FakeDownloads::item(
                                                              FakeDownloads::windowsInstaller, "Windows")}}})
                          .toJson());
        view->refreshButton()->click();
        // One row, not four: a good list takes the place of the old rows and isn't added to them.
        QTRY_COMPARE(view->rows().size(), 1);
        QCOMPARE(view->status(), listed);
    }

    void downloadReplacesAnExistingFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("over an older file") << true;
        QTest::newRow("under a new name") << false;
    }
    void downloadReplacesAnExistingFile()
    {
        QFETCH(bool, existing);
        // The same bytes are served and later compared with the saved file, so a shortened or
        // reordered save would show.
        const QByteArray package = FakeDownloads::packageBytes(300'000);
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        FakeDownloads::servePackage(*service, FakeDownloads::macInstaller, package);
        // With an older file present the save has to replace it under the same name; in the other
        // row nothing exists there yet.
        const QString destination = folder->filePath(existing ? QStringLiteral("Orvane-Connect-2.4.1.dmg")
                                                              : QStringLiteral("连接器.dmg"));
        if (existing)
            write(destination, "an older installer");

        auto view = page(destination);
        QTRY_COMPARE(view->rows().size(), 3);
        view->rows().first()->actionButton()->click();
        QCOMPARE(chooserCalls, 1);
        // The page is busy as soon as click() returns, with no gap in which a second download
        // could be started.
        QVERIFY(view->busy());
        QCOMPARE(view->status(), QStringLiteral("正在下载安装包…"));
        // All rows are locked, not only the one clicked, and so is refresh, which could replace
        // the rows during the save.
        for (DownloadRow *row : view->rows())
            QVERIFY(!row->actionButton()->isEnabled());
        QVERIFY(!view->refreshButton()->isEnabled());

        QTRY_VERIFY(!view->busy());
        QCOMPARE(view->status(), QStringLiteral("已下载：") + QFileInfo(destination).fileName());
        QCOMPARE(contents(destination), package);
        // Nothing with a leading dot is left beside the installer, so the staging file was moved
        // or removed.
        QCOMPARE(hiddenEntries(folder->path()), QStringList());
        // The file is shown once by itself when the save ends. The button pressed below adds the
        // second entry.
        QCOMPARE(revealed, QStringList{destination});
        // The finished page names the folder and shows the file again on request.
        QVERIFY(!view->locationLabel()->isHidden());
        QCOMPARE(view->locationLabel()->text(),
                 QStringLiteral("保存在：") +
                     QDir::toNativeSeparators(QFileInfo(destination).absolutePath()));
        const QPushButton *reveal = view->revealButton();
        // Leaves at least 24 pixels beyond the text, so the caption isn't squeezed against the
        // button's edges.
        QVERIFY(reveal->width() >= reveal->fontMetrics().horizontalAdvance(reveal->text()) + 24);
        view->revealButton()->click();
        QCOMPARE(revealed, QStringList({destination, destination}));
        QVERIFY(view->refreshButton()->isEnabled());
        // Installers are public files like the list, so the session cookie is not sent with this
        // request either.
        QVERIFY(!service->requests(FakeDownloads::macInstaller).first().hasHeader("Cookie"));
    }

    // Every row starts with an installer already at the destination, which has to come through the
    // failure unchanged.
    void failedDownloadWritesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // When not negative: the service announces 3 GB, sends this many bytes and closes.
        QTest::addColumn<int>("brokenOffAfter");
        // The -1 selects a complete reply with this status, as opposed to one that breaks off.
        QTest::newRow("404") << 404 << FakeDownloads::macInstaller << QStringLiteral("安装包下载失败") << -1;
        // "%2e%2e" is ".." in percent encoding. The list still shows this entry, so the refusal
        // has to come from the download. The service would answer 200, which is why the text is
        // the one for a bad address and not the one for a failed transfer.
        QTest::newRow("encoded dot-dot") << 200 << QStringLiteral("/updates/orvaneai/%2e%2e/api/me")
                                         << QStringLiteral("安装包地址无效") << -1;
        QTest::newRow("broken off after 1 MB")
            << 200 << FakeDownloads::macInstaller << QStringLiteral("安装包下载失败") << 1024 * 1024;
        // Only the head arrives, so a connection that closes without a single byte must not pass
        // for an empty but finished file.
        QTest::newRow("broken off after the head")
            << 200 << FakeDownloads::macInstaller << QStringLiteral("安装包下载失败") << 0;
    }
    void failedDownloadWritesNothing()
    {
        QFETCH(int, status);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(int, brokenOffAfter);
        // The announced length is 3 × 1024³ = 3,221,225,472 bytes, more than a 32-bit int holds,
        // so the product starts as qint64.
        if (brokenOffAfter >= 0)
            service->serve(path, FakeService::HttpReply::cut(FakeDownloads::packageBytes(brokenOffAfter),
                                                             qint64(3) * 1024 * 1024 * 1024));
        else
            service->serve(path, FakeService::HttpReply::bytes("secret", status));
        FakeDownloads::serveList(
            *service,
            QJsonDocument(QJsonObject{{"items", QJsonArray{FakeDownloads::item(path, "x")}}}).toJson());
        const QString destination = folder->filePath(QStringLiteral("Orvane-Connect-2.4.1.dmg"));
        write(destination, "the installer the user kept");
        auto view = page(destination);
        QTRY_COMPARE(view->rows().size(), 1);
        view->rows().first()->actionButton()->click();
        QTRY_VERIFY(!view->busy());
        QCOMPARE(view->status(), text);
        // The old installer is byte for byte the same: the target isn't opened for writing before
        // the new file is complete.
        QCOMPARE(contents(destination), QByteArray("the installer the user kept"));
        // The folder line and its button belong to a finished save and must not appear after a
        // failed one.
        QVERIFY(view->locationLabel()->isHidden());
        QVERIFY(view->revealButton()->isHidden());
        // Lists hidden entries too, so a staging file left behind would appear as a second name.
        QCOMPARE(QDir(folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Orvane-Connect-2.4.1.dmg")});
        QVERIFY(revealed.isEmpty());
    }

    void placeFailureLeavesTheTargetAndNoStagingFile()
    {
        // The download sits in a different folder from the target, so place() also has to bring it
        // across.
        QTemporaryDir temp;
        const QString downloaded = temp.filePath(QStringLiteral("package"));
        write(downloaded, "new installer");

        // A folder under the chosen name: the rename refuses, the folder stays as it was.
        const QString occupied = folder->filePath(QStringLiteral("Orvane.dmg"));
        // Makes a folder named Orvane.dmg with another folder in it. Since it isn't empty, it
        // can't simply be swapped for a file.
        QVERIFY(QDir().mkpath(occupied + QStringLiteral("/inside")));
        QString error;
        // place() reports failure by throwing. If it returned normally, error would stay empty and
        // the check after the block would fail.
        try {
            InstallerDownload::place(downloaded, occupied);
        } catch (const std::exception &e) {
            error = describe(e);
        }
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(occupied + QStringLiteral("/inside")).isDir());
        QCOMPARE(hiddenEntries(folder->path()), QStringList());

        // A folder that does not exist: nothing is created anywhere.
        error.clear();
        // The text was cleared first, because the message from the first failure would otherwise
        // satisfy the second check.
        try {
            InstallerDownload::place(downloaded, folder->filePath(QStringLiteral("missing/Orvane.dmg")));
        } catch (const std::exception &e) {
            error = describe(e);
        }
        QVERIFY(!error.isEmpty());
        // place() doesn't create the missing parent folder, so a mistyped destination leaves no
        // trace.
        QVERIFY(!QFileInfo::exists(folder->filePath(QStringLiteral("missing"))));
    }

    void cancelledSaveChangesNothing()
    {
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        // Called without a destination, so the save dialog is asked and cancels.
        auto view = page();
        QTRY_COMPARE(view->rows().size(), 3);
        view->rows().at(1)->actionButton()->click();
        QCOMPARE(chooserCalls, 1);
        // Still idle directly after the click, because the page becomes busy only once a
        // destination is chosen.
        QVERIFY(!view->busy());
        QCOMPARE(view->status(), listed);
        // No request for the installer has reached the service: the destination is settled before
        // anything is fetched.
        QVERIFY(service->requests(FakeDownloads::windowsInstaller).isEmpty());
    }

    void invitationOpensInTheBrowser()
    {
        LinkRecorder links;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        // The chooser would accept a destination here, so if the click took the installer route it
        // would show in chooserCalls and busy().
        auto view = page(folder->filePath(QStringLiteral("never")));
        QTRY_COMPARE(view->rows().size(), 3);
        view->rows().last()->actionButton()->click();
        // Removed right after the click and before the checks, since a failed check ends the test
        // and destroys the recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(links.opened, QList<QUrl>{QUrl(FakeDownloads::invitation)});
        QCOMPARE(chooserCalls, 0);
        QVERIFY(!view->busy());
        QCOMPARE(view->status(), listed);
    }

    void downloadOutlivesThePage()
    {
        // Two million bytes, so that there is a real transfer left to finish after the page has
        // gone.
        const QByteArray package = FakeDownloads::packageBytes(2'000'000);
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        FakeDownloads::servePackage(*service, FakeDownloads::windowsInstaller, package);
        const QString destination = folder->filePath(QStringLiteral("setup.exe"));
        auto view = page(destination);
        QTRY_COMPARE(view->rows().size(), 3);
        view->rows().at(1)->actionButton()->click();
        // Destroys the page straight after the click, with no pass of the event loop in between.
        // The download must not depend on the view; the relay and the service stay alive for it.
        view.reset();
        // With the page gone, the reveal handler is the one remaining sign that the save has
        // finished.
        QTRY_COMPARE(revealed, QStringList{destination});
        QCOMPARE(contents(destination), package);
        QCOMPARE(hiddenEntries(folder->path()), QStringList());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        // Applied before any widget is built, so the pages come up in the scheme they are pictured
        // in.
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        auto view = page();
        view->show();
        QTRY_COMPARE(view->rows().size(), 3);
        barrier::drain(); // the layout the last change posted
        QVERIFY(screenshot::save(*view, QStringLiteral("orvane-downloads-%1.png").arg(scheme)));

        FakeDownloads::servePackage(*service, FakeDownloads::macInstaller, FakeDownloads::packageBytes(4096));
        // A second page with a destination, so that the finished state has a picture of its own.
        auto finished = page(folder->filePath(QStringLiteral("Orvane-Connect-2.4.1.dmg")));
        finished->show();
        QTRY_COMPARE(finished->rows().size(), 3);
        finished->rows().first()->actionButton()->click();
        // The button appears only after a successful save, so waiting for it means waiting for the
        // finished layout.
        QTRY_VERIFY(!finished->revealButton()->isHidden());
        barrier::drain(); // the layout the last change posted
        QVERIFY(screenshot::save(*finished, QStringLiteral("orvane-downloads-finished-%1.png").arg(scheme)));

        // Replaces the list reply from here on. The two pages above have already loaded, so only
        // the new one sees the 503.
        service->serve(QStringLiteral("/clients.json"), FakeService::HttpReply::bytes({}, 503));
        auto failed = page();
        failed->show();
        QTRY_COMPARE(failed->status(), publicFailed);
        QVERIFY(screenshot::save(*failed, QStringLiteral("orvane-downloads-error-%1.png").arg(scheme)));

        // Uses the long address, so the picture shows how the sheet copes with a text of many
        // lines.
        DownloadQRLargeView large(longInvitation(), QStringLiteral("岚驿 AI · iPhone 测试版"));
        large.show();
        QVERIFY(QTest::qWaitForWindowExposed(&large));
        QVERIFY(screenshot::save(large, QStringLiteral("orvane-download-qr-%1.png").arg(scheme)));
    }
};

// Supplies main() with a QApplication, which the widgets and the clipboard need. The moc include
// that follows covers both Q_OBJECT classes defined above.
QTEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
