/*
 * Drives a NativeComposer with key, input method, clipboard and drop events, then compares its
 * text with what its callbacks recorded. A test function builds a new Fixture, so counts, draft
 * and recorded files start empty for each data row. An edit travels from the editor to
 * onTextEdited, into the draft and straight back through setText, and the tests watch that loop
 * for extra edits or document changes. The clipboard is shared by the whole process, so a test
 * that pastes fills it first.
 */
#include "conversation/composer/views/NativeComposer.h"
#include "support/BmpVariants.h"
#include "support/ImageBytes.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

// The composer's editor on its own: which keys send or start a line, what a composition holds
// back, how pasted and dropped files and images are taken, and that text set from the draft
// never echoes back or restyles the document.
class TestNativeComposer : public QObject
{
    Q_OBJECT

    // An editor in a window beside a line edit (another text field of the same window), wired
    // like the composer: every edit becomes the draft, and the draft is set back at once.
    struct Fixture
    {
        // Declared before the two fields whose initialisers take its address. As their parent it
        // also deletes them, so the fixture never does.
        QWidget window;
        QLineEdit *other = new QLineEdit(&window);
        NativeComposer *editor = new NativeComposer(&window);
        // Changes only through onTextEdited. A test that calls setText directly therefore leaves
        // it empty until the user's first edit.
        QString draft;
        int sends = 0;
        int edits = 0;
        // One entry per callback, not per path: two files pasted together give a size of 1.
        QList<QStringList> files;
        QList<QImage> images;

        Fixture()
        {
            auto *layout = new QVBoxLayout(&window);
            layout->addWidget(other);
            layout->addWidget(editor);
            // The second number is the line height that restyleWaitsForTheComposition reads back
            // as 6.0 from the first block.
            editor->setTypography(16, 6);
            editor->onSend = [this] { ++sends; };
            // Calls setText from inside the edit notification. If setText reported its own change,
            // this would call itself again, and `edits` would count more than the user's edits.
            editor->onTextEdited = [this](const QString &text) {
                ++edits;
                draft = text;
                editor->setText(draft);
            };
            editor->onFiles = [this](const QStringList &paths) { files << paths; };
            editor->onImage = [this](const QImage &image) { images << image; };
            window.resize(400, 300);
            window.show();
            editor->setFocus();
        }
    };

    // Sends one input method event directly to the editor. A pre-edit alone starts or updates a
    // composition; an empty pre-edit with a commit string ends it and inserts the text. sendEvent
    // returns after delivery, so callers can check the result on the next line.
    static void compose(NativeComposer *editor, const QString &preedit, const QString &commit = {})
    {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QApplication::sendEvent(editor, &event);
    }

