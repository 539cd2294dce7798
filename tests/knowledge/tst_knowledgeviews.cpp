/*
 * Runs each test against a fresh fake service, store and sheet, works the widgets by object name
 * as a user would, and then checks both what the sheet shows and the JSON that reached the
 * service. A test first changes the fake's data if it needs other items or computers, then calls
 * open(), which builds the sheet and waits for the library. Clicks start operations in the sheet's
 * library, settle() waits until it is idle, and footer() and lastSave() read the outcome. Editors
 * and device cards are replaced when the record behind them changes, so tests fetch them again
 * after such a step and use an old pointer only for comparison.
 */
#include "access/views/PinUnlockView.h"
#include "access/views/ProtectedKnowledgeView.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeContent.h"
#include "knowledge/views/KnowledgeDeviceList.h"
#include "knowledge/views/KnowledgeDeviceView.h"
#include "knowledge/views/KnowledgeEditor.h"
#include "knowledge/views/KnowledgeLibraryPanel.h"
#include "knowledge/views/KnowledgeSheetState.h"
#include "knowledge/views/KnowledgeView.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "store/Store.h"
#include "support/KnowledgeHarness.h"
#include "support/PreviewFixtures.h"
#include "ui/ContentPlaceholder.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

// The knowledge sheet driven offscreen against the fake service behind an unlocked knowledge
// gate: the library list and editor, publishing edits with untouched files byte for byte, the
// import from a computer, the synchronisation cards, the editor's identity, bad input, and a
// sheet closed while an operation runs. Screenshots go to /tmp/orvane-knowledge.
class TestKnowledgeViews : public QObject
{
    Q_OBJECT

private:
    // Declared before the sheet, so that the sheet is destroyed first even without cleanup(): the
    // sheet works on the store, and the store comes from the harness.
    std::unique_ptr<KnowledgeHarness> harness;
    // Handed out by readyStore() in init() and never deleted here; cleanup() clears it before the
    // harness goes.
    Store *store = nullptr;
    std::unique_ptr<KnowledgeView> sheet;

