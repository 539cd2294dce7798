#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/preview/views/ArticleView.h"
#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/FileInfoCard.h"
#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/PdfPreview.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/preview/views/ReferenceKinds.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/preview/views/ShareMenu.h"
#include "conversation/preview/views/Utf8File.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "model/ImageDecoding.h"
#include "store/Store.h"
#include "support/Allocations.h"
#include "support/Barrier.h"
#include "support/BmpVariants.h"
#include "support/PreviewFixtures.h"
#include "support/StoreHarness.h"
#include "ui/Fonts.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPdfPageRenderer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

using ReferenceKinds::FileKind;
using ReferenceKinds::Presentation;
namespace fixtures = PreviewFixtures;

// Whether `offset` falls between two characters as the reader sees them in `text`. After Thai text
// Qt's finder stops inside what follows (a surrogate pair, a flag, a run of marks), so the Thai is
// read as Latin letters and marks of the same lengths, where it finds the boundaries as written.
bool isCharacterBoundary(const QString &text, qsizetype offset)
{
    QString latin = text;
    for (QChar &c : latin) {
        if (c.script() == QChar::Script_Thai)
            c = c.isMark() || c == QChar(0x0E33) ? QChar(0x0300) : QChar(u'a');
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, latin);
    finder.setPosition(offset);
    return finder.isAtBoundary();
}