    // The CRC-32 that PNG stores after each chunk, worked out bit by bit without a table: it
    // starts from all ones and returns the complement.
    static quint32 crc(const QByteArray &bytes)
    {
        quint32 value = 0xffffffffu;
        for (char byte : bytes) {
            // The cast matters where char is signed: a byte such as 0x89 would otherwise widen to
            // 0xffffff89 and disturb the upper bits.
            value ^= quint8(byte);
            // The subtraction turns the low bit into a mask: 1 gives all ones and applies the
            // constant, 0 gives zero and leaves the shifted value alone. Unsigned wrap-around
            // makes this well defined.
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ (0xedb88320u & (0u - (value & 1u)));
        }
        return ~value;
    }
    // A PNG that announces `width` × `height` pixels and carries no pixel data: a decoder must
    // refuse it by its header, before it allocates anything.
    static QByteArray announcedPng(quint32 width, quint32 height)
    {
        // The buffer begins with the chunk type because the checksum covers type and data, but not
        // the length before them.
        QByteArray header("IHDR");
        // PNG numbers are big-endian, so the highest byte goes first: 20000 is 0x4e20 and is
        // written as 00 00 4e 20.
        for (quint32 value : {width, height})
            for (int shift : {24, 16, 8, 0})
                header.append(char((value >> shift) & 0xff));
        // The length is passed explicitly, since the zero bytes would otherwise end the string
        // early.
        header.append("\x08\x06\x00\x00\x00", 5);
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // The chunk length is 13: two sizes of 4 bytes and the 5 bytes after them. The 4 letters
        // of the type are not counted, though `header` holds 17 bytes.
        png.append("\x00\x00\x00\x0d", 4).append(header);
        // A correct checksum keeps the header chunk valid, so a refusal can't be put down to a
        // damaged one.
        const quint32 check = crc(header);
        for (int shift : {24, 16, 8, 0})
            png.append(char((check >> shift) & 0xff));
        png.append(QByteArray("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
        return png;
    }

private Q_SLOTS:
    void returnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 1 << "草稿";
        QTest::newRow("Ctrl+Shift+Return")
            << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier) << 1 << "草稿";
        QTest::newRow("Ctrl+Alt+Return")
            << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::AltModifier) << 1 << "草稿";
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 0 << "草稿\n";
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 0 << "草稿\n";
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << 0 << "草稿\n";
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0 << "草稿\n";
        // Only the main Return sends; Ctrl with the keypad's Enter is an ordinary newline.
        QTest::newRow("Ctrl+keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << 0 << "草稿\n";
    }
    // No cursor is placed here: the expected "草稿\n" relies on setText leaving the caret behind the
    // text.
    void returnKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, sends);
        QFETCH(QString, text);
        Fixture f;
        f.editor->setText("草稿");
        QTest::keyClick(f.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.sends, sends);
        QCOMPARE(f.editor->text(), text);
        // Sending edits nothing, so the draft is still empty although the editor holds text; a
        // newline is an edit and brings the whole text into the draft.
        QCOMPARE(f.draft, sends ? QString() : text);
    }

    void compositionHoldsBackSendAndText()
    {
        Fixture f;
        f.editor->setText("你");
        f.editor->moveCursor(QTextCursor::End);
        compose(f.editor, "hao");
        QVERIFY(f.editor->composing());
        QTest::keyClick(f.editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.sends, 0);
        QCOMPARE(f.edits, 0); // the pre-edit text is not the user's text yet
        // A draft set from outside meanwhile does not replace the text under the composition.
        f.editor->setText("别的");
        QCOMPARE(f.editor->text(), QString("你"));

        // Pre-edit cleared and text committed in one event, which must count as one edit. The
        // result "你好" also shows that "别的" was not kept back and applied afterwards.
        compose(f.editor, {}, "好");
        QVERIFY(!f.editor->composing());
        QCOMPARE(f.draft, QString("你好"));
        QCOMPARE(f.edits, 1);
        QTest::keyClick(f.editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.sends, 1);
    }

    void restyleWaitsForTheComposition()
    {
        Fixture f;
        f.editor->setText("一二三");
        compose(f.editor, "si");
        // Asks for a new line height in mid-composition. The block must keep 6 until the commit
        // below ends the composition, and then take 10 without another call.
        f.editor->setTypography(20, 10);
        const qreal before = f.editor->document()->firstBlock().blockFormat().lineHeight();
        QCOMPARE(before, 6.0);
        compose(f.editor, {}, "四");
        QCOMPARE(f.editor->document()->firstBlock().blockFormat().lineHeight(), 10.0);
        QCOMPARE(f.editor->text(), QString("一二三四"));
    }

    void typingNeitherReplacesNorRestyles()
    {
        Fixture f;
        f.editor->setText("开头");
        QList<QList<int>> changes;
        // Connected after the first setText, so the list starts with the typing. contentsChange
        // reports format changes too, which is how a restyling pass would show up.
        connect(f.editor->document(), &QTextDocument::contentsChange, f.editor,
                [&changes](int position, int removed, int added) {
                    changes.append({position, removed, added});
                });
        // 10 letters repeated 100 times make 1000 keys, and with the 2 characters already there
        // the draft reaches 1002.
        QTest::keyClicks(f.editor, QString("abcdefghij").repeated(100));
        QCOMPARE(f.draft.size(), 1002);
        QCOMPARE(f.edits, 1000);
        // One insertion per key, nothing else: no whole-text replacement, no format pass.
        QCOMPARE(changes.size(), 1000);
        // Key 0 lands at position 2 and key 999 at 1001, each removing nothing and adding one
        // character.
        for (int i = 0; i < changes.size(); ++i)
            QCOMPARE(changes[i], (QList<int>{2 + i, 0, 1}));
    }

    // Characters that a detour through QTextDocument's plain text or HTML would alter: toPlainText
    // turns a no-break space into a space and a line separator into a newline, and HTML parsing
    // would consume the tags.
    void textRoundTripsUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no-break space") << QString("价格\u00a0100\u00a0元");
        QTest::newRow("newlines") << QString("一\n\n二\n");
        QTest::newRow("line separator") << QString("一\u2028二");
        QTest::newRow("emoji") << QString::fromUcs4(U"看\U0001F600");
        QTest::newRow("markup") << QString("<b>不是粗体</b> &amp;");
    }
    void textRoundTripsUnchanged()
    {
        QFETCH(QString, text);
        Fixture f;
        f.editor->setText(text);
        QCOMPARE(f.editor->text(), text);
        // Watches from after the first setText, so the count covers only setting an equal text
        // again, which must not touch the document.
        QSignalSpy changes(f.editor->document(), &QTextDocument::contentsChange);
        f.editor->setText(text);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.edits, 0); // text set from code is never reported as an edit
    }

    void pasteTakesFilesThenImagesThenText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        // Runs the same kinds through both paste shortcuts. `expected` names the route taken and
        // its result; a bare "text:" means that nothing was taken or inserted.
        for (const auto &[name, key, modifiers] :
             {std::tuple{"Ctrl+V", int(Qt::Key_V), int(Qt::ControlModifier)},
              std::tuple{"Shift+Insert", int(Qt::Key_Insert), int(Qt::ShiftModifier)}}) {
            QTest::addRow("%s files", name) << "files" << key << modifiers << "files:/tmp/一.png,/tmp/二.jpg";
            QTest::addRow("%s files and text", name)
                << "files+text" << key << modifiers << "files:/tmp/一.png";
            QTest::addRow("%s image", name) << "image" << key << modifiers << "image:40x30";
            QTest::addRow("%s png bytes", name) << "png" << key << modifiers << "image:8x8";
            QTest::addRow("%s text", name) << "text" << key << modifiers << "text:粘贴的文字";
            QTest::addRow("%s web link", name) << "web" << key << modifiers << "text:https://example.com/a";
            QTest::addRow("%s huge image", name) << "huge" << key << modifiers << "text:";
            // Another program's picture goes through the checked reader: a BMP stored top row
            // first is taken upright, one cut short is refused rather than shown with its
            // missing rows as they lay in memory.
            QTest::addRow("%s top-down bmp", name) << "top-down bmp" << key << modifiers << "image:37x23";
            QTest::addRow("%s cut bmp", name) << "cut bmp" << key << modifiers << "text:";
        }
        // Ctrl+Shift+V is no paste here: nothing is taken.
        QTest::newRow("Ctrl+Shift+V files")
            << "files" << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier) << "text:";
    }
    void pasteTakesFilesThenImagesThenText()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        Fixture f;
        auto *mime = new QMimeData;
        if (kind.startsWith("files"))
            mime->setUrls(kind == "files" ? QList<QUrl>{QUrl::fromLocalFile("/tmp/一.png"),
                                                        QUrl::fromLocalFile("/tmp/二.jpg")}
                                          : QList<QUrl>{QUrl::fromLocalFile("/tmp/一.png")});
        if (kind == "files+text")
            mime->setText("/tmp/一.png");
        if (kind == "image") {
            QImage image(40, 30, QImage::Format_ARGB32);
            image.fill(Qt::red);
            mime->setImageData(image);
        }
        if (kind == "png") {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::blue);
            mime->setData("image/png", imageBytes::encoded(image));
        }
        // 20000 × 20000 is 400 million pixels, about 1.6 GB at four bytes each, announced by a few
        // dozen bytes.
        if (kind == "huge")
            mime->setData("image/png", announcedPng(20000, 20000));
        if (kind.endsWith(" bmp")) {
            const QByteArray wanted =
                kind == "cut bmp" ? "24 bits, bottom-up, without its last byte" : "24 bits, top-down, whole";
            for (const bmpVariants::Variant &variant : bmpVariants::all())
                if (variant.name == wanted)
                    mime->setData("image/bmp", variant.bytes);
            // Guards against a variant name that matches nothing: the clipboard would be empty,
            // and the "cut bmp" row, which expects nothing to be taken, would pass without testing
            // anything.
            QVERIFY(mime->hasFormat("image/bmp"));
        }
        if (kind == "text")
            mime->setText("粘贴的文字");
        // No text is set here. QMimeData offers its URLs as text when asked, and that is what a
        // link that is not a local file is inserted as.
        if (kind == "web")
            mime->setUrls({QUrl("https://example.com/a")});
        // The clipboard takes ownership of the object, which is why it is allocated with new and
        // not deleted here.
        QApplication::clipboard()->setMimeData(mime);

        QTest::keyClick(f.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QString actual;
        if (!f.files.isEmpty())
            actual = "files:" + f.files.first().join(",");
        else if (!f.images.isEmpty())
            actual = QString("image:%1x%2").arg(f.images.first().width()).arg(f.images.first().height());
        else
            actual = "text:" + f.editor->text();
        QCOMPARE(actual, expected);
        QVERIFY(f.files.size() + f.images.size() <= 1); // one callback, once
        if (!actual.startsWith("text:"))
            QCOMPARE(f.editor->text(), QString()); // nothing inserted besides
    }

    void readOnlyEditorSendsButTakesNothing()
    {
        Fixture f;
        f.editor->setText("忙碌时的草稿");
        f.editor->setDisabled(true);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile("/tmp/一.png")});
        QApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(f.editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(f.editor, "abc");
        QTest::keyClick(f.editor, Qt::Key_Return);
        QVERIFY(f.files.isEmpty());
        QCOMPARE(f.editor->text(), QString("忙碌时的草稿"));
        QTest::keyClick(f.editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.sends, 1);
        // Repeats the paste with the same clipboard. That it now succeeds shows the disabled
        // state, not the clipboard's content, held back the first one.
        f.editor->setDisabled(false);
        QTest::keyClick(f.editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.files.size(), 1);
    }

    void dropTakesFiles()
    {
        Fixture f;
        // May live on the stack because the drag events only point to it; it has to outlast both
        // of them.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/拖入的文件夹"), QUrl::fromLocalFile("/tmp/图.gif")});
        // A scroll area receives its drag events through the viewport, so positions and events are
        // given to that widget rather than to the editor itself.
        const QPoint at = f.editor->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.editor->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.editor->viewport(), &drop);
        // Both paths arrive in one callback, in their dropped order, and the folder is passed on
        // like a file.
        QCOMPARE(f.files, (QList<QStringList>{{"/tmp/拖入的文件夹", "/tmp/图.gif"}}));
        QCOMPARE(f.editor->text(), QString());
    }

    void keysTypedElsewhereStayThere()
    {
        // Ctrl+Return and Ctrl+V in another text field of the window belong to that field.
        Fixture f;
        f.editor->setText("作曲区的草稿");
        // Holds an image as well as text, so a composer that caught this paste could be told apart
        // by its image callback, while the line edit takes the text.
        auto *mime = new QMimeData;
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::green);
        mime->setImageData(image);
        mime->setText("文字");
        QApplication::clipboard()->setMimeData(mime);
        // The fixture gave the focus to the editor, so it has to be moved before keys go to the
        // other field.
        f.other->setFocus();
        QTest::keyClick(f.other, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(f.other, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.sends, 0);
        QVERIFY(f.images.isEmpty());
        QCOMPARE(f.other->text(), QString("文字"));
    }
};

QTEST_MAIN(TestNativeComposer)
#include "tst_nativecomposer.moc"