    // Opens the sheet and waits until the library has loaded.
    bool open()
    {
        // Calling this a second time in one test builds a new sheet on the same store, which is
        // how a test sees what the service kept after the first sheet was closed.
        sheet = std::make_unique<KnowledgeView>(store);
        sheet->show();
        // The content test comes first because the gate may still be showing something else. Being
        // idle could also mean that loading never began, so at least one library request must have
        // reached the service. A load that fails passes too: it ends the busy state just the same,
        // and the failure test depends on that.
        return QTest::qWaitFor([this] { return content() && !library()->busy(); }, 5000) &&
               harness->service->requests("/api/knowledge").size() > 0;
    }
    KnowledgeStore *library() const { return sheet->library(); }
    // Null while the gate shows anything but the knowledge content, such as the unlock view. The
    // helpers below that go through content() therefore need a successful open() first.
    KnowledgeContent *content() const { return qobject_cast<KnowledgeContent *>(sheet->gate()->content()); }
    // Null when the tab on show has a page of another type, so asking for a page also tells which
    // tab is open.
    template <typename T> T *page() const { return qobject_cast<T *>(content()->tabContent()); }
    KnowledgeEditor *editor() const
    {
        // Null both when another tab is on show and when the library panel has no form open. Tests
        // use this to check that a form has gone.
        auto *panel = page<KnowledgeLibraryPanel>();
        return panel ? panel->editor() : nullptr;
    }
    // Searches the whole subtree and returns the first match, hidden or not, or null when the name
    // is not found. Use parts() where rows that are being replaced could still be among the
    // children.
    template <typename T> static T *part(QWidget *view, const char *name)
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    template <typename T> static QList<T *> parts(QWidget *view, const char *name)
    {
        QList<T *> found;
        // isHidden() looks at the widget's own state, so a widget inside an invisible parent can
        // still be listed, while one that was hidden itself is left out.
        for (T *widget : view->findChildren<T *>(QString::fromLatin1(name)))
            if (!widget->isHidden())
                found << widget;
        return found;
    }
    QString footer() const { return part<QLabel>(content(), "knowledge.status")->text(); }
    // Waits for idle, not for success: a refused or failed operation settles as well, so callers
    // check the footer or the requests afterwards. It returns at once if nothing is running, which
    // means the click before it must already have made the library busy.
    bool settle(int limitMs = 5000) const
    {
        return QTest::qWaitFor([this] { return !library()->busy(); }, limitMs);
    }
    // The tab index is a KnowledgeSheetState value, so the order of the tabs in the bar has to
    // match that enumeration.
    void showTab(int tab)
    {
        part<QTabBar>(content(), "knowledge.tabs")->setCurrentIndex(tab);
        QCoreApplication::processEvents(); // the previous tab's widgets go
    }
    // Opens the library row whose title is `title`.
    void openRow(const QString &title)
    {
        // Compares the whole title, and the first visible match wins. QFAIL marks the test as
        // failed but leaves only this helper, so the calling test runs on.
        for (QPushButton *row : parts<QPushButton>(content(), "knowledge.item"))
            if (part<QLabel>(row, "knowledge.itemTitle")->text() == title)
                return QTest::mouseClick(row, Qt::LeftButton);
        QFAIL("no such row");
    }
    // Chooses the file whose picker label is `label`.
    static void chooseFile(KnowledgeEditor *editor, const QString &label)
    {
        // The label is not always the path: an executable file carries a suffix, as in "run.sh ·
        // 可执行", and has to be asked for by that full text.
        auto *picker = part<QComboBox>(editor, "editor.files");
        const int index = picker->findText(label);
        QVERIFY(index >= 0);
        picker->setCurrentIndex(index);
        // QComboBox emits activated() only when a user picks an entry, not on setCurrentIndex(),
        // so the signal is sent by hand after the index is set.
        Q_EMIT picker->activated(index);
    }
    // Types each character as a key press with that text (QTest::keyClicks takes ASCII only).
    static void type(QWidget *widget, const QString &text)
    {
        // The text goes in at the cursor. In a file just opened that is the start, so typing "# "
        // before "---" gives "# ---"; in a line edit filled by the form it is the end.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    static QPlainTextEdit *text(KnowledgeEditor *editor)
    {
        return part<QPlainTextEdit>(editor, "editor.text");
    }
    // Gives the body of the newest save request, or an empty object when nothing was saved, so
    // that a missing request shows up as a failed comparison instead of a call to last() on an
    // empty list.
    QJsonObject lastSave() const
    {
        const auto saves = harness->service->requests("/api/knowledge/save");
        return saves.isEmpty() ? QJsonObject() : saves.last().json();
    }
    static QByteArray bytesOf(const QJsonObject &item, const QString &path)
    {
        for (const QJsonObject &file : json::rows(item, "files"))
            if (json::string(file, "path") == path)
                return FakeKnowledge::bytes(file);
        // A marker instead of empty bytes, so that a file dropped from the request cannot pass for
        // a file that was sent empty.
        return "<missing>";
    }
    static void useScheme(Theme::Scheme scheme)
    {
        // The scheme belongs to the whole application and outlives the sheet, so a test that fails
        // while dark would colour the next one if cleanup() did not set it back.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()), scheme);
    }
    void screenshot(const QString &name)
    {
        QDir().mkpath("/tmp/orvane-knowledge");
        // Lets pending layout and widget changes happen first, so the picture shows the state the
        // test has just produced. Only the saving is checked; the image is not compared with a
        // reference.
        QCoreApplication::processEvents();
        QVERIFY(sheet->grab().save("/tmp/orvane-knowledge/" + name + ".png"));
    }
    // JSON that does not parse gives an empty object here and no error, so a slip in a literal
    // appears later as missing fields.
    static QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

private Q_SLOTS:
    void initTestCase() { useScheme(Theme::Scheme::Light); }
    void init()
    {
        // Nothing here tests a timer: real durations, so nothing expires on a loaded machine.
        durations::setScale(1.0);
        harness = std::make_unique<KnowledgeHarness>();
        harness->knowledge.fillExample();
        // Makes "d1" the unlocked computer. Tests build on the difference: operations on "d2" end
        // with the footer asking for its PIN, and a guard on "d2" leaves the whole sheet behind
        // the gate.
        harness->access->guardDevice = "d1";
        store = harness->readyStore();
        // A failure in init() makes QTest skip the test function, so the tests can use the store
        // without checking it.
        QVERIFY(store);
    }
    void cleanup()
    {
        // The order matters: the sheet uses the store and the store comes from the harness, so
        // they are taken down from the user to the provider. QTest calls this after a failed test
        // too.
        sheet.reset();
        store = nullptr;
        harness.reset();
        useScheme(Theme::Scheme::Light);
    }

    // The sheet opens with the keyboard on its first control below the header, the tabs.
    void sheetOpensOnItsTabs()
    {
        QVERIFY(open());
        // QApplication reports a focus widget only for the active window, so the sheet has to be
        // active before the focus can be checked.
        QApplication::setActiveWindow(sheet.get());
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_COMPARE(QApplication::focusWidget(), part<QTabBar>(content(), "knowledge.tabs"));
    }

    // Edits two of the three files of "deploy", looks at the binary third one, and publishes while
    // README.md is on show. The request must then hold both edits, including the one in SKILL.md
    // that is no longer visible, and the third file as it came.
    void editingTwoFilesPublishesBothAndKeepsTheRest()
    {
        QVERIFY(open());
        QCOMPARE(sheet->state()->sourceDevice(), QString("d1"));
        QCOMPARE(footer(), QString("只有设备所有者可管理资料；二进制文件与脚本权限会保留。"));
        const auto subtitles = parts<QLabel>(content(), "knowledge.itemSubtitle");
        QCOMPARE(subtitles.size(), 2);
        QCOMPARE(subtitles.at(0)->text(), QString("技能 · v3"));
        QCOMPARE(subtitles.at(1)->text(), QString("上下文 · v1 · orvane-desktop"));
        QVERIFY(part<ContentPlaceholder>(content(), "knowledge.placeholder")->isVisible());

        openRow("deploy");
        KnowledgeEditor *form = editor();
        QVERIFY(form);
        // The open item is marked in the list, and only it (rows rebuilt meanwhile show first).
        QCoreApplication::processEvents();
        QStringList open;
        for (QWidget *row : content()->findChildren<QWidget *>("knowledge.row"))
            if (!row->isHidden() && row->property("open").toBool())
                open << row->findChild<QLabel *>("knowledge.itemSubtitle")->text();
        QCOMPARE(open, QStringList{"技能 · v3"});
        // Every field of the form names itself, also once it holds text.
        for (const char *field : {"editor.title", "editor.name", "editor.scope"}) {
            bool named = false;
            for (QLabel *label : form->findChildren<QLabel *>())
                named = named || label->buddy() == part<QLineEdit>(form, field);
            QVERIFY2(named, field);
        }
        QCOMPARE(part<QComboBox>(form, "editor.files")->currentText(), QString("SKILL.md"));
        QVERIFY(part<QComboBox>(form, "editor.files")->findText("run.sh · 可执行") >= 0);
        // The name of an existing item is fixed; editorIdentity() checks that it can be typed for
        // a new one.
        QVERIFY(!part<QLineEdit>(form, "editor.name")->isEnabled());
        QCOMPARE(part<QLabel>(form, "editor.status")->text(), QString("3 个文件 · UTF-8"));
        // Hidden because the item was opened from its row. The versions are offered after the
        // row's history button has loaded them, as editorIdentity() shows.
        QVERIFY(!part<QPushButton>(form, "editor.history")->isVisible());

        type(text(form), "# ");
        chooseFile(form, "README.md");
        // The text view shows plain line feeds although the file has CRLF endings; the saved bytes
        // checked below must have the CRLF back.
        QCOMPARE(text(form)->toPlainText(), QString("# deploy\n\n发布到预发环境。\n"));
        type(text(form), "新");
        chooseFile(form, "run.sh · 可执行");
        QVERIFY(form->binary());
        QVERIFY(!text(form)->isEnabled());
        QCOMPARE(part<QLabel>(form, "editor.status")->text(), QString("3 个文件 · 二进制文件原样保留"));
        screenshot("editor-binary-light");
        chooseFile(form, "SKILL.md");
        // The "# " typed before two switches of file is still there, so the form holds the edits
        // of each file while another one is on show.
        QVERIFY(text(form)->toPlainText().startsWith("# ---"));
        chooseFile(form, "README.md");
        QTest::mouseClick(part<QPushButton>(form, "editor.publish"), Qt::LeftButton);
        QVERIFY(settle());

        const QJsonObject saved = lastSave();
        // The save names the revision the editor was opened on, 3, and the service makes 4 of it.
        // The service can refuse a save whose base is out of date, which failuresStayInTheFooter()
        // provokes.
        QCOMPARE(saved.value("baseRevision").toInt(), 3);
        QCOMPARE(saved.value("owner").toString(), QString("u-17")); // unknown keys travel back
        // The non-breaking space in the last line must survive the edit.
        // QPlainTextEdit::toPlainText() turns it into an ordinary space, so bytes built from that
        // text alone would fail here.
        QCOMPARE(
            bytesOf(saved, "SKILL.md"),
            QByteArray(
                "# ---\nname: deploy\n---\n部署前先运行测试，再执行 run.sh。\n最后检查\u00a0健康状态。"));
        QCOMPARE(bytesOf(saved, "README.md"), QByteArray("新# deploy\r\n\r\n发布到预发环境。\r\n"));
        QCOMPARE(bytesOf(saved, "run.sh"), FakeKnowledge::runScript());
        const QJsonObject runFile = json::rows(saved, "files").at(2);
        // Compares the whole entry and not just its bytes, so every other key of the file has to
        // come back with the same value as well.
        QCOMPARE(runFile, json::rows(harness->knowledge.versions.value("s-deploy").at(0), "files").at(2));
        QCOMPARE(footer(), QString("已发布 deploy v4"));
        // The new revision opens a new editor on the saved record.
        QVERIFY(editor() && editor() != form);
        QCOMPARE(knowledgeKey(editor()->item()), QString("s-deploy:4:0"));
    }
    // Gives the identity of an editor as id, revision and previewed revision, with 0 for a missing
    // number: "s-deploy:4:0" is revision 4 itself, and "s-deploy:3:1" is version 1 previewed on
    // top of revision 3. QTest does not run this as a test, although it stands among the slots,
    // because it takes a parameter and returns a value.
    static QString knowledgeKey(const QJsonObject &item)
    {
        return json::string(item, "id") + ":" + QString::number(json::integer(item, "revision").value_or(0)) +
               ":" + QString::number(json::integer(item, "previewRevision").value_or(0));
    }

    // Each row is a file entry that decoding and encoding again, or a trip through the text view,
    // could change. The test compares the JSON entry itself, so the original has to be handed back
    // instead of an equivalent one.
    void untouchedFilesGoBackAsTheyCame_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::newRow("crlf text") << FakeKnowledge::file("a.md", "一\r\n二\r\n");
        QTest::newRow("non-breaking space, no final newline") << FakeKnowledge::file("a.md", "a\u00a0b");
        QTest::newRow("lone cr and mixed endings") << FakeKnowledge::file("a.md", "a\rb\r\nc\n");
        QTest::newRow("byte-order mark") << FakeKnowledge::file("a.md", "\xef\xbb\xbf"
                                                                        "text");
        // Decoding drops the spare bits of the last character, so encoding the bytes again would
        // give a different string for the same content.
        QTest::newRow("non-canonical padding bits") << object(R"({"path":"a.md","data":"QR=="})");
        // The key has to stay absent; an added "data" with empty text would mean the same to the
        // editor but fail the comparison.
        QTest::newRow("missing data") << object(R"({"path":"a.md","mode":"0644"})");
        QTest::newRow("unpadded data") << object(R"({"path":"a.md","data":"YWI"})");
        // In the raw literal the \n is a JSON escape, so the parsed string holds a real line break
        // inside the base64 text.
        QTest::newRow("data with line breaks") << object(R"({"path":"a.md","data":"YWJj\nZGVm"})");
        // The length is given because the bytes contain a NUL: four bytes stand before it, and a
        // constructor that looks for the end of the string would keep only those.
        QTest::newRow("binary") << FakeKnowledge::file("a.bin", QByteArray("\x89PNG\0\x01", 6), true);
    }
    void untouchedFilesGoBackAsTheyCame()
    {
        QFETCH(QJsonObject, file);
        QJsonObject item = object(R"({"id":"x","kind":"skill","name":"x","title":"标题","revision":1})");
        // The file under test stands first, so that its entry is at index 0 in the save. SKILL.md
        // is the one that opens by default, which is why the test has to choose the other file to
        // have it shown at all.
        item.insert("files", QJsonArray{file, FakeKnowledge::file("SKILL.md", "说明\n")});
        harness->knowledge.items = {item};
        QVERIFY(open());
        openRow("标题");
        // View the file, go back and forth, then publish without typing anything.
        chooseFile(editor(),
                   json::string(file, "path") + (json::flag(file, "executable") ? " · 可执行" : ""));
        chooseFile(editor(), "SKILL.md");
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(json::rows(lastSave(), "files").at(0), file);
    }