// The reference preview sheet: which presentation a URL gets, reading text kinds off the GUI
// thread, the file previewer's kinds and failures, the share menu's save, and following the
// store's reference. Screens are grabbed to /tmp in both palettes.
class TestReferencePreview : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;

    QString file(const QString &name, const QByteArray &bytes)
    {
        return fixtures::write(folder->path(), name, bytes);
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QStringList actionTexts(const QMenu *menu)
    {
        QStringList texts;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text() + (action->isEnabled() ? "" : " (off)");
        return texts;
    }

    // A card shows at once, text once read.
    static bool contentReady(const ReferencePreview &preview)
    {
        if (preview.filePreview() && preview.content() == preview.filePreview())
            return !preview.filePreview()->loading();
        return preview.text().has_value();
    }

    static QString shownText(const ReferencePreview &preview)
    {
        if (preview.presentation() == Presentation::Markdown) {
            const auto *view = preview.markdownView()->findChild<NativeMarkdown *>();
            return view ? view->text() : QString();
        }
        return preview.textView()->text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        ArticleViewFactory::setEngine({}); // this suite runs without the web engine: the fallback shows
        fixtures::usePdfPlugin();
    }
    void init()
    {
        durations::setScale(1.0);
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
    }
    void cleanup() { folder.reset(); }

    void presentationFollowsTheUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<Presentation>("presentation");
        QTest::addColumn<QString>("title");
        const auto local = [](const QString &name) { return QUrl::fromLocalFile("/tmp/x/" + name); };
        QTest::newRow("md upper case") << local("NOTES.MD") << Presentation::Markdown << "NOTES.MD";
        QTest::newRow("json upper case") << local("data.JSON") << Presentation::Text << "data.JSON";
        for (const char *kind : {"txt", "csv", "log", "swift", "js", "mjs", "py"})
            QTest::newRow(kind) << local(QString("文件.") + kind) << Presentation::Text
                                << QString("文件.") + kind;
        QTest::newRow("markdown long extension")
            << local("readme.markdown") << Presentation::File << "readme.markdown";
        QTest::newRow("no extension") << local("Makefile") << Presentation::File << "Makefile";
        QTest::newRow("pdf") << local("设计说明.pdf") << Presentation::File << "设计说明.pdf";
        QTest::newRow("png") << local("截图.png") << Presentation::File << "截图.png";
        QTest::newRow("binary") << local("core.bin") << Presentation::File << "core.bin";
        QTest::newRow("https ending in .md")
            << QUrl("https://docs.example.com/guide/README.md") << Presentation::Web << "docs.example.com";
        QTest::newRow("http") << QUrl("http://intranet.local:8080/wiki") << Presentation::Web
                              << "intranet.local";
        QTest::newRow("no host") << QUrl("about:blank") << Presentation::Web << "文章预览";
    }
    void presentationFollowsTheUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(Presentation, presentation);
        QFETCH(QString, title);
        QCOMPARE(ReferenceKinds::presentation(url), presentation);
        QCOMPARE(ReferenceKinds::title(url), title);
    }

    void fileKindByNameAndContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<FileKind>("kind");
        QByteArray binary(4096, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 131 + 7) % 256);
        QTest::newRow("png") << "截图.png" << fixtures::png(40, 30) << FileKind::Image;
        QTest::newRow("png without extension") << "screenshot" << fixtures::png(40, 30) << FileKind::Image;
        QTest::newRow("damaged pdf") << "损坏.pdf" << QByteArray("%PDF-1.7\n这不是 PDF") << FileKind::Pdf;
        QTest::newRow("yaml is text")
            << "config.yaml" << QByteArray("name: 工作站\nport: 8080\n") << FileKind::Text;
        QTest::newRow("c source is text")
            << "main.c" << QByteArray("int main(void) { return 0; }\n") << FileKind::Text;
        QTest::newRow("unknown binary") << "core.bin" << binary << FileKind::Other;
        QTest::newRow("binary named png") << "fake.png" << binary << FileKind::Other;
    }
    void fileKindByNameAndContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(FileKind, kind);
        QCOMPARE(ReferenceKinds::fileKind(file(name, bytes)), kind);
    }
    void fileKindOfPdf()
    {
        QCOMPARE(ReferenceKinds::fileKind(fixtures::pdf(folder->path(), "a.pdf", 1)), FileKind::Pdf);
    }

    void utf8Reading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::newRow("chinese") << QStringLiteral("构建日志：全部通过 ✓\n").toUtf8() << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("byte order mark dropped") << QByteArray("\xEF\xBB\xBFok") << true;
        QTest::newRow("latin-1") << QByteArray("caf\xE9 cr\xE8me") << false;
        QTest::newRow("cut at the end") << QByteArray("\xE6\x9E\x84\xE5\xBB") << false;
        QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80z") << false;
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    }
    void utf8Reading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        const std::optional<QString> text = Utf8File::read(file("f.txt", bytes));
        QCOMPARE(text.has_value(), readable);
        if (readable)
            QCOMPARE(text->toUtf8(), bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    }

    void textKindsShowTheirTextOrTheMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        const QString markup = QStringLiteral("# 发布说明\n\n<img src=file:///etc/passwd> **不会**被解释\n");
        QTest::newRow("markdown") << "NOTES.MD" << markup.toUtf8() << markup;
        QTest::newRow("json") << "data.JSON" << QByteArray("{\"名称\": \"<b>x</b>\"}")
                              << "{\"名称\": \"<b>x</b>\"}";
        QTest::newRow("latin-1 txt") << "legacy.txt" << QByteArray("caf\xE9")
                                     << ReferencePreview::notUtf8Message;
        QTest::newRow("latin-1 md") << "legacy.md" << QByteArray("caf\xE9")
                                    << ReferencePreview::notUtf8Message;
        QTest::newRow("missing file") << "" << QByteArray() << ReferencePreview::notUtf8Message;
    }
    void textKindsShowTheirTextOrTheMessage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString path = name.isEmpty() ? folder->filePath("gone.log") : file(name, bytes);
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(path));
        // Read on a worker: the sheet shows its progress first.
        QVERIFY(preview.reading());
        QVERIFY(!preview.text());
        QTRY_VERIFY(preview.text().has_value());
        QVERIFY(!preview.reading());
        QCOMPARE(*preview.text(), shown);
        QCOMPARE(shownText(preview), shown);
    }

    // The store refuses fetched files above 8 MB; the preview reads exactly that much and no more.
    void eightMegabytesAndOneByteMore()
    {
        const QByteArray log = fixtures::log(Utf8File::maximumBytes);
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(file("大日志.log", log)));
        QSignalSpy shown(&preview, &ReferencePreview::contentShown);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(preview.text()->size(), QString::fromUtf8(log).size());
        QCOMPARE(preview.textView()->text(), *preview.text());

        ReferencePreview tooBig(nullptr, QUrl::fromLocalFile(file("超大.log", log + "x")));
        QTRY_VERIFY(tooBig.text().has_value());
        QCOMPARE(*tooBig.text(), ReferencePreview::notUtf8Message);
    }

    void newFileKeepsTheOldTextUntilRead()
    {
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(file("a.txt", "第一个文件")));
        QTRY_COMPARE(preview.text().value_or(QString()), "第一个文件");
        preview.setUrl(QUrl::fromLocalFile(file("b.md", "# 第二个文件")));
        QCOMPARE(preview.title(), "b.md");
        QVERIFY(!preview.reading());
        QCOMPARE(*preview.text(), "第一个文件");
        QTRY_COMPARE(preview.text().value_or(QString()), "# 第二个文件");
        QCOMPARE(shownText(preview), "# 第二个文件");

        // A read that ends after the reference moved on is dropped.
        preview.setUrl(QUrl::fromLocalFile(file("c.txt", "第三个")));
        preview.setUrl(QUrl::fromLocalFile(file("d.txt", "第四个")));
        QTRY_COMPARE(preview.text().value_or(QString()), "第四个");
        QVERIFY(barrier::workersDone()); // the read of c.txt has ended
        QCOMPARE(*preview.text(), "第四个");
    }

    // Links in a previewed markdown file go to the sheet's open action, never elsewhere.
    void markdownLinksGoToOpen()
    {
        ReferencePreview preview(nullptr,
                                 QUrl::fromLocalFile(file("说明.md", "见 [设计文档](docs/design.md)。\n")));
        QStringList opened;
        preview.setOpenHandler([&opened](const QString &target) { opened << target; });
        preview.show();
        QTRY_VERIFY(preview.text().has_value());
        auto *view = preview.markdownView()->findChild<NativeMarkdown *>();
        QVERIFY(view);
        QTRY_VERIFY(view->width() > 100);
        const qreal width = view->width();
        std::optional<QPoint> point;
        for (int y = 1; y < view->height() && !point; y += 3)
            for (int x = 1; x < width && !point; x += 2)
                if (view->document().linkAt(QPointF(x, y), width) == "docs/design.md")
                    point = QPoint(x, y);
        QVERIFY(point);
        QTest::mouseClick(view, Qt::LeftButton, {}, *point);
        QCOMPARE(opened, QStringList{"docs/design.md"});
    }

    void headerAndShareMenu_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("file") << QUrl::fromLocalFile("/tmp/x/报告.pdf") << "保存或分享"
                              << QStringList{"存储为…", "拷贝路径", "用默认应用打开", "在文件管理器中显示"};
        QTest::newRow("web") << QUrl("https://example.com/a") << "分享链接"
                             << QStringList{"拷贝链接", "用默认应用打开"};
        QTest::newRow("no web scheme")
            << QUrl("about:blank") << "分享链接" << QStringList{"拷贝链接", "用默认应用打开 (off)"};
    }
    void headerAndShareMenu()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        ReferencePreview preview(nullptr, url);
        QCOMPARE(preview.shareButton()->text(), button);
        QCOMPARE(actionTexts(preview.shareMenu()), actions);
        QCOMPARE(preview.header()->titleLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(preview.header()->titleLabel()->text(), ReferenceKinds::title(url));
        QVERIFY(preview.minimumWidth() >= 640 && preview.minimumHeight() >= 500);
        QCOMPARE(preview.size(), QSize(860, 680));
    }

    void copyActionsFillTheClipboard()
    {
        ShareMenu file(QUrl::fromLocalFile("/tmp/目录/说明 1.txt"));
        file.actions().at(1)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), "/tmp/目录/说明 1.txt");
        ShareMenu web(QUrl("https://example.com/路径?q=1"));
        web.actions().at(0)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), "https://example.com/%E8%B7%AF%E5%BE%84?q=1");
    }

    void saveWritesAnIdenticalFileAtomically()
    {
        QByteArray bytes = fixtures::log(3 * 1024 * 1024 + 17);
        const QString source = file("构建日志.log", bytes);
        const QString destination = folder->filePath("已保存.log");
        file("已保存.log", "旧内容"); // replaced whole

        ShareMenu menu(QUrl::fromLocalFile(source));
        QSignalSpy saved(&menu, &ShareMenu::saved);
        menu.saveTo(destination);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(readAll(destination), bytes);
        // Nothing but the two files: the temporary copy became the destination.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        // A destination that cannot be written reports the error and leaves nothing behind.
        QCOMPARE(ShareMenu::saveCopy(source, folder->filePath("无此目录/x.log")).has_value(), true);
        QVERIFY(!QFile::exists(folder->filePath("无此目录")));
        // A source that vanished leaves the destination as it was.
        QVERIFY(ShareMenu::saveCopy(folder->filePath("不存在.log"), destination).has_value());
        QCOMPARE(readAll(destination), bytes);
    }

    void pdfPagesAndZoom()
    {
        FilePreview preview;
        preview.resize(860, 600);
        QSignalSpy shown(&preview, &FilePreview::contentShown);
        preview.setPath(fixtures::pdf(folder->path(), "两页.pdf", 2));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(preview.shownKind(), FileKind::Pdf);
        QCOMPARE(preview.pdf()->pageCount(), 2);
        QCOMPARE(preview.pdf()->message(), QString());
        preview.pdf()->goToPage(1);
        QCOMPARE(preview.pdf()->currentPage(), 1);
        preview.pdf()->goToPage(7); // clamped to the last page
        QCOMPARE(preview.pdf()->currentPage(), 1);
        const qreal before = preview.pdf()->zoomFactor();
        preview.pdf()->zoomIn();
        QVERIFY(preview.pdf()->zoomFactor() > before);
    }

    void damagedPdfShowsAMessage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage after the header") << QByteArray("%PDF-1.7\n\x01\x02\x03 这不是 PDF");
        QTest::newRow("truncated") << QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
        QTest::newRow("empty") << QByteArray("%PDF");
    }
    void damagedPdfShowsAMessage()
    {
        QFETCH(QByteArray, bytes);
        FilePreview preview;
        preview.setPath(file("损坏.pdf", bytes));
        QTRY_VERIFY(!preview.pdf()->message().isEmpty());
    }

    void imagesDecodeScaledWithinTheLimit()
    {
        FilePreview preview;
        preview.resize(800, 600);
        QSignalSpy shown(&preview, &FilePreview::contentShown);
        preview.setPath(file("全景.png", fixtures::png(6000, 300)));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(preview.shownKind(), FileKind::Image);
        QVERIFY(!preview.imageView()->pixmap().isNull());
        QVERIFY(preview.imageView()->pixmap().width() <= 800);

        // A header that claims 60000 × 60000 pixels is refused before allocation: the card shows.
        preview.setPath(file("炸弹.png", fixtures::pngClaiming(60000, 60000)));
        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(preview.shownKind(), FileKind::Other);
        QCOMPARE(preview.current(), preview.card());
        // The preview's own bound refused it; Qt's process-wide limit is left as it was.
        QCOMPARE(QImageReader::allocationLimit(), imageDecoding::processLimitMiB);
    }

    // Every BMP layout in the file preview, decoded twice: once with every new block the
    // allocator hands out filled with 0x00, once with 0xff. A whole file shows exactly the pixels
    // it holds, the right way up, the same both times; a file cut short or whose rows are not
    // where its offset says shows the card both times.
    void bmpLayoutsShowTheirPixelsOrTheCard_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("pixels");
        QTest::addColumn<bool>("shows");
        for (const bmpVariants::Variant &variant : bmpVariants::all())
            QTest::newRow(variant.name.constData())
                << variant.bytes << variant.pixels << (variant.expect == bmpVariants::Expect::Shows);
    }
    void bmpLayoutsShowTheirPixelsOrTheCard()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, pixels);
        QFETCH(bool, shows);
        const QString path = file("扫描件.bmp", bytes);
        QList<QImage> shownImages;
        for (const uchar fill : {uchar(0x00), uchar(0xff)}) {
            const allocations::Watch watch(fill);
            FilePreview preview;
            preview.resize(400, 300); // room for the picture at its own size
            preview.show();
            QVERIFY(QTest::qWaitForWindowExposed(&preview));
            QSignalSpy shown(&preview, &FilePreview::contentShown);
            preview.setPath(path);
            QTRY_COMPARE(shown.count(), 1);
            QCOMPARE(preview.shownKind(), shows ? FileKind::Image : FileKind::Other);
            QCOMPARE(preview.current(), shows ? static_cast<QWidget *>(preview.imageView()) : preview.card());
            shownImages << preview.imageView()->pixmap().toImage();
        }
        if (!shows)
            return;
        QCOMPARE(bmpVariants::comparable(shownImages[0]), bmpVariants::comparable(shownImages[1]));
        QCOMPARE(bmpVariants::comparable(shownImages[0]), bmpVariants::comparable(pixels));
    }

    // A GIF is decoded onto its logical screen, whatever size Qt reports for it: a screen beyond
    // the preview's bound shows the card, and no block that large is allocated.
    void gifScreenBeyondTheBoundShowsTheCard_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Screens of 1280 × 56,065 and of 0 × 56,065 around one empty frame; Qt reports
        // 1280 × 512 and 1533 × 1, and decodes onto 274 MiB and 328 MiB.
        QTest::newRow("screen of 274 MiB")
            << QByteArray::fromHex("474946383961000501db80ff0000000000ffff2cfc0000020001000000000000");
        QTest::newRow("screen of 328 MiB")
            << QByteArray::fromHex("474946383961000001db80ff0000000000ffff2cfc05010001000000000000");
    }
    void gifScreenBeyondTheBoundShowsTheCard()
    {
        QFETCH(QByteArray, bytes);
        const allocations::Watch watch;
        FilePreview preview;
        QSignalSpy shown(&preview, &FilePreview::contentShown);
        preview.setPath(file("动图.gif", bytes));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(preview.shownKind(), FileKind::Other);
        QCOMPARE(preview.current(), preview.card());
        if (!allocations::available())
            QSKIP("the allocator cannot be watched in this build");
        QVERIFY2(watch.largest() <= std::size_t(128) << 20,
                 QByteArray::number(qulonglong(watch.largest())).constData());
    }

    void cardShowsNameSizeAndTypeAsText()
    {
        FilePreview preview;
        QSignalSpy shown(&preview, &FilePreview::contentShown);
        const QString huge =
            fixtures::sparse(folder->path(), "<img src=x onerror=1>镜像.img", qint64(1) << 30);
        QVERIFY(!huge.isEmpty());
        preview.setPath(huge);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(preview.current(), preview.card());
        QCOMPARE(preview.card()->nameText(), "<img src=x onerror=1>镜像.img");
        QVERIFY(preview.card()->detailText().startsWith(QLocale().formattedDataSize(qint64(1) << 30)));
        for (QLabel *label : preview.card()->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(preview.card()->findChild<QPushButton *>()->text() == "用默认应用打开");
    }

    // A large markdown file shows its first screen without laying out the rest; a jump to its
    // middle lays out only what shows there.
    void largeMarkdownLaysOutWhatShows()
    {
        const QByteArray bytes = fixtures::markdown(2 * 1024 * 1024);
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(file("设计.md", bytes)));
        preview.show();
        QTRY_VERIFY_WITH_TIMEOUT(preview.markdownView(), 60000);
        auto *view = preview.markdownView()->findChild<NativeMarkdown *>();
        QVERIFY(view);
        QCOMPARE(view->text(), QString::fromUtf8(bytes));
        const auto blocks = quint64(view->document().blocks().size());
        QTRY_VERIFY_WITH_TIMEOUT(view->document().blockLayoutsMade() > 0, 60000);
        QVERIFY2(view->document().blockLayoutsMade() < blocks / 100,
                 qPrintable(QString::number(view->document().blockLayoutsMade())));
        auto *scroll = qobject_cast<QScrollArea *>(preview.markdownView());
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 100000);
        const quint64 before = view->document().blockLayoutsMade();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(view->document().blockLayoutsMade() > before, 60000);
        QVERIFY(view->document().blockLayoutsMade() < blocks / 50);
        QVERIFY(fixtures::saveLightAndDark(&preview, "preview-markdown-long-middle"));
    }

    // Plain text of other kinds shows whole at once, and a new file replaces it.
    void largeSourceShowsWhole()
    {
        const QByteArray bytes = fixtures::cppSource(2 * 1024 * 1024);
        FilePreview preview;
        QSignalSpy shown(&preview, &FilePreview::contentShown);
        preview.setPath(file("挂起表.cpp", bytes));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        QCOMPARE(preview.shownKind(), FileKind::Text);
        QCOMPARE(preview.textView()->text(), QString::fromUtf8(bytes));
        preview.setPath(file("b.cpp", bytes));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 60000);
        preview.setPath(file("小.cpp", "int main() {}\n"));
        QTRY_COMPARE(preview.textView()->text(), "int main() {}\n");
        QVERIFY(barrier::workersDone()); // the earlier reads have ended
        QCOMPARE(preview.textView()->text(), "int main() {}\n");
    }

    // A large text is laid out only as far as it shows: opened, scrolled to the middle and
    // resized, the view makes layouts for a few screens, and a resize keeps the line at the top
    // edge there.
    void largeTextLaysOutOnlyWhatShows()
    {
        const QByteArray bytes = fixtures::cppSource(2 * 1024 * 1024);
        const QString text = QString::fromUtf8(bytes);
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(file("挂起表.log", bytes)));
        preview.show();
        QTRY_VERIFY_WITH_TIMEOUT(preview.text().has_value(), 60000);
        PlainTextPage *view = preview.textView();
        QCOMPARE(preview.content(), view);
        view->repaint();
        const qsizetype lines = text.count(QLatin1Char('\n'));
        QVERIFY(view->segmentCount() > lines);
        const int screen = view->layoutsMade();
        QVERIFY(screen > 0);
        QVERIFY2(screen < 200, qPrintable(QString::number(screen)));

        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        view->repaint();
        const auto lineAtTop = [&] {
            return text.left(view->offsetAt(QPoint(30, 0))).count(QLatin1Char('\n'));
        };
        const qsizetype middle = lineAtTop();
        QVERIFY2(middle > lines / 3 && middle < 2 * lines / 3, qPrintable(QString::number(middle)));
        QVERIFY(fixtures::saveLightAndDark(&preview, "preview-cpp-long-middle"));

        preview.resize(preview.width() + 200, preview.height() + 40);
        view->repaint();
        QCOMPARE(lineAtTop(), middle);
        preview.resize(preview.width() - 260, preview.height());
        view->repaint();
        QCOMPARE(lineAtTop(), middle);
        QVERIFY2(view->layoutsMade() < 6 * screen, qPrintable(QString::number(view->layoutsMade())));

        // The end is reached, and shows the last line.
        bar->setValue(bar->maximum());
        view->repaint();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(view->offsetAt(QPoint(30, view->viewport()->height() - 25)) > text.size() - 200);
    }

    // Heights not yet laid out are estimated close to what laying out finds, Chinese text included
    // (a wide character's advance and its taller line), so the scroll bar hardly changes as the
    // text is scrolled through; long words wrap less evenly. The boxes and offsets the view
    // answers agree.
    void estimatesAreCloseToLayout_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("percent"); // how far off the estimate may be
        QTest::newRow("chinese")
            << QStringLiteral("界面线程只负责应用结果，合并逻辑已经移到后台线程，这一行要折成几行显示。")
            << 10;
        QTest::newRow("source") << QStringLiteral(
                                       "\tfor (auto it = m_pending.begin(); it != m_pending.end();) // 清理")
                                << 20;
    }
    void estimatesAreCloseToLayout()
    {
        QFETCH(QString, line);
        QFETCH(int, percent);
        QString text;
        for (int i = 0; i < 300; ++i)
            text += QString::number(i) + line.repeated(1 + i % 3) + QLatin1Char('\n');
        PlainTextPage view;
        view.setFont(Fonts::monospaced(13));
        view.resize(480, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setText(text);
        QScrollBar *bar = view.verticalScrollBar();
        const int estimated = bar->maximum();
        for (int page = 0; page < 400; ++page) {
            view.repaint();
            if (bar->value() == bar->maximum())
                break;
            const QRect box = view.characterRect(view.offsetAt(QPoint(50, 40)));
            QVERIFY(box.isValid());
            QVERIFY(qAbs(box.center().y() - 40) < box.height());
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
        QCOMPARE(bar->value(), bar->maximum());
        // Paged through, every line was laid out on the way: the last one shows.
        QCOMPARE(view.layoutsMade(), 300 + 1);
        QVERIFY2(qAbs(bar->maximum() - estimated) * 100 < estimated * percent,
                 qPrintable(QStringLiteral("%1 estimated, %2 laid out").arg(estimated).arg(bar->maximum())));
    }

    // Selecting with the mouse and the keyboard, across a line break, a CRLF and the break of a
    // long line into segments; what is copied is the text as written.
    void selectionByMouseAndKeyboard()
    {
        const QString longLine(5000, QLatin1Char('a'));
        const QString text =
            QStringLiteral("第一行 alpha beta\r\n第二行 gamma\n") + longLine + QStringLiteral("\n末行");
        PlainTextPage view;
        view.setFont(Fonts::monospaced(13));
        view.setMargin(4);
        view.resize(420, 240);
        view.setText(text);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget *port = view.viewport();
        const auto at = [&](int offset) { return view.characterRect(offset).center(); };

        // Drag from the second character of the first line to the middle of the second.
        const int second = int(text.indexOf(QStringLiteral("第二行")));
        QTest::mousePress(port, Qt::LeftButton, {}, view.characterRect(1).topLeft() + QPoint(1, 5));
        QTest::mouseMove(port, view.characterRect(second + 4).topLeft() + QPoint(1, 5));
        QTest::mouseRelease(port, Qt::LeftButton, {},
                            view.characterRect(second + 4).topLeft() + QPoint(1, 5));
        QCOMPARE(view.selectedText(), QStringLiteral("一行 alpha beta\n第二行 "));
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("一行 alpha beta\n第二行 "));

        // A double click takes a word, a third click the line; the long line whole.
        QTest::mouseDClick(port, Qt::LeftButton, {}, at(second + 6));
        QCOMPARE(view.selectedText(), QStringLiteral("gamma"));
        QStyleHints *hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(600000); // never too late on a loaded machine
        QTest::mouseClick(port, Qt::LeftButton, {}, at(second + 6));
        QCOMPARE(view.selectedText(), QStringLiteral("第二行 gamma"));
        const int inLong = int(text.indexOf(longLine)) + 4100;
        view.ensureVisible(inLong);
        QTest::mouseDClick(port, Qt::LeftButton, {}, at(inLong));
        QTest::mouseClick(port, Qt::LeftButton, {}, at(inLong));
        QCOMPARE(view.selectedText(), longLine);
        hints->setMouseDoubleClickInterval(interval);

        // A drag held below the bottom edge keeps scrolling and selecting.
        view.verticalScrollBar()->setValue(0);
        QTest::mousePress(port, Qt::LeftButton, {}, at(0));
        QTest::mouseMove(port, QPoint(100, port->height() + 40));
        QTRY_COMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QTRY_COMPARE(view.cursorPosition(), int(text.size()));
        QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(100, port->height() + 40));
        QCOMPARE(view.selectedText().size(), text.size() - 1); // a CRLF is copied as LF

        // The keyboard: Shift with the arrows, Home and End; Ctrl+A and Ctrl+C.
        view.setFocus();
        view.setSelection(0, 0);
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view.cursorPosition(), second);
        QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(view.selectedText(), QStringLiteral("第一行 alpha beta\n第二行 gamma"));
        QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.cursorPosition(), int(text.indexOf(longLine)));
        QCOMPARE(view.selectedText(), QString());
        // Ctrl with Left and Right moves by words; Shift extends.
        view.setSelection(4, 4);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(view.selectedText(), QStringLiteral("alpha "));
        QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(view.cursorPosition(), 14);
        QTest::keyClick(&view, Qt::Key_Left, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(view.cursorPosition(), 4);
        // Across the break of the long line, both ways.
        const int cut = int(text.indexOf(longLine) + PlainTextPage::longestSegment);
        view.setSelection(cut - 1, cut - 1);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(view.cursorPosition(), cut);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(view.cursorPosition(), cut + 1);
        QTest::keyClick(&view, Qt::Key_Left);
        QTest::keyClick(&view, Qt::Key_Left);
        QCOMPARE(view.cursorPosition(), cut - 1);
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view.cursorPosition(), int(text.size()));
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QTest::keyClick(&view, Qt::Key_PageUp);
        QVERIFY(view.verticalScrollBar()->value() < view.verticalScrollBar()->maximum());
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

        // Screen readers read the text, its caret and selection, and can select.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(accessible && accessible->textInterface());
        QVERIFY(accessible->state().readOnly);
        QCOMPARE(accessible->textInterface()->characterCount(), int(text.size()));
        QCOMPARE(accessible->textInterface()->text(0, 3), QStringLiteral("第一行"));
        accessible->textInterface()->setSelection(0, 4, 9);
        QCOMPARE(view.selectedText(), QStringLiteral("alpha"));
        // Offsets outside the text are taken at its ends.
        accessible->textInterface()->setSelection(0, -7, int(text.size()) + 50);
        QCOMPARE(view.anchorPosition(), 0);
        QCOMPARE(view.cursorPosition(), int(text.size()));
        QVERIFY(view.characterRect(int(text.size()) + 50).isValid());
        accessible->textInterface()->setSelection(0, 4, 9);
        int start = 0;
        int end = 0;
        accessible->textInterface()->selection(0, &start, &end);
        QCOMPARE(end - start, 5);
    }

    // A line of megabytes (minified JSON, a generated file) goes in as blocks of bounded length,
    // so no block the view lays out is long; what the view gives back, whole or selected, is the
    // text as written, the line unbroken.
    void longLinesStayWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray json = fixtures::oneLineJson(600 * 1024);
        QTest::newRow("one-line JSON in the sheet") << "回复.json" << json;
        QTest::newRow("one-line source in the file previewer") << "压缩.cpp" << json;
        // A long line between short ones, with line breaks of both kinds and characters outside
        // the basic plane at every offset near a block's end.
        QByteArray mixed = "第一行\r\n第二行\n";
        for (int i = 0; i < 3000; ++i)
            mixed += "\xF0\x9F\x98\x80"
                     "a"; // three UTF-16 units: a block's end falls on every one
        mixed += "\n末行\n\n";
        QTest::newRow("long line among short ones") << "混合.txt" << mixed;
    }
    void longLinesStayWhole()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = file(name, bytes);
        ReferencePreview sheet(nullptr, QUrl::fromLocalFile(path));
        sheet.show();
        QTRY_VERIFY_WITH_TIMEOUT(contentReady(sheet), 60000);
        PlainTextPage *view = sheet.filePreview() ? sheet.filePreview()->textView() : sheet.textView();
        QCOMPARE(sheet.content(), sheet.filePreview() ? static_cast<QWidget *>(sheet.filePreview()) : view);

        const QString text = QString::fromUtf8(bytes);
        QCOMPARE(view->text(), text);
        for (qsizetype i = 0; i < view->segmentCount(); ++i) {
            const QString segment = view->segmentText(i);
            QVERIFY(segment.isEmpty() ||
                    (!segment.back().isHighSurrogate() && segment.back() != QLatin1Char('\r')));
            QVERIFY2(segment.size() <= PlainTextPage::longestSegment,
                     qPrintable(QString::number(segment.size())));
        }

        // Copying everything, and a part that crosses a place the line was broken at.
        view->selectAll();
        view->copy();
        QCOMPARE(QApplication::clipboard()->text(), QString(text).replace("\r\n", "\n"));
        if (text.contains(QLatin1Char('\n')))
            return;
        // 10 characters before the first break and 30 after it.
        const int from = int(PlainTextPage::longestSegment) - 10;
        view->setSelection(from, from + 40);
        view->copy();
        QCOMPARE(QApplication::clipboard()->text(), text.mid(from, 40));
    }

    // A long line is cut into segments between two characters as the reader sees them, wherever the
    // segment's length falls inside one: each is laid out whole, the text stays as written. Only a
    // character longer than the look-back (hundreds of stacked marks) is cut inside, never inside
    // a surrogate pair. Flags pair from the start of their run, however long (one cut inside a pair
    // would show every flag after it paired one letter off); after Thai text, where Qt's finder stops
    // inside characters, the cuts fall between them all the same.
    void longLinesAreCutBetweenCharacters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("keptWhole");
        QTest::newRow("letter and marks") << QStringLiteral("e\u0301\u0323") << true;
        QTest::newRow("Thai") << QStringLiteral("ก่") << true;
        QTest::newRow("Hangul jamo") << QStringLiteral("\u1100\u1161\u11A8") << true;
        QTest::newRow("Devanagari") << QStringLiteral("क्ष") << true;
        QTest::newRow("skin tone") << QStringLiteral("👍🏽") << true;
        QTest::newRow("flag") << QStringLiteral("🇨🇳") << true;
        QTest::newRow("family") << QStringLiteral("👨‍👩‍👧") << true;
        QTest::newRow("three flags") << QStringLiteral("🇨🇳🇯🇵🇺🇸") << true;
        // 400 UTF-16 units, beyond the look-back, and a run longer than a segment after two letters:
        // each of its cuts falls an odd number of indicators into the run unless moved.
        QTest::newRow("100 flags") << QStringLiteral("🇨🇳🇯🇵").repeated(50) << true;
        QTest::newRow("ab and 1,250 flags")
            << QStringLiteral("ab") + QStringLiteral("🇨🇳").repeated(1250) << true;
        QTest::newRow("Thai, an emoji and marks") << QStringLiteral("ก่😀\u0301\u0302") << true;
        QTest::newRow("Thai and flags") << QStringLiteral("ก่🇨🇳🇯🇵") << true;
        QTest::newRow("300 stacked marks") << QStringLiteral("a") + QString(300, QChar(0x0301)) << false;
        QTest::newRow("300 marks after an emoji")
            << QStringLiteral("😀") + QString(300, QChar(0x0301)) << false;
    }
    void longLinesAreCutBetweenCharacters()
    {
        QFETCH(QString, character);
        QFETCH(bool, keptWhole);
        const qsizetype segment = PlainTextPage::longestSegment;
        // The segment's length falls at every place inside the character (the first 40 and a few
        // far inside a long one), and right before and after it.
        QList<qsizetype> places;
        for (qsizetype inside = 0; inside <= qMin<qsizetype>(character.size(), 40); ++inside)
            places << inside;
        if (character.size() > 40) {
            for (qsizetype around = -3; around <= 3; ++around)
                places << character.size() / 2 + around;
            places << character.size() - 1 << character.size();
        }
        for (const qsizetype inside : std::as_const(places)) {
            if (inside > segment)
                continue;
            const QString line = QString(segment - inside, QLatin1Char('a')) + character +
                                 QString(segment, QLatin1Char('b')) + character + QStringLiteral("尾");
            const PlainTextPage::Segments segments = PlainTextPage::segmentsOf(line);
            QString joined;
            for (const PlainTextPage::Segment &piece : segments) {
                QCOMPARE(piece.start, joined.size());
                QVERIFY(piece.length > 0 && piece.length <= segment);
                joined += line.mid(piece.start, piece.length);
                const qsizetype end = piece.start + piece.length;
                if (keptWhole)
                    QVERIFY2(isCharacterBoundary(line, end),
                             qPrintable(QStringLiteral("cut at %1").arg(end)));
                QVERIFY(end == line.size() || !line.at(end - 1).isHighSurrogate());
            }
            QCOMPARE(joined, line);
        }
    }

    // Lines end where the file ends them (LF, CR LF, a lone CR, U+2028, U+2029; NEL nowhere), around the
    // lengths a long line is cut into segments at: the line after starts one line further down, never two,
    // and what is copied is the text as written with each CR and CR LF as LF.
    void lineEndsBreakWhereTheFileDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("startsLine"); // "word" starts a line right under the one before
        const qsizetype segment = PlainTextPage::longestSegment;
        const auto pieces = [segment](qsizetype length) {
            return int(qMax<qsizetype>(1, (length + segment - 1) / segment));
        };
        const struct
        {
            const char *name;
            QString written;
            QString copied;
            bool breaks;     // starts a new segment
            bool startsLine; // the layout starts a line after it
        } endings[] = {
            {"LF", "\n", "\n", true, true},
            {"CRLF", "\r\n", "\n", true, true},
            {"CR", "\r", "\n", true, true},
            {"U+2029", QString(QChar(0x2029)), QString(QChar(0x2029)), true, true},
            {"U+2028", QString(QChar(0x2028)), QString(QChar(0x2028)), true, true},
            {"NEL", QString(QChar(0x85)), QString(QChar(0x85)), false, false},
        };
        for (const auto &ending : endings) {
            for (const qsizetype length : {qsizetype(10), segment - 1, segment, segment + 1, 2 * segment - 1,
                                           2 * segment, 2 * segment + 1}) {
                const QString line(length, QLatin1Char('a'));
                const QString text = line + ending.written + "word" + ending.written + "尾";
                const int segments = ending.breaks ? pieces(length) + 2 : pieces(text.size());
                // Where NEL falls on a segment's end, "word" starts the next segment all the same.
                const bool startsLine = ending.startsLine || (!ending.breaks && (length + 1) % segment == 0);
                QTest::addRow("%s after %d", ending.name, int(length))
                    << text << line + ending.copied + "word" + ending.copied + "尾" << segments << startsLine;
            }
        }
        QTest::newRow("mixed") << QString("一\n二\r\n三\r四\u2029五\u2028六\u0085七\r\r\nword\n")
                               << QString("一\n二\n三\n四\u2029五\u2028六\u0085七\n\nword\n") << 9 << true;
    }
    void lineEndsBreakWhereTheFileDoes()
    {
        QFETCH(QString, text);
        QFETCH(QString, copied);
        QFETCH(int, segments);
        QFETCH(bool, startsLine);
        PlainTextPage view;
        view.setFont(Fonts::monospaced(13));
        view.setMargin(4);
        view.resize(420, 240);
        view.setText(text);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QCOMPARE(view.segmentCount(), segments);
        for (qsizetype i = 0; i < view.segmentCount(); ++i) {
            const QString shown = view.segmentText(i);
            QVERIFY(!shown.contains(QLatin1Char('\n')) && !shown.contains(QLatin1Char('\r')) &&
                    !shown.contains(QChar(0x2028)) && !shown.contains(QChar(0x2029)));
        }
        const int word = int(text.indexOf(QStringLiteral("word")));
        view.ensureVisible(word);
        view.repaint(); // lays out what shows: the heights above are no longer estimates
        const QRect lineAbove = view.characterRect(word - 2);
        const QRect box = view.characterRect(word);
        if (startsLine) {
            QCOMPARE(box.left(), 4);
            const int below = box.top() - lineAbove.top();
            QVERIFY2(below > box.height() / 2 && below < box.height() * 3 / 2,
                     qPrintable(QStringLiteral("%1 below, lines of %2").arg(below).arg(box.height())));
        } else {
            QVERIFY2(box.left() > 4, qPrintable(QString::number(box.left())));
        }

        view.selectAll();
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), copied);
        // From the line's last two characters over the break into the next line.
        const int from =
            word - 2 - int(text.at(word - 2) == QLatin1Char('\r') && text.at(word - 1) == QLatin1Char('\n'));
        view.setSelection(from - 1, word + 4);
        QCOMPARE(view.selectedText(), copied.mid(copied.indexOf(QStringLiteral("word")) - 3, 7));
    }

    // After Thai text Qt's layout stops the caret at every UTF-16 unit up to the next letter, inside
    // surrogate pairs and runs of marks too: the page never puts its caret or a selection's end
    // inside a character as the reader sees it (an emoji sequence, a flag, a letter and its marks,
    // marks without a letter with what precedes them), by the keyboard, the mouse or a screen
    // reader, so nothing copied holds part of one.
    void caretNeverSplitsACharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Thai then an emoji") << QStringLiteral("ก่😀 end");
        QTest::newRow("skin tone and flag") << QStringLiteral("ก่👍🏽🇨🇳 中文");
        QTest::newRow("family") << QStringLiteral("ก่👨‍👩‍👧x\n😀😀");
        QTest::newRow("combining marks") << QStringLiteral("ก่e\u0301\u0323 Å 한국어");
        QTest::newRow("marks without a letter after Thai") << QStringLiteral("ก่ \u0301\u0323\u0302 中");
        QTest::newRow("an emoji and marks after Thai") << QStringLiteral("ก่😀\u0301\u0302 end");
        QTest::newRow("Thai marks without a letter") << QStringLiteral("\u0E48\u0E49 ก่ end");
        QTest::newRow("flags and a keycap after Thai") << QStringLiteral("ก่🇨🇳🇯🇵🇺🇸1\uFE0F\u20E3 end");
    }
    void caretNeverSplitsACharacter()
    {
        QFETCH(QString, text);
        PlainTextPage view;
        view.setFont(Fonts::monospaced(13));
        view.resize(420, 240);
        view.setText(text);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setFocus();
        const auto whole = [&text](int offset) { return isCharacterBoundary(text, offset); };
        const auto selectionIsWhole = [&] {
            return whole(view.anchorPosition()) && whole(view.cursorPosition());
        };
        int steps = 0;
        for (view.setSelection(0, 0); view.cursorPosition() < text.size() && steps < text.size(); ++steps) {
            QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
            QVERIFY2(whole(view.cursorPosition()), qPrintable(QString::number(view.cursorPosition())));
            QVERIFY(selectionIsWhole());
        }
        QCOMPARE(view.cursorPosition(), int(text.size()));
        for (steps = 0; view.cursorPosition() > 0 && steps < text.size(); ++steps) {
            QTest::keyClick(&view, Qt::Key_Left);
            QVERIFY2(whole(view.cursorPosition()), qPrintable(QString::number(view.cursorPosition())));
        }
        QCOMPARE(view.cursorPosition(), 0);
        for (int offset = 0; offset <= text.size(); ++offset) {
            view.setSelection(0, offset);
            QVERIFY(whole(view.cursorPosition()));
            QVERIFY(selectionIsWhole());
            view.setSelection(offset, int(text.size()));
            QVERIFY(whole(view.anchorPosition()));
            QVERIFY(selectionIsWhole());
            const QRect box = view.characterRect(offset);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                              QPoint(box.left() + box.width() / 2, box.center().y()));
            QVERIFY(whole(view.cursorPosition()));
        }
    }

    void otherTextTypesShowAsText()
    {
        FilePreview preview;
        preview.setPath(file("部署.yaml", "服务: 网关\n副本: 3\n"));
        QTRY_COMPARE(preview.shownKind(), FileKind::Text);
        QCOMPARE(preview.textView()->text(), "服务: 网关\n副本: 3\n");
        // A text type that is not UTF-8 falls back to the card.
        preview.setPath(file("旧.yaml", "caf\xE9: 1\n"));
        QTRY_COMPARE(preview.current(), preview.card());
    }

    // Without the web engine the fallback shows the address; a new address is shown at once
    // (the title and the page never disagree).
    void webAddressChangesAreLoaded()
    {
        ReferencePreview preview(nullptr, QUrl("https://example.com/a"));
        QCOMPARE(preview.content(), preview.articleView());
        QCOMPARE(preview.articleView()->url(), QUrl("https://example.com/a"));
        preview.setUrl(QUrl("https://news.example.org/b"));
        QCOMPARE(preview.title(), "news.example.org");
        QCOMPARE(preview.articleView()->url(), QUrl("https://news.example.org/b"));
        // Then a file: the web view stays aside and the file shows.
        preview.setUrl(QUrl::fromLocalFile(file("x.txt", "文本")));
        QTRY_COMPARE(preview.content(), preview.textView());
    }

    void followsTheStoresReference()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        const QUrl first = QUrl::fromLocalFile(file("一.txt", "一"));
        store->setShareFileURL(first);
        auto *preview = new ReferencePreview(store, first);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ReferencePreview> guard(preview);
        preview->open();
        QTRY_COMPARE(preview->text().value_or(QString()), "一");

        store->setShareFileURL(QUrl::fromLocalFile(file("二.md", "二")));
        QTRY_COMPARE(preview->text().value_or(QString()), "二");
        QCOMPARE(preview->title(), "二.md");

        // Links chosen inside go nowhere without a selected computer and thread.
        preview->open(QStringLiteral("docs/readme.md"));
        QCOMPARE(store->notice(), QString());

        // "完成" closes the sheet and clears the reference.
        preview->header()->doneButton()->click();
        QCOMPARE(store->shareFileURL(), std::nullopt);
        QTRY_VERIFY(!guard);

        // A reference cleared by the store closes an open sheet.
        store->setShareFileURL(first);
        auto *second = new ReferencePreview(store, first);
        second->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ReferencePreview> secondGuard(second);
        second->open();
        store->setShareFileURL(std::nullopt);
        QTRY_VERIFY(!secondGuard);
    }

    void closedBeforeTheReadEnds()
    {
        const QString path = file("慢.log", fixtures::log(4 * 1024 * 1024));
        auto *preview = new ReferencePreview(nullptr, QUrl::fromLocalFile(path));
        delete preview;                  // the worker's result arrives for nobody
        QVERIFY(barrier::workersDone()); // the worker's result has arrived for nobody
        ReferencePreview again(nullptr, QUrl::fromLocalFile(path));
        QTRY_VERIFY(again.text().has_value());
    }

    void screens()
    {
        const QString markdown = QStringLiteral(
            "# 同步模块重构说明\n\n本次改动把**合并**逻辑移到后台线程，界面线程只负责应用结果。\n\n"
            "## 待办\n\n- 补充分页测试\n- 检查 `historyGeneration` 的更新\n- 更新 "
            "[设计文档](docs/design.md)\n\n"
            "```cpp\nauto merged = ConversationMerge::apply(base, delta);\n```\n");
        const struct
        {
            QString name;
            QString file;
            QByteArray bytes;
        } shots[] = {
            {"preview-markdown", "重构说明.md", markdown.toUtf8()},
            {"preview-log", "构建日志-2026-12-12.log", fixtures::log(200 * 1024)},
            {"preview-json-one-line", "接口回复.json", fixtures::oneLineJson(64 * 1024)},
            {"preview-card", "orvane-客户端-安装包-0.1.0-linux-x86_64.bin", QByteArray(300000, '\x07')},
            {"preview-not-utf8", "legacy.txt", QByteArray("caf\xE9")},
        };
        for (const auto &shot : shots) {
            ReferencePreview preview(nullptr, QUrl::fromLocalFile(file(shot.file, shot.bytes)));
            preview.show();
            QTRY_VERIFY(contentReady(preview));
            QVERIFY(fixtures::saveLightAndDark(&preview, shot.name));
        }
        // Long wrapped lines of Chinese text, part of them selected.
        QByteArray notes;
        for (int i = 1; i <= 40; ++i)
            notes += "第" + QByteArray::number(i) +
                     " 条：同步模块把合并逻辑移到后台线程以后，界面线程只负责应用结果；"
                     "这一行故意写得很长，好让它在预览窗口里折成好几行显示，"
                     "选中的部分跨过折行处也要连成一片，复制出来仍是原来的一整行。\n";
        ReferencePreview text(nullptr, QUrl::fromLocalFile(file("会议纪要-同步模块重构.txt", notes)));
        text.show();
        QTRY_VERIFY(contentReady(text));
        text.textView()->setSelection(40, 150);
        QVERIFY(fixtures::saveLightAndDark(&text, "preview-text-selected"));

        ReferencePreview pdf(nullptr,
                             QUrl::fromLocalFile(fixtures::pdf(folder->path(), "发布检查清单.pdf", 2)));
        pdf.show();
        QTRY_VERIFY(pdf.filePreview() && pdf.filePreview()->pdf()->isReady());
        // Pages render on the previewer's own thread: a new width asks for them again, and the
        // screenshot waits until one has come back.
        auto *renderer = pdf.filePreview()->pdf()->findChild<QPdfPageRenderer *>();
        QVERIFY(renderer);
        QSignalSpy rendered(renderer, &QPdfPageRenderer::pageRendered);
        pdf.resize(pdf.width() + 1, pdf.height());
        QTRY_VERIFY(!rendered.isEmpty());
        barrier::drain();
        QVERIFY(fixtures::saveLightAndDark(&pdf, "preview-pdf"));

        ReferencePreview loading(nullptr, QUrl::fromLocalFile(file("读取中.log", "x")));
        loading.show();
        QVERIFY(loading.reading());
        QVERIFY(fixtures::saveLightAndDark(&loading, "preview-loading"));

        ReferencePreview web(nullptr, QUrl("https://docs.example.com/guide/很长的路径/README.md"));
        web.show();
        QVERIFY(fixtures::saveLightAndDark(&web, "preview-web-fallback"));
    }
};

QTEST_MAIN(TestReferencePreview)
#include "tst_referencepreview.moc"
