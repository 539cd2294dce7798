/*
 * Exercises the chat screen without a real computer: each test readies a store against a fake
 * service, puts a ChatView over it, acts through the widgets or the store, and checks the effect
 * on the other side. User actions are looked up in the store or in the messages the service
 * recorded; store changes are looked up in the widgets. Replies from the service arrive later, so
 * those checks poll with the QTRY macros. The fakes are rebuilt for each test and data row, while
 * the view is a local of the test and so is gone before cleanup() takes the harness away.
 */
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/composer/views/RemoteDirectoryPicker.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "model/ImageDecoding.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/FakeDirectories.h"
#include "support/Harnesses.h"
#include "support/ImageBytes.h"
#include "support/TaskProbe.h"
#include "support/Typing.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

// The conversation screen against the fake service, driven through its widgets: the empty
// states, the notice banner, the composer with its store (typing, attachments, refusals,
// settings, full access, the folder picker) and the road of a message from the editor to the
// computer and back. Screens are grabbed to /tmp/orvane-composer.
class TestChatView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    // Built on the harness's service by reference, so it must not outlive the harness. Declared
    // after it, it is also destroyed first if cleanup() has not already released it.
    std::unique_ptr<FakeDirectories> folders;
    // One directory shared by the whole run and removed with the test object; a test that writes a
    // name again replaces the earlier file.
    QTemporaryDir files;

    // The JSON of the messages the fake service recorded for `action`, in the order it lists them.
    // The list is a copy taken now, so a polling check has to call this again on each try instead
    // of keeping the result.
    QList<QJsonObject> sent(const QString &action) const
    {
        QList<QJsonObject> found;
        for (const auto &message : harness->service->messages(action))
            found << message.json;
        return found;
    }
    // A ready store with t1 open (its state carries `state` over an idle thread) and models
    // that have names and efforts.
    Store *openThread(const QJsonObject &state = {})
    {
        // The fakes are filled before the thread is opened, so that the store's first requests
        // already find these projects and models. The two models differ in default effort and in
        // their effort lists, which is what lets a test tell whose settings are in use.
        harness->threads.projects = {QJsonObject{{"id", "p1"}, {"name", "orvane-client"}},
                                     QJsonObject{{"id", "p2"}, {"name", "gateway"}}};
        harness->threads.models = {QJsonObject{{"id", "gpt-5"},
                                               {"name", "GPT-5"},
                                               {"defaultEffort", "medium"},
                                               {"efforts", QJsonArray{"low", "medium", "high", "xhigh"}}},
                                   QJsonObject{{"id", "gpt-5-mini"},
                                               {"name", "GPT-5 mini"},
                                               {"defaultEffort", "low"},
                                               {"efforts", QJsonArray{"low", "medium"}}}};
        QJsonObject idle{{"status", "idle"}};
        // insert() replaces a key that is already there, so a caller can override the idle status
        // as well as add to it: {"permissionType": "workspaceWrite"} gives an idle thread with
        // that permission.
        for (auto it = state.begin(); it != state.end(); ++it)
            idle.insert(it.key(), it.value());
        return harness->openThread(idle);
    }
    static QByteArray png(int width, int height, QColor colour)
    {
        // Draws a real, decodable picture: a plain colour with its top left quarter darker, so
        // that a thumbnail in the saved screens can be recognised and its orientation seen.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 2, height / 2, colour.darker(160));
        painter.end();
        return imageBytes::encoded(image);
    }
    static Attachment attachment(const QString &name, const QByteArray &data)
    {
        // The type is image/png whatever the bytes are, which lets a test hand over data that does
        // not decode. The fresh id keeps two attachments with the same name and content apart.
        Attachment made;
        made.id = QUuid::createUuid();
        made.name = name;
        made.data = data;
        made.mime = "image/png";
        return made;
    }
    // Writes a file into the temporary directory and returns its full path. The QFile is a local,
    // so it is flushed and closed by the time the caller has the path and can read the whole
    // content.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(data);
        return file.fileName();
    }
    // The view in a window of a realistic size.
    static std::unique_ptr<ChatView> shown(Store *store)
    {
        // The caller owns the view, and the view works on a store that belongs to the harness:
        // keep it a local of the test so that it is destroyed before cleanup() runs.
        auto view = std::make_unique<ChatView>(store);
        view->setAutoFillBackground(true);
        view->resize(860, 640);
        view->show();
        return view;
    }
    // Types `text` key by key, as a keyboard (or a committed input method) delivers it; QTest's
    // own keyClicks takes Latin-1 only.
    static void type(QWidget *widget, const QString &text)
    {
        // Each UTF-16 unit becomes a press and a release with no key code, only text. sendEvent()
        // delivers them at once, so the editor has handled the whole text when this returns.
        // Shortcuts such as Ctrl+Return need QTest::keyClick instead, since they depend on the key
        // code.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }
    // The key of the transcript row whose user message reads `text`, or "".
    static QString sentRow(TranscriptView *transcript, const QString &text)
    {
        // Compares the whole text of a block's first item, and the first match in row order wins.
        // A test that needs to find its own message should therefore send a text that no other row
        // has.
        const TranscriptRows &rows = transcript->rows();
        for (qsizetype i = 0; i < rows.count(); ++i) {
            const TranscriptRows::Row &row = rows.row(i);
            if (row.kind == TranscriptRows::Kind::Block && row.block.items.first().text == text)
                return row.key;
        }
        return {};
    }
    static NativeComposer *editorOf(ChatView *view) { return view->composer()->editor(); }
    template <typename T = QWidget> static T *child(QWidget *view, const char *name)
    {
        // Searches the whole tree below `view` by object name and gives null when there is no such
        // widget or it is not a T. Renaming an object in the views breaks these tests at run time,
        // not at compile time.
        return view->findChild<T *>(name);
    }
    static bool showing(QWidget *view, const char *name)
    {
        // isVisibleTo() asks whether the widget would show if `view` did, so the answer does not
        // depend on the window being exposed. A widget that does not exist counts as not showing:
        // a negated check passes for a hidden widget and for an absent one alike.
        QWidget *widget = child(view, name);
        return widget && widget->isVisibleTo(view);
    }
    // Grabs the view with its open dialog drawn over its centre, in light and dark.
    static void save(QWidget *view, const QString &name, QWidget *dialog = nullptr)
    {
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            Theme::apply(*qApp, scheme);
            // Lets the palette change reach the widgets before the grab; otherwise the picture
            // could still hold the previous scheme.
            QCoreApplication::processEvents();
            QImage image = view->grab().toImage();
            // The dialog is a window of its own and is not part of the view's grab, so it is
            // grabbed separately and painted over a slightly darkened copy of the view.
            if (dialog) {
                QPainter painter(&image);
                painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
                const QPixmap over = dialog->grab();
                painter.drawPixmap((view->width() - over.width()) / 2, (view->height() - over.height()) / 2,
                                   over);
            }
            // A failing QVERIFY returns from this helper and skips the return to the light scheme
            // below. The calling test goes on regardless, and cleanup() sets the light scheme
            // again for the next one.
            QVERIFY(image.save("/tmp/orvane-composer/" + name +
                               (scheme == Theme::Scheme::Dark ? "-dark" : "-light") + ".png"));
        }
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

private Q_SLOTS:
    void initTestCase()
    {
        durations::setScale(1.0);
        // QImage::save() does not create directories, so without this one the first save() would
        // fail.
        QDir().mkpath("/tmp/orvane-composer");
        Theme::apply(*qApp, Theme::Scheme::Light);
    }
    void init()
    {
        // Runs before each test and before each data row, so recorded messages, devices and
        // threads never carry over. The harness comes first because the fake directories attach to
        // its service.
        harness = std::make_unique<ThreadsHarness>();
        folders = std::make_unique<FakeDirectories>(*harness->service);
    }
    void cleanup()
    {
        // Repeated here because a test that fails halfway through save() leaves the dark scheme
        // on. The fakes then go in the reverse order of init(), the directories before the service
        // they refer to.
        Theme::apply(*qApp, Theme::Scheme::Light);
        folders.reset();
        harness.reset();
    }

    void emptyStatesAndFooter()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        auto view = shown(store);
        // No thread, not creating, a writable computer.
        QVERIFY(showing(view.get(), "emptyState"));
        QCOMPARE(child<QLabel>(view.get(), "subtitle")->text(), QString("在 工作站 上开始一段新的对话"));
        QVERIFY(showing(view.get(), "newChat"));
        QVERIFY(!view->composer()->isVisibleTo(view.get()));
        QCOMPARE(child<QLabel>(view.get(), "footer")->text(), QString("执行环境和模型由所选电脑提供"));
        QVERIFY(!showing(view.get(), "follow"));
        save(view.get(), "chat-empty");

        // Creating: the empty state stays above the composer, without the button.
        child<QPushButton>(view.get(), "newChat")->click();
        // Creating is a state of the store set directly by the click, so no polling is needed
        // here. It has no thread yet, hence no follow toggle, but the composer and its project row
        // are already there.
        QVERIFY(store->creating());
        QVERIFY(showing(view.get(), "emptyState"));
        QVERIFY(!showing(view.get(), "newChat"));
        QVERIFY(view->composer()->isVisibleTo(view.get()));
        QVERIFY(showing(view->composer(), "projectPicker"));
        QVERIFY(!showing(view.get(), "follow"));

        // An open thread: the transcript, the status line and the follow toggle.
        store->chooseThread(QString("t1"));
        // Choosing a thread only asks for it; the transcript replaces the empty state once the
        // thread has arrived, so this first check polls and the ones after it can be direct.
        QTRY_VERIFY(showing(view.get(), "transcript"));
        QVERIFY(!showing(view.get(), "emptyState"));
        QVERIFY(showing(view.get(), "follow"));
        QTRY_COMPARE(child<QLabel>(view.get(), "footer")->text(), store->status());
        // The toggle starts out on, so a single click has to turn following off.
        child<QCheckBox>(view.get(), "follow")->click();
        QVERIFY(!view->follow());

        // No computer selected.
        store->chooseDevice(std::nullopt);
        QTRY_COMPARE(child<QLabel>(view.get(), "subtitle")->text(), QString("选择电脑，连接你的工作空间"));
        QVERIFY(!showing(view.get(), "newChat"));
    }

    void viewOnlyComputer()
    {
        // The device is replaced before readyStore(), so the store learns of a view-only computer
        // from the start instead of seeing its access change later.
        harness->account->devices[0] = FakeAccount::device("d1", "工作站", true, true, "view");
        Store *store = harness->readyStore();
        QVERIFY(store);
        auto view = shown(store);
        QCOMPARE(child<QLabel>(view.get(), "subtitle")->text(), QString("在 工作站 上开始一段新的对话"));
        QVERIFY(!showing(view.get(), "newChat"));
        store->chooseThread(QString("t1"));
        QTRY_VERIFY(store->snapshot().has_value());
        QVERIFY(view->composer()->isVisibleTo(view.get()));
        // With view-only access the composer stays on screen and says so on the permission chip,
        // while the controls that would change something on the computer are disabled.
        QCOMPARE(view->composer()->findChild<QToolButton *>("permission")->text(), QString("仅查看"));
        QVERIFY(!view->composer()->findChild<QToolButton *>("addImage")->isEnabled());
        QVERIFY(!view->composer()->findChild<QToolButton *>("model")->isEnabled());
        editorOf(view.get())->setFocus();
        // Typing comes before the check so that it covers a user who has tried to write, not just
        // an untouched editor.
        type(editorOf(view.get()), "只能看");
        QVERIFY(!view->composer()->findChild<QAbstractButton *>("send")->isEnabled());
    }

    void noticeBanner()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        auto view = shown(store);
        QVERIFY(!showing(view.get(), "notice"));
        // The notice carries markup on purpose: the label has to show the tags as characters. In a
        // label that detects rich text, the first words would turn bold and the tags would vanish.
        store->setNotice("<b>不是粗体</b>：响应超时；请核对原会话，操作不会自动重发");
        QVERIFY(showing(view.get(), "notice"));
        auto *text = child<QLabel>(view.get(), "noticeText");
        QCOMPARE(text->text(), store->notice());
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // Closing the banner goes through the store: the notice itself is emptied, and the banner
        // hides because of that. Hiding the widget alone would leave the old notice in place.
        QTest::mouseClick(child<QToolButton>(view.get(), "closeNotice"), Qt::LeftButton);
        QCOMPARE(store->notice(), QString());
        QVERIFY(!showing(view.get(), "notice"));
    }

    void newThreadComposerWithProjectRow()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        // The new chat starts from an open thread, which is why the picker offers that thread's
        // directory and has it selected. The project list comes from the computer, so the test
        // waits for it before reading the items.
        store->newChat();
        QTRY_VERIFY(store->metadataReady());
        auto *picker = child<QComboBox>(view->composer(), "projectPicker");
        QStringList items;
        // Each entry is written as label=data, which checks the text shown, the id behind it and
        // the order in one comparison. The entry for working outside a project has empty data, so
        // its string ends with the equals sign.
        for (int i = 0; i < picker->count(); ++i)
            items << picker->itemText(i) + "=" + picker->itemData(i).toString();
        QCOMPARE(items, QStringList({"不在项目中工作=", "沿用当前会话目录=current", "orvane-client=p1",
                                     "gateway=p2"}));
        QCOMPARE(picker->currentData().toString(), QString("current"));
        picker->setCurrentIndex(2);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the test emits it to stand in for that choice. Index 2 is the first project,
        // after the two fixed entries, hence p1.
        Q_EMIT picker->activated(2);
        QCOMPARE(store->projectID(), QString("p1"));
        QVERIFY(!showing(view->composer(), "chooseFolder")); // Codex threads pick projects only
        QCOMPARE(editorOf(view.get())->placeholderText(), QString("与 Codex 协作"));
        editorOf(view.get())->setFocus();
        type(editorOf(view.get()), "整理发布说明，并列出本周合并的改动");
        save(view.get(), "chat-new-thread");
    }

    void openThreadWithAttachments()
    {
        Store *store = openThread({{"permissionType", "workspaceWrite"}});
        QVERIFY(store);
        auto view = shown(store);
        store->setDraft("请比较这两张截图里的布局差异，尤其是侧栏在窄窗口下的截断方式。");
        // The second attachment starts with the eight-byte PNG signature and goes on with six
        // bytes that are no PNG data, so it looks like a PNG but cannot be decoded. The length of
        // 14 covers both parts.
        store->setAttachments({attachment("侧栏-窄窗口.png", png(320, 200, QColor("#4a90d9"))),
                               attachment("损坏的截图.png", QByteArray("\x89PNG\r\n\x1a\nbroken", 14))});
        auto *strip = child<QScrollArea>(view->composer(), "attachments");
        QVERIFY(strip->isVisibleTo(view.get()));
        const QList<QToolButton *> removes = strip->findChildren<QToolButton *>("removeAttachment");
        QCOMPARE(removes.size(), 2); // the undecodable one is shown and removable too
        QCOMPARE(removes[1]->parentWidget()->toolTip(), QString("损坏的截图.png"));
        // The tiles decoded within their own bound; Qt's process-wide limit is left as it was.
        QCOMPARE(QImageReader::allocationLimit(), imageDecoding::processLimitMiB);
        // The chips show the model's name, not its id, and a translated effort: medium appears as
        // 中.
        QCOMPARE(view->composer()->findChild<QToolButton *>("model")->text(), QString("GPT-5"));
        QCOMPARE(view->composer()->findChild<QToolButton *>("effort")->text(), QString("中"));
        QCOMPARE(view->composer()->findChild<QToolButton *>("permission")->text(), QString("工作区可写"));
        save(view.get(), "chat-attachments");

        removes[1]->click();
        QCOMPARE(store->attachments().size(), 1);
        QCOMPARE(store->attachments().first().name, QString("侧栏-窄窗口.png"));
        // The buttons are looked up again because removing an attachment can replace the tiles and
        // leave the pointers in `removes` dangling. The store has already changed at this point,
        // while the strip may take until the next pass of the event loop, hence the polling.
        QTRY_COMPARE(strip->findChildren<QToolButton *>("removeAttachment").size(), 1);
        strip->findChildren<QToolButton *>("removeAttachment").first()->click();
        QVERIFY(store->attachments().isEmpty());
        QVERIFY(!strip->isVisibleTo(view.get()));
    }

    void menusChangeTheThreadSettings()
    {
        Store *store = openThread({{"permissionType", "workspaceWrite"}});
        QVERIFY(store);
        auto view = shown(store);
        auto *model = view->composer()->findChild<QToolButton *>("model");
        // Emitting aboutToShow() runs what is tied to the opening of the menu without putting a
        // pop-up on screen, so the actions read next are the current ones.
        Q_EMIT model->menu()->aboutToShow();
        QCOMPARE(model->menu()->actions().size(), 2);
        model->menu()->actions()[1]->trigger();
        QTRY_COMPARE(sent("settings").size(), 1);
        // One message carries both settings. The effort follows the model: gpt-5-mini has low as
        // its default, so that is sent although the user picked no effort.
        QCOMPARE(sent("settings").first().value("model").toString(), QString("gpt-5-mini"));
        QCOMPARE(sent("settings").first().value("effort").toString(), QString("low"));

        // Waits for the chip to show the new model before opening the effort menu, whose entries
        // depend on it. Read too early, the menu could still list the four efforts of GPT-5.
        QTRY_COMPARE(model->text(), QString("GPT-5 mini"));
        auto *effort = view->composer()->findChild<QToolButton *>("effort");
        Q_EMIT effort->menu()->aboutToShow();
        QStringList labels;
        for (QAction *action : effort->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, QStringList({"低", "中"})); // the efforts of the model now chosen
    }

    void fullAccessConfirmation()
    {
        Store *store = openThread({{"permissionType", "workspaceWrite"}});
        QVERIFY(store);
        auto view = shown(store);
        auto *permission = view->composer()->findChild<QToolButton *>("permission");
        Q_EMIT permission->menu()->aboutToShow();
        // The chip's pop-up is named for screen readers, as the model and effort menus are.
        QCOMPARE(QAccessible::queryAccessibleInterface(permission->menu())->text(QAccessible::Name),
                 QString("权限"));
        const QList<QAction *> actions = permission->menu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QString("工作区可写"));
        QCOMPARE(actions[1]->text(), QString("启用完全访问…"));
        QVERIFY(actions[1]->isEnabled());
        // Triggering the entry sends nothing yet; it opens the prompt, and the settings message
        // waits for the prompt's own button.
        actions[1]->trigger();
        QMessageBox *prompt = view->fullAccessPrompt();
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->windowTitle(), QString("启用完全访问？"));
        QCOMPARE(prompt->informativeText(), QString("将修改当前桌面会话权限，下一条消息生效。"));
        save(view.get(), "chat-full-access", prompt);

        // Escape cancels and sends nothing; the button enables full access.
        QTest::keyClick(prompt, Qt::Key_Escape);
        QTRY_VERIFY(!view->fullAccessPrompt());
        // The absence of a message cannot be polled for. Without settling first, the check could
        // pass just because a message was still on its way.
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(sent("settings").isEmpty());
        // The second attempt shows that cancelling leaves the action usable and that a new prompt
        // comes up. Exactly one settings message at the end proves that the cancelled attempt
        // added none.
        actions[1]->trigger();
        QVERIFY(view->fullAccessPrompt());
        view->fullAccessPrompt()->findChild<QPushButton *>("enableFullAccess")->click();
        QTRY_COMPARE(sent("settings").size(), 1);
        QCOMPARE(sent("settings").first().value("permissionMode").toString(), QString("full"));
        QTRY_VERIFY(!view->fullAccessPrompt());
    }

    void imagePreviewSheet()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        // At 2400 × 1200 the picture exceeds the limit of 1000 × 700 in both directions, so the
        // next checks hold only if it is scaled down. Sizes are compared in device-independent
        // units because a pixmap for a high-density screen has more pixels than it takes up on
        // screen.
        QImage big(2400, 1200, QImage::Format_RGB32);
        big.fill(Qt::darkCyan);
        view->setPreview(big);
        QDialog *sheet = view->imagePreviewSheet();
        QVERIFY(sheet && sheet->isVisible());
        const QPixmap drawn = sheet->findChild<QLabel *>()->pixmap();
        QVERIFY(drawn.deviceIndependentSize().width() <= 1000 &&
                drawn.deviceIndependentSize().height() <= 700);
        // A second image replaces the first in the same sheet.
        QImage small(300, 200, QImage::Format_RGB32);
        small.fill(Qt::darkRed);
        view->setPreview(small);
        QCOMPARE(view->imagePreviewSheet(), sheet);
        // A picture that already fits keeps its size: 300 × 200 is not enlarged to fill the sheet
        // left by the big one.
        QCOMPARE(sheet->findChild<QLabel *>()->pixmap().deviceIndependentSize(), QSizeF(300, 200));
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Closing the sheet also has to clear the view's preview. The same picture is then set
        // again to show that it opens once more, and this time it is closed with the button.
        QTRY_VERIFY(view->preview().isNull());
        view->setPreview(small);
        QTRY_VERIFY(view->imagePreviewSheet());
        for (QPushButton *button : view->imagePreviewSheet()->findChildren<QPushButton *>())
            if (button->text() == "关闭")
                button->click();
        QTRY_VERIFY(view->preview().isNull());
        QTRY_VERIFY(!view->imagePreviewSheet());
    }

    void referenceSheetFollowsTheStore()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        // The name mixes Chinese characters and markup, and the sheet has to hand back exactly
        // this URL. No such file is written by the test, so it checks the sheet and its URL, not a
        // rendered content.
        store->setShareFileURL(QUrl::fromLocalFile("/tmp/orvane-x/设计说明<b>.md"));
        auto *sheet = qobject_cast<ReferencePreview *>(view->referenceSheet());
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->url(), QUrl::fromLocalFile("/tmp/orvane-x/设计说明<b>.md"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Escape has to reach the store: the URL becomes empty there, not just the dialog hidden.
        // Otherwise the store would still ask for a sheet the user has closed.
        QTRY_COMPARE(store->shareFileURL(), std::optional<QUrl>());
        QTRY_VERIFY(!view->referenceSheet());
    }

    void lockingClosesTheSheets()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        view->showDirectoryPrompt();
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        view->setPreview(image);
        // Both sheets must be open before the lock, or the checks that they are gone would pass
        // without proving anything.
        QVERIFY(view->directoryPicker() && view->imagePreviewSheet());
        auto locked = probe(store->lock("d1"));
        QTRY_VERIFY(locked->done);
        QTRY_VERIFY(!view->directoryPicker());
        QTRY_VERIFY(!view->imagePreviewSheet());
        QVERIFY(view->preview().isNull());
    }

    void typingReachesTheDraftWithoutEcho()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        NativeComposer *editor = editorOf(view.get());
        editor->setFocus();
        // This key is pressed before the signal is connected, so it counts in the draft but not in
        // `changes`: 1 + 1000 characters in the draft, 1000 recorded changes.
        QTest::keyClick(editor, Qt::Key_A);
        QList<QList<int>> changes;
        // contentsChange() is emitted for changes of format as well as of text, so a store that
        // wrote the draft back, or a restyling on each key, would show up as extra entries or as
        // removed characters.
        connect(editor->document(), &QTextDocument::contentsChange, editor,
                [&changes](int position, int removed, int added) {
                    changes.append({position, removed, added});
                });
        QTest::keyClicks(editor, QString("0123456789").repeated(100));
        QCOMPARE(store->draft().size(), 1001);
        QCOMPARE(changes.size(), 1000); // one insertion per key: no replacement, no restyle
        // The first character sits at 0 and the thousand digits at 1 to 1000, so the last key is
        // one character added at 1000 with none removed.
        QCOMPARE(changes.last(), (QList<int>{1000, 0, 1}));
        // The height follows the lines of the draft.
        const int one = editor->height();
        // Return with and without Shift breaks the line, giving two line breaks; sending takes
        // Ctrl+Return.
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(store->draft().count('\n'), 2);
        QVERIFY(editor->height() > one);
        // A draft cleared by the store empties the editor without writing back.
        store->setDraft(QString());
        QCOMPARE(editor->text(), QString());
        QCOMPARE(editor->placeholderText(), QString("与 Codex 协作"));
    }

    void refusedInputLeavesTheComposerAsItWas_data()
    {
        // `kind` picks the input built in the test below. An empty `notice` means that the wording
        // comes from the platform, so the test then just asks for some notice.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("notice");
        QTest::newRow("16,001 units") << "long"
                                      << "消息不能超过 16000 字";
        QTest::newRow("fifth image") << "fifth"
                                     << "每条消息最多 4 张图片";
        QTest::newRow("image over 3 MiB") << "big"
                                          << "单张图片不能超过 3 MB";
        QTest::newRow("set over 8 MiB") << "set"
                                        << "单张图片最多 3 MB，合计最多 8 MB";
        QTest::newRow("dropped folder") << "folder"
                                        << "";
        QTest::newRow("dropped non-image") << "text file"
                                           << "仅支持 PNG、JPEG、GIF、WebP 图片";
        QTest::newRow("text and a file URL") << "clipboard"
                                             << "仅支持 PNG、JPEG、GIF、WebP 图片";
    }
    void refusedInputLeavesTheComposerAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, notice);
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        NativeComposer *editor = editorOf(view.get());
        editor->setFocus();
        // One unit more than the 16000 allowed. Setting it as the draft is accepted; the refusal
        // comes when it is sent. The other kinds start from a short draft that has to survive.
        const QString draft = kind == "long" ? QString(16001, QChar(u'字')) : QString("保留的草稿");
        store->setDraft(draft);
        QList<Attachment> before;
        if (kind == "fifth")
            for (int i = 0; i < 4; ++i)
                before << attachment(QString("图%1.png").arg(i), png(40, 40, Qt::gray));
        // Each picture has 2900 × 1024 + 8 = 2,969,608 bytes, below the 3,145,728 of a single
        // image. Three make 8,908,824, already above the 8,388,608 of the whole set, so the tiny
        // fourth one is refused for the total and not for its own size or for the count.
        if (kind == "set")
            for (int i = 0; i < 3; ++i)
                before << attachment(QString("大图%1.png").arg(i),
                                     QByteArray(2900 * 1024, 'p').prepend("\x89PNG\r\n\x1a\n"));
        store->setAttachments(before);

        auto *mime = new QMimeData;
        if (kind == "long") {
            QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        } else if (kind == "fifth") {
            QImage image(10, 10, QImage::Format_RGB32);
            image.fill(Qt::red);
            mime->setImageData(image);
        } else if (kind == "big") {
            // The 8 bytes of signature and 3,145,729 of filling make 3,145,737 bytes, 9 more than
            // 3 MiB, so the refusal comes from just past the limit.
            mime->setUrls({QUrl::fromLocalFile(
                writeFile("大.png", QByteArray(3 * 1024 * 1024 + 1, 'p').prepend("\x89PNG\r\n\x1a\n")))});
        } else if (kind == "set") {
            mime->setUrls({QUrl::fromLocalFile(writeFile("再一张.png", png(40, 40, Qt::gray)))});
        } else if (kind == "folder") {
            mime->setUrls({QUrl::fromLocalFile(files.path())});
        } else if (kind == "text file") {
            mime->setUrls({QUrl::fromLocalFile(writeFile("说明.txt", "不是图片"))});
        } else if (kind == "clipboard") {
            // The clipboard offers text and a file at once, and the file decides: it is refused as
            // no image, and the text must not slip into the draft instead.
            mime->setText("一段文字");
            mime->setUrls({QUrl::fromLocalFile(writeFile("笔记.md", "# 笔记"))});
        }
        if (kind != "long") {
            // The clipboard takes ownership of the data here, so it is deleted by hand only in the
            // branch that never passes it on. The rows named as dropped also go in by pasting.
            QApplication::clipboard()->setMimeData(mime);
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        } else {
            delete mime;
        }
        if (notice.isEmpty())
            QVERIFY(!store->notice().isEmpty()); // the platform's own reason
        else
            QCOMPARE(store->notice(), notice);
        // Besides giving a notice, a refusal must leave the store's draft, the editor and the
        // earlier attachments alone, so that the user can correct the message and try again.
        QCOMPARE(store->draft(), draft);
        QCOMPARE(editor->text(), draft);
        QCOMPARE(store->attachments().size(), before.size());
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(sent("send").isEmpty());
    }

    void roadOfOneMessage()
    {
        Store *store = openThread();
        QVERIFY(store);
        auto view = shown(store);
        NativeComposer *editor = editorOf(view.get());
        editor->setFocus();
        type(editor, "请看这张截图");
        const QByteArray bytes = png(24, 16, QColor("#34c759"));
        auto *mime = new QMimeData;
        // The bytes are offered under their MIME type, as encoded data, where the refusal test
        // above hands over a decoded image; pasting has to accept both forms.
        mime->setData("image/png", bytes);
        QApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(store->attachments().size(), 1);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);

        QTRY_COMPARE(sent("send").size(), 1);
        const QJsonObject request = sent("send").first();
        QCOMPARE(request.value("text").toString(), QString("请看这张截图"));
        const QString url = request.value("images").toArray().first().toObject().value("url").toString();
        QVERIFY(url.startsWith("data:image/png;base64,"));
        // The prefix data:image/png;base64, is 22 characters long, so mid(22) leaves the Base64
        // part. The decoded size is compared and not the bytes, so the test holds even if the
        // picture is encoded anew on the way.
        const QImage received = QImage::fromData(QByteArray::fromBase64(url.mid(22).toLatin1()), "PNG");
        QCOMPARE(received.size(), QSize(24, 16));
        QTRY_COMPARE(store->draft(), QString());
        QCOMPARE(editor->text(), QString());
        QVERIFY(store->attachments().isEmpty());
        QTRY_COMPARE(store->snapshot()->raw.value("turns").toArray().size(), 3);
        // The pushed turn is a row of the transcript, laid out on screen at the bottom.
        TranscriptView *transcript = view->transcript();
        QString key;
        // The macro evaluates its expression again on each try, so `key` is looked up afresh until
        // the row exists and keeps the found value for the checks below. The extra parentheses
        // keep the comma inside one macro argument.
        QTRY_VERIFY((key = sentRow(transcript, "请看这张截图"), !key.isEmpty()));
        QVERIFY(view->follow());
        // Having a row in the model is not enough: it needs a widget, has to reach the visible
        // area, and the scroll bar has to rest at its end. Each is polled because layout and
        // scrolling can finish after the row was added.
        QTRY_VERIFY(transcript->rowWidget(key));
        QTRY_VERIFY(transcript->viewport()->rect().intersects(transcript->rowRect(key)));
        QTRY_COMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
    }

    void roadOfANewClaudeThread()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        auto view = shown(store);
        // The provider is chosen before the new chat, which takes its rules from it: for Claude a
        // working folder can be picked on the computer, and images cannot be added.
        store->chooseProvider(Agent::Claude);
        store->newChat();
        QTRY_VERIFY(store->metadataReady());
        QCOMPARE(editorOf(view.get())->placeholderText(), QString("与 Claude 协作"));
        QVERIFY(!view->composer()->findChild<QToolButton *>("addImage")->isEnabled());
        QVERIFY(!view->composer()->findChild<QAbstractButton *>("send")->isEnabled());
        auto *choose = child<QPushButton>(view->composer(), "chooseFolder");
        QVERIFY(choose->isVisibleTo(view.get()));
        choose->click();
        RemoteDirectoryPicker *picker = view->directoryPicker();
        QVERIFY(picker && picker->isVisible());
        // The folder list is filled by a reply from the fake service, so the row can be opened
        // only once the picker is no longer busy. Row 1 is the second folder, and opening it moves
        // the picker into it.
        QTRY_VERIFY(!picker->busy());
        auto *list = picker->findChild<QListWidget *>("folders");
        typing::openRow(list, 1);
        QTRY_COMPARE(picker->path(), QString("/home/lan/gateway"));
        for (QPushButton *button : picker->findChildren<QPushButton *>())
            if (button->text() == "选择此文件夹")
                button->click();
        // A chosen folder is stored as a project id made of path: and the directory, which sets it
        // apart from ids such as p1. The combo box shows the bare path.
        QCOMPARE(store->projectID(), QString("path:/home/lan/gateway"));
        auto *projects = child<QComboBox>(view->composer(), "projectPicker");
        QCOMPARE(projects->currentText(), QString("/home/lan/gateway"));
        QCOMPARE(projects->itemText(0), QString("选择工作目录"));

        NativeComposer *editor = editorOf(view.get());
        editor->setFocus();
        type(editor, "检查网关超时");
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(sent("create").size(), 1);
        // The create message carries folder, provider and first text together, so no separate send
        // is needed for the opening message.
        QCOMPARE(sent("create").first().value("projectId").toString(), QString("path:/home/lan/gateway"));
        QCOMPARE(sent("create").first().value("provider").toString(), QString("claude"));
        QCOMPARE(sent("create").first().value("text").toString(), QString("检查网关超时"));
        // The store has no thread id while creating; it gets one when the computer has answered,
        // and then the transcript takes the place of the empty state.
        QTRY_VERIFY(store->threadID().has_value());
        QTRY_VERIFY(showing(view.get(), "transcript"));
        QCOMPARE(editor->text(), QString());
        QTRY_VERIFY(!sentRow(view->transcript(), "检查网关超时").isEmpty());
    }
};

// Supplies main() with an application object and runs the private slots above as tests. The moc
// file is included here because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestChatView)
#include "tst_chatview.moc"