    // The file mixes a byte-order mark, CRLF endings, a non-breaking space and a last line without
    // an ending. Adding one line at the end must leave all of these alone, and the new break takes
    // the file's own ending: "四" becomes "四\r\n五", not "四\n五".
    void editedFileKeepsItsOtherLinesExact()
    {
        QJsonObject item = object(R"({"id":"x","kind":"context","name":"x","title":"标题","revision":1})");
        item.insert("files", QJsonArray{FakeKnowledge::file("a.md", "\xef\xbb\xbf一\r\n二\u00a0三\r\n四")});
        harness->knowledge.items = {item};
        QVERIFY(open());
        openRow("标题");
        // The cursor starts at the beginning of the text, so it is moved to the end before Return
        // is pressed.
        QTextCursor cursor = text(editor())->textCursor();
        cursor.movePosition(QTextCursor::End);
        text(editor())->setTextCursor(cursor);
        QTest::keyClick(text(editor()), Qt::Key_Return);
        type(text(editor()), "五");
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(bytesOf(lastSave(), "a.md"), QByteArray("\xef\xbb\xbf一\r\n二\u00a0三\r\n四\r\n五"));
    }

    void editorRefusesFilesItCouldNotRead()
    {
        // One entry of the files list is no file, so the list cannot be read ("0 个文件"):
        // publishing would send no files and so empty the item. The store refuses, and says why
        // in the footer.
        harness->knowledge.items = {object(R"({"id":"m","kind":"skill","name":"mixed","title":"混合资料",
            "revision":1,"files":[{"path":"SKILL.md","data":""},7]})")};
        QVERIFY(open());
        openRow("混合资料");
        QCOMPARE(part<QComboBox>(editor(), "editor.files")->count(), 0);
        // An edit the user would lose if the refusal closed or reloaded the form; its survival is
        // checked at the end.
        type(part<QLineEdit>(editor(), "editor.title"), "（改）");
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        QVERIFY(settle(30000));
        QVERIFY(harness->service->requests("/api/knowledge/save").isEmpty());
        QCOMPARE(footer(), QString("部分文件无法读取，未发布新版本"));
        QCOMPARE(part<QLineEdit>(editor(), "editor.title")->text(), QString("混合资料（改）")); // kept
        PreviewFixtures::saveLightAndDark(sheet.get(), "knowledge-unreadable-files");
    }

    void editorFormRules()
    {
        harness->knowledge.items = {
            object(R"({"id":"e","kind":"context","name":"empty","title":"无文件","revision":2})"),
            object(R"({"id":"f","kind":"skill","name":"f","title":"多文件","revision":1,
                       "files":[{"path":"a.md","data":""},{"path":"b.md","data":"AA=="},{"path":"SKILL.md"}]})")};
        QVERIFY(open());

        // An item without files: nothing to edit, and publishing sends no files.
        openRow("无文件");
        QCOMPARE(part<QComboBox>(editor(), "editor.files")->count(), 0);
        QCOMPARE(text(editor())->toPlainText(), QString("二进制文件：原样保留"));
        QVERIFY(!text(editor())->isEnabled());
        QCOMPARE(part<QLabel>(editor(), "editor.status")->text(), QString("0 个文件 · 二进制文件原样保留"));
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        QVERIFY(settle());
        // An item that really has no files may be published with an empty list. That differs from
        // editorRefusesFilesItCouldNotRead(), where the picker is just as empty but the list has
        // entries, and nothing is sent.
        QCOMPARE(lastSave().value("files").toArray(), QJsonArray());

        // SKILL.md opens first although it is last; a missing "data" is empty text; a NUL is binary.
        openRow("多文件");
        // The picker keeps the order of the item, a.md, b.md, SKILL.md, so opening SKILL.md first
        // means index 2 and not a moved entry.
        QCOMPARE(editor()->fileIndex(), 2);
        QVERIFY(!editor()->binary());
        QCOMPARE(text(editor())->toPlainText(), QString());
        chooseFile(editor(), "b.md");
        QVERIFY(editor()->binary());

        // Empty title or name disables publishing; one blank is content.
        auto *publish = part<QPushButton>(editor(), "editor.publish");
        auto *title = part<QLineEdit>(editor(), "editor.title");
        QVERIFY(publish->isEnabled());
        title->clear();
        QVERIFY(!publish->isEnabled());
        type(title, " ");
        QVERIFY(publish->isEnabled());

        // Cancelling closes the editor; nothing is sent.
        const int saves = harness->service->requests("/api/knowledge/save").size();
        QTest::mouseClick(part<QPushButton>(editor(), "editor.cancel"), Qt::LeftButton);
        // The form goes once events have been processed, so editor() is asked only after that.
        QCoreApplication::processEvents();
        QVERIFY(!editor());
        QVERIFY(!library()->editing());
        QVERIFY(part<ContentPlaceholder>(content(), "knowledge.placeholder")->isVisible());
        QCOMPARE(harness->service->requests("/api/knowledge/save").size(), saves);
    }

    void editorIdentity()
    {
        QVERIFY(open());
        // A new context item twice keeps the same editor with what was typed.
        auto *newContext = part<QPushButton>(content(), "knowledge.newContext");
        QTest::mouseClick(newContext, Qt::LeftButton);
        KnowledgeEditor *first = editor();
        QVERIFY(first);
        QVERIFY(part<QLineEdit>(first, "editor.name")->isEnabled());
        type(text(first), "周会纪要");
        QTest::mouseClick(newContext, Qt::LeftButton);
        // The same pointer proves that the second click built nothing new, which is what keeps the
        // typed text.
        QCOMPARE(editor(), first);
        QCOMPARE(text(first)->toPlainText(), QString("周会纪要"));

        // The history replaces the form with the item and offers its versions.
        const auto history = parts<QPushButton>(content(), "knowledge.history");
        QTest::mouseClick(history.at(0), Qt::LeftButton);
        QVERIFY(settle());
        QCoreApplication::processEvents();
        QVERIFY(editor() != first);
        auto *versions = part<QPushButton>(editor(), "editor.history");
        QVERIFY(versions->isVisible());
        // Newest first: entry 0 is version 2 and entry 1 is version 1, the one triggered below.
        const QList<QAction *> actions = versions->menu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QString("预览 v2"));
        KnowledgeEditor *current = editor();
        // Unsaved text does not hold the old form in place: choosing a version changes the
        // previewed revision, the identity with it, and so a new editor opens.
        type(text(current), "未保存");
        actions.at(1)->trigger();
        QCoreApplication::processEvents();
        QVERIFY(editor() != current);
        // The revision stays 3 while version 1 is shown, so the preview is still an edit of the
        // current revision and publishing it adds a version instead of going back.
        QCOMPARE(knowledgeKey(editor()->item()), QString("s-deploy:3:1"));
        QCOMPARE(part<QLabel>(editor(), "editor.previewNote")->text(),
                 QString("正在预览历史 v1，发布会创建新版本。"));
        QCOMPARE(part<QLineEdit>(editor(), "editor.title")->text(), QString("部署"));
        screenshot("editor-preview-light");

        // Leaving the tab drops the editor; coming back opens it afresh from `editing`.
        showTab(KnowledgeSheetState::Import);
        QVERIFY(!editor());
        showTab(KnowledgeSheetState::Library);
        QVERIFY(editor());
        // The preview survives the change of tab because the library, not the page, remembers what
        // is being edited; only the widgets were dropped.
        QCOMPARE(knowledgeKey(editor()->item()), QString("s-deploy:3:1"));
    }

    void importScansAndPreviewsOnTheLibraryTab()
    {
        QVERIFY(open());
        showTab(KnowledgeSheetState::Import);
        auto *devices = part<QComboBox>(content(), "import.devices");
        QCOMPARE(devices->count(), 2);
        QCOMPARE(devices->currentText(), QString("工作站"));
        QTest::mouseClick(part<QPushButton>(content(), "import.scan"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("发现 2 份可导入资料"));
        const auto details = parts<QLabel>(content(), "import.sourceDetail");
        QCOMPARE(details.size(), 2);
        QCOMPARE(details.at(0)->text(), QString("codex · skill"));
        screenshot("import-light");
        useScheme(Theme::Scheme::Dark);
        screenshot("import-dark");
        useScheme(Theme::Scheme::Light);

        QTest::mouseClick(parts<QPushButton>(content(), "import.preview").at(0), Qt::LeftButton);
        QCOMPARE(sheet->state()->tab(), int(KnowledgeSheetState::Library)); // at once, before the reply
        QVERIFY(settle());
        QCOMPARE(footer(), QString("预览导入，尚未发布"));
        QVERIFY(editor());
        // The import carries the id and revision of the item already in the library, so it opens
        // as an edit of "deploy" and not as a new item.
        QCOMPARE(knowledgeKey(editor()->item()), QString("s-deploy:3:0"));
        QCOMPARE(part<QLineEdit>(editor(), "editor.title")->text(), QString("deploy（本机）"));
        const QJsonObject exportRequest = harness->service->messages("knowledgeExport").at(0).json;
        QCOMPARE(exportRequest.value("sourceKey").toString(), QString("codex:skills/deploy"));
        QCOMPARE(exportRequest.value("deviceId").toString(), QString("d1"));
    }

    void importFromAnotherOrVanishedComputer()
    {
        QVERIFY(open());
        showTab(KnowledgeSheetState::Import);
        QTest::mouseClick(part<QPushButton>(content(), "import.scan"), Qt::LeftButton);
        QVERIFY(settle());
        // The computer chosen after the scan is the one asked; it is not unlocked here.
        auto *devices = part<QComboBox>(content(), "import.devices");
        devices->setCurrentIndex(1);
        // As in chooseFile(), activated() has to be sent by hand after the index is set.
        Q_EMIT devices->activated(1);
        QCOMPARE(sheet->state()->sourceDevice(), QString("d2"));
        QTest::mouseClick(parts<QPushButton>(content(), "import.preview").at(1), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("请先输入这台电脑的 4 位 PIN 解锁"));
        // The refused import opened no form, even though asking for a preview is what normally
        // leads to one.
        QVERIFY(!library()->editing());

        // A refresh without that computer leaves the picker empty but the choice in place.
        showTab(KnowledgeSheetState::Import);
        harness->knowledge.devices.removeLast();
        QTest::mouseClick(part<QPushButton>(content(), "knowledge.refresh"), Qt::LeftButton);
        QVERIFY(settle());
        // Looked up again because switching tabs replaced the page, and the earlier picker went
        // with it.
        devices = part<QComboBox>(content(), "import.devices");
        QCOMPARE(devices->count(), 1);
        // The picker must not fall back to the one remaining computer: showing "d1" while the
        // state still says "d2" would hide which computer is going to be asked.
        QCOMPARE(devices->currentIndex(), -1);
        QCOMPARE(sheet->state()->sourceDevice(), QString("d2"));
    }

    void deviceCardSavesTheTickedProviders()
    {
        QVERIFY(open());
        showTab(KnowledgeSheetState::Devices);
        auto *list = page<KnowledgeDeviceList>();
        QVERIFY(list);
        QCOMPARE(list->cards().size(), 2);
        KnowledgeDeviceView *workstation = list->cards().at(0);
        QVERIFY(workstation->choice("s-deploy", Agent::Codex)->isChecked());
        QVERIFY(workstation->choice("s-deploy", Agent::Claude)->isChecked());
        QCOMPARE(workstation->choice("s-deploy", Agent::Claude)->accessibleName(),
                 QString("s-deploy claude"));
        const auto results = parts<QLabel>(workstation, "device.result");
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0)->text(), QString("deploy · codex：已应用"));
        QCOMPARE(results.at(1)->text(),
                 QString("deploy · claude：冲突，已保留本机内容 — 本机 SKILL.md 已被修改"));
        QVERIFY(parts<QLabel>(workstation, "device.pending").isEmpty());
        KnowledgeDeviceView *laptop = list->cards().at(1);
        QCOMPARE(part<QLabel>(laptop, "device.noReport")->text(),
                 QString("尚未收到同步报告，请确认后台客户端已升级并在线。"));
        screenshot("devices-light");
        useScheme(Theme::Scheme::Dark);
        screenshot("devices-dark");
        useScheme(Theme::Scheme::Light);

        // Unsaved ticks survive a refresh that brings the same revision.
        QTest::mouseClick(laptop->choice("s-deploy", Agent::Claude), Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>(content(), "knowledge.refresh"), Qt::LeftButton);
        QVERIFY(settle());
        // The same card object, so the tick was never rebuilt from the service's data. The card is
        // replaced only after the save below, when its revision changes.
        QCOMPARE(list->cards().at(1), laptop);
        QVERIFY(laptop->choice("s-deploy", Agent::Claude)->isChecked());

        QTest::mouseClick(part<QPushButton>(laptop, "device.save"), Qt::LeftButton);
        QVERIFY(settle());
        // Compares the complete body: revision 0 as the base, since nothing was saved for this
        // computer before, and only the ticked provider in the selection.
        QCOMPARE(
            harness->service->requests("/api/knowledge/device").last().json(),
            object(
                R"({"device":"d2","baseRevision":0,"selection":[{"id":"s-deploy","providers":["claude"]}]})"));
        QCOMPARE(footer(), QString("同步选择已保存，在线电脑将在一分钟内拉取"));
        // The new revision builds the card anew from the saved selection.
        QCoreApplication::processEvents();
        KnowledgeDeviceView *saved = list->cards().at(1);
        // The old card is only compared here; the ticks are read from the new one, which shows
        // that the saved selection came back from the service.
        QVERIFY(saved != laptop);
        QVERIFY(saved->choice("s-deploy", Agent::Claude)->isChecked());
        QVERIFY(!saved->choice("s-deploy", Agent::Codex)->isChecked());

        // Synchronising brings the computer's report; the busy store disables both buttons.
        harness->knowledge.devices[1].insert("status", object(R"({"revision":0,"results":[]})"));
        QTest::mouseClick(part<QPushButton>(saved, "device.sync"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("请先输入这台电脑的 4 位 PIN 解锁"));
        // No events run between this click and the checks after it, so the store has to be busy,
        // and the buttons disabled, by the time the click returns. The choices stay usable
        // meanwhile.
        QTest::mouseClick(part<QPushButton>(workstation, "device.sync"), Qt::LeftButton);
        QVERIFY(!part<QPushButton>(saved, "device.save")->isEnabled());
        QVERIFY(!part<QPushButton>(saved, "device.sync")->isEnabled());
        QVERIFY(saved->choice("s-deploy", Agent::Codex)->isEnabled());
        QVERIFY(settle());
        QCOMPARE(footer(), QString("同步请求完成，请核对各项结果"));
        QCOMPARE(parts<QLabel>(list->cards().at(0), "device.result").at(0)->text(),
                 QString("deploy · codex：已应用"));
    }

    // Checks size and odd names together: one file of about 5 MB, 500 files, 1000 versions, and
    // names holding "..", which must pass through as plain text.
    void largeItemsAndLongVersionLists()
    {
        QJsonArray files;
        // 79 characters and a CRLF make 81 bytes, and 65536 such lines make 5308416 bytes. Base64
        // adds a third, which gives the body of about 7 MB mentioned below.
        files.append(
            FakeKnowledge::file("SKILL.md", QByteArray(79, 'x').append("\r\n").repeated(65536) + "尾行"));
        // Counts from 1 because SKILL.md is already in the list: 499 more files bring it to 500,
        // and the last one is the file edited below.
        for (int i = 1; i < 500; ++i)
            files.append(
                FakeKnowledge::file(QString("refs/../%1/笔记.md").arg(i), QByteArray::number(i) + "\n"));
        QJsonObject item =
            object(R"({"id":"big","kind":"skill","name":"big/..","title":"大资料","revision":7})");
        item.insert("files", files);
        harness->knowledge.items = {item};
        QList<QJsonObject> versions;
        // Listed newest first, and without files, as the menu needs only the revisions.
        for (int i = 1000; i > 0; --i)
            versions.append(QJsonObject{{"id", "big"}, {"revision", i}, {"title", "大资料"}});
        harness->knowledge.versions.insert("big", versions);
        QVERIFY(open());
        QTest::mouseClick(parts<QPushButton>(content(), "knowledge.history").at(0), Qt::LeftButton);
        QVERIFY(settle());
        QCoreApplication::processEvents();
        QCOMPARE(part<QPushButton>(editor(), "editor.history")->menu()->actions().size(), 1000);
        QCOMPARE(part<QComboBox>(editor(), "editor.files")->count(), 500);
        QCOMPARE(part<QLabel>(editor(), "editor.status")->text(), QString("500 个文件 · UTF-8"));
        chooseFile(editor(), "refs/../499/笔记.md");
        type(text(editor()), "改");
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        // The test service's HTTP parser takes seconds over a 7 MB body; the client does not.
        QVERIFY(settle(60000));
        const QJsonObject saved = lastSave();
        QCOMPARE(saved.value("files").toArray().size(), 500);
        // The big file was on show first but not edited, so its entry must equal the original
        // exactly, CRLF endings and base64 text included.
        QCOMPARE(saved.value("files").toArray().at(0).toObject(), files.at(0).toObject());
        QCOMPARE(bytesOf(saved, "refs/../499/笔记.md"), QByteArray("改499\n"));
        QCOMPARE(footer(), QString("已发布 大资料 v8"));
    }

    void failuresStayInTheFooter()
    {
        harness->knowledge.items.clear();
        harness->knowledge.devices.clear();
        QVERIFY(open());
        QVERIFY(part<QLabel>(content(), "knowledge.empty")->isVisible());
        screenshot("library-empty-light");
        showTab(KnowledgeSheetState::Import);
        // Without a computer there is nothing to scan, so the button stays disabled instead of
        // failing on a click.
        QVERIFY(!part<QPushButton>(content(), "import.scan")->isEnabled());
        showTab(KnowledgeSheetState::Library);

        harness->service->api("knowledge", FakeService::HttpReply::json(
                                               QJsonObject{{"error", "资料库正在维护，请稍后再试"}}, 503));
        QTest::mouseClick(part<QPushButton>(content(), "knowledge.refresh"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("资料库正在维护，请稍后再试"));
        useScheme(Theme::Scheme::Dark);
        screenshot("library-error-dark");
        useScheme(Theme::Scheme::Light);

        // A refused publish keeps the editor and everything typed in it.
        harness->knowledge.items = {
            object(R"({"id":"x","kind":"context","name":"x","title":"旧标题","revision":1,
                                                 "files":[{"path":"context.md","data":""}]})")};
        // The reply is built now, while the item is still at revision 1. The raise to 2 further
        // down therefore does not reach the list the sheet shows.
        harness->service->api("knowledge", FakeService::HttpReply::json(QJsonObject{
                                               {"items", QJsonArray{harness->knowledge.items.at(0)}}}));
        QTest::mouseClick(part<QPushButton>(content(), "knowledge.refresh"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("资料库正在维护，请稍后再试")); // a success leaves the last text
        openRow("旧标题");
        // Stands for a publish from elsewhere: the editor still has base revision 1 while the
        // service is at 2, so the save below is refused as out of date.
        harness->knowledge.items[0].insert("revision", 2);
        KnowledgeEditor *form = editor();
        type(text(form), "新内容");
        QTest::mouseClick(part<QPushButton>(form, "editor.publish"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(footer(), QString("资料已有更新版本，请刷新后再发布"));
        // The same form object, not a new one with the text copied over, so nothing typed can have
        // been lost on the way.
        QCOMPARE(editor(), form);
        QCOMPARE(text(form)->toPlainText(), QString("新内容"));
    }

    void busyDisablesOperationsButNotOpeningARow()
    {
        QVERIFY(open());
        // A held reply keeps the synchronisation running until sendResult() below, so the busy
        // state lasts through all the checks however slow the machine is.
        harness->service->reply("knowledgeSync", FakeService::Reply::held());
        library()->sync("d1");
        // Waits for the message to arrive; its id is needed later to end the operation.
        QTRY_COMPARE(harness->service->messages("knowledgeSync").size(), 1);
        QVERIFY(part<QWidget>(content(), "knowledge.busy")->isVisible());
        for (const char *name : {"knowledge.refresh", "knowledge.newContext"})
            QVERIFY2(!part<QPushButton>(content(), name)->isEnabled(), name);
        for (QPushButton *history : parts<QPushButton>(content(), "knowledge.history"))
            QVERIFY(!history->isEnabled());
        // Closing must stay possible while an operation runs; closingTheSheetDuringAnOperation()
        // covers what happens then.
        QVERIFY(part<QPushButton>(content(), "knowledge.done")->isEnabled());
        // The header's spinner and buttons keep a gap between them.
        const QRect spinner = part<QWidget>(content(), "knowledge.busy")->geometry();
        const QRect refresh = part<QPushButton>(content(), "knowledge.refresh")->geometry();
        const QRect done = part<QPushButton>(content(), "knowledge.done")->geometry();
        // QRect::right() is the last column inside the rectangle, so a difference above 8 means at
        // least 8 free pixels: with right() at 99 the next widget may start at 108 at the
        // earliest, leaving columns 100 to 107.
        QVERIFY(refresh.left() - spinner.right() > 8);
        QVERIFY(done.left() - refresh.right() > 8);
        openRow("团队约定");
        QVERIFY(editor());
        QVERIFY(!part<QPushButton>(editor(), "editor.publish")->isEnabled());
        QVERIFY(part<QPushButton>(editor(), "editor.cancel")->isEnabled());
        screenshot("library-busy-light");

        harness->service->sendResult(harness->service->messages("knowledgeSync").at(0).id());
        QVERIFY(settle());
        QVERIFY(!part<QWidget>(content(), "knowledge.busy")->isVisible());
        // The form opened while busy gets its publish button back when the operation ends, without
        // being opened again.
        QVERIFY(part<QPushButton>(editor(), "editor.publish")->isEnabled());
    }

    void failedFirstLoadChoosesNoComputer()
    {
        // Captured by reference, so that setting it to false later changes what the handler
        // answers.
        bool failing = true;
        harness->service->onHttp("/api/knowledge", [&failing](const FakeService::HttpRequest &) {
            // An empty optional passes the request on to the fake's ordinary answer, which is why
            // the refresh below finds the two example items.
            return failing ? std::optional(FakeService::HttpReply::json(
                                 QJsonObject{{"error", "资料库暂时无法读取"}}, 500))
                           : std::nullopt;
        });
        QVERIFY(open());
        QCOMPARE(footer(), QString("资料库暂时无法读取"));
        // No list of computers arrived, so there was nothing to choose from. Only the first load
        // picks a computer, and the refresh below does not make up for it.
        QCOMPARE(sheet->state()->sourceDevice(), QString());
        // "刷新" loads the library but leaves the choice of computer alone.
        failing = false;
        QTest::mouseClick(part<QPushButton>(content(), "knowledge.refresh"), Qt::LeftButton);
        QVERIFY(settle());
        QCOMPARE(parts<QPushButton>(content(), "knowledge.item").size(), 2);
        QCOMPARE(sheet->state()->sourceDevice(), QString());
        QCOMPARE(footer(), QString("资料库暂时无法读取"));
    }

    void closingTheSheetDuringAnOperation()
    {
        QVERIFY(open());
        openRow("deploy");
        type(text(editor()), "改");
        QTest::mouseClick(part<QPushButton>(editor(), "editor.publish"), Qt::LeftButton);
        QVERIFY(library()->busy());
        // A QPointer turns null when its object is deleted, so it can show that the library goes
        // down with the sheet even in the middle of a save.
        const QPointer<KnowledgeStore> gone(library());
        sheet.reset();
        QVERIFY(!gone);
        // The save still completes on the service; nothing is left to show it.
        QTRY_COMPARE(json::integer(harness->knowledge.items.at(0), "revision").value_or(0), 4);
        // A new sheet on the same store has to load the library from the service, and so shows the
        // revision that the closed sheet's save produced.
        QVERIFY(open());
        QCOMPARE(parts<QLabel>(content(), "knowledge.itemSubtitle").at(0)->text(), QString("技能 · v4"));
    }

    void screensInBothSchemes()
    {
        QVERIFY(open());
        screenshot("library-light");
        openRow("deploy");
        screenshot("editor-light");
        // A short file shows no scroll bars (the text is loaded before the editor has its size).
        QVERIFY(!text(editor())->verticalScrollBar()->isVisible());
        QVERIFY(!text(editor())->horizontalScrollBar()->isVisible());
        useScheme(Theme::Scheme::Dark);
        screenshot("editor-dark");
        chooseFile(editor(), "run.sh · 可执行");
        screenshot("editor-binary-dark");
        useScheme(Theme::Scheme::Light);
    }

    void lockedGuardShowsTheGateInstead()
    {
        // Overrides the choice made in init(). This has to come before the sheet is built, so that
        // the gate is locked from the start.
        harness->access->guardDevice = "d2";
        // Not done through open(), which waits for the content and would only run into its time
        // limit behind a locked gate.
        sheet = std::make_unique<KnowledgeView>(store);
        sheet->show();
        QTRY_VERIFY(sheet->gate()->unlockView());
        QVERIFY(!content());
        // While the gate is locked, not even the list may be asked for, so this checks the traffic
        // and not just what is on show.
        QVERIFY(harness->service->requests("/api/knowledge").isEmpty());
        screenshot("gate-locked-light");
    }
};

// The class with Q_OBJECT is defined in this source file, so the meta-object code has to be
// included below it; without it the program would not link.
QTEST_MAIN(TestKnowledgeViews)
#include "tst_knowledgeviews.moc"
