/*
 * Feeds names full of markup, ampersands or about a megabyte of text through a fake service into
 * the widgets, then checks what a reader would see. Fresh fakes are built for each data row;
 * hostileStore() and longStore() name the computer, thread and model and return a store with the
 * thread open, which the tests hand to a workspace view, a folder picker or a question view.
 * shownToolTip() and shownButtonText() turn a widget's raw text into what Qt would display, so
 * results compare directly with the original name. The last two tests call the Labels helpers
 * without any store.
 */
#include "appearance/views/ThemeCard.h"
#include "conversation/composer/views/RemoteDirectoryPicker.h"
#include "conversation/preview/views/ArticleFallback.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/FakeDirectories.h"
#include "support/Harnesses.h"
#include "support/PreviewFixtures.h"
#include "ui/ClampedLabel.h"
#include "ui/Labels.h"
#include "ui/Theme.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

// Text from the service, a computer or a file shows as written wherever it goes: a tooltip or an
// accessible text is never read as markup (an <img src> in a title would draw a local picture),
// and a button or menu text never turns its "&" into a keyboard mnemonic.

namespace {

// Mixes an image tag, a bold tag, an ampersand and Chinese. Qt guesses this to be rich text, so a
// tooltip that passed it on raw would lose its tags when rendered and differ from this string.
const QString hostile = QStringLiteral("<img src=\"file:///etc/orvane-secret.png\"> R&D <b>资料</b>");
// Long enough for the toolbar and clamped labels to offer the whole text as tooltip.
const QString hostileTitle = hostile + QStringLiteral(" 重构会话列表的分页逻辑并补充边界测试");
// The "&" stands directly before a letter, so left single it would turn that letter into a
// mnemonic.
const QString ampersandModel = QStringLiteral("A&B model");
const QString ampersandEffort = QStringLiteral("fast&deep");

// What Qt shows for a tooltip: rich text when it guesses so, else the text itself.
QString shownToolTip(const QString &tip)
{
    // Makes the same guess as a Qt tooltip: plain text comes back untouched, while rich text goes
    // through an HTML document. An escaped "&lt;b&gt;" therefore returns as "<b>", and a raw
    // "<b>x</b>" returns as "x".
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What a button or menu entry shows of `text`: "&&" draws one "&", any other "&" only marks the
// next character as the mnemonic and is not drawn.
QString shownButtonText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the "&" and takes the next character literally: "R&&D" gives "R&D", but "R&D"
        // gives "RD". A lone "&" at the very end has nothing to mark and is kept.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

enum class Place { ClampedLabel, ThemeCard, FolderRow, ToolbarTitle, DeviceButton };
// Places checked with the megabyte text. Like the other enums here, the value travels through the
// data table as an int and is cast back in the test.
enum class Bounded {
    ToolbarTitle,
    Notice,
    ModelButton,
    ModelMenu,
    DeviceMenu,
    QuestionTitle,
    QuestionOption,
    QuestionAnswered,
    WebAddress,
    Painted
};

// A text of about a megabyte from outside: Chinese and English words, a line break now and then.
QString megabyte()
{
    // Built once on first use; later calls return an implicitly shared copy, so the many
    // comparisons and fakes don't rebuild it.
    static const QString text = [] {
        const QString piece = QStringLiteral("重构会话列表的分页逻辑并补充边界测试 keeps the reading place ");
        QString built;
        // The last round starts below the limit and adds at most one piece and a line break, so
        // this reserve covers the overshoot without reallocating.
        built.reserve(1024 * 1024 + piece.size());
        // size() counts UTF-16 units, not bytes. A break follows each seventh piece (n = 6, 13,
        // ...), and a piece is 43 units, so a line runs to 301 units and the first ten characters
        // used as a search key contain no break.
        for (int n = 0; built.size() < 1024 * 1024; ++n)
            built += piece + (n % 7 == 6 ? QStringLiteral("\n") : QString());
        return built;
    }();
    return text;
}
enum class Control { FolderShortcut, ModelLabel, ModelMenu, EffortLabel, EffortMenu };

} // namespace

class TestRemoteText : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    // Built on the harness's service, so it is declared after the harness and has to be destroyed
    // before it.
    std::unique_ptr<FakeDirectories> folders;

    // A signed-in store whose computer, thread, models, efforts and folders are named from
    // outside, with the thread open.
    Store *hostileStore()
    {
        // Only the name is hostile. The id "d1" stays plain because the thread rows, the filled
        // thread and the picker all use it as their key.
        harness->account->devices[0] = FakeAccount::device(QStringLiteral("d1"), hostile);
        QList<QJsonObject> rows = FakeAccount::numberedThreads(15);
        // The id must match the thread filled below and the one passed to chooseThread(); the
        // other rows keep their numbered names.
        rows[1] = FakeAccount::thread(QStringLiteral("t1"), hostileTitle);
        harness->account->threads.insert(QStringLiteral("d1"), rows);
        // One model, with the ampersand effort listed first: the menu test reads the first action
        // of the model and effort menus and expects exactly these names.
        harness->threads.models = {QJsonObject{{"id", "m1"},
                                               {"name", ampersandModel},
                                               {"defaultEffort", ampersandEffort},
                                               {"efforts", QJsonArray{ampersandEffort, "low"}}}};
        harness->threads.fill("d1", "t1", 2);
        harness->threads.thread("d1", "t1").state.insert("status", "idle");
        harness->threads.thread("d1", "t1").state.insert("model", "m1");
        harness->threads.thread("d1", "t1").state.insert("effort", ampersandEffort);
        // The hostile name comes first because the folder row test reads item 0 of the list.
        folders->folders.insert(folders->home, {hostile, QStringLiteral("gateway")});
        folders->shortcuts = {FakeDirectories::entry(QStringLiteral("R&D 资料"), QStringLiteral("/srv/rd"))};
        // The fakes are filled before the store is made ready, so what it loads already carries
        // these names.
        Store *store = harness->readyStore();
        if (!store)
            return nullptr;
        store->chooseThread(QStringLiteral("t1"));
        // Runs the event loop until both the thread's snapshot and the metadata are there, for at
        // most 30 seconds. Failure is reported as null because QVERIFY returns without a value and
        // can't be used in a function that returns a pointer; callers check the result.
        if (!QTest::qWaitFor([store] { return store->snapshot().has_value() && store->metadataReady(); },
                             30000))
            return nullptr;
        return store;
    }

    // A signed-in store whose computer, thread title and model name are a megabyte each, with the
    // thread open.
    Store *longStore()
    {
        // The device name includes the line breaks of megabyte(), so the places under test have to
        // cope with many lines as well as with length.
        harness->account->devices[0] = FakeAccount::device(QStringLiteral("d1"), megabyte());
        QList<QJsonObject> rows = FakeAccount::numberedThreads(15);
        rows[1] = FakeAccount::thread(QStringLiteral("t1"), megabyte());
        harness->account->threads.insert(QStringLiteral("d1"), rows);
        // The effort is short on purpose here: only the computer, the thread title and the model
        // name are long in this store.
        harness->threads.models = {QJsonObject{
            {"id", "m1"}, {"name", megabyte()}, {"defaultEffort", "low"}, {"efforts", QJsonArray{"low"}}}};
        harness->threads.fill("d1", "t1", 2);
        harness->threads.thread("d1", "t1").state.insert("status", "idle");
        harness->threads.thread("d1", "t1").state.insert("model", "m1");
        Store *store = harness->readyStore();
        if (!store)
            return nullptr;
        store->chooseThread(QStringLiteral("t1"));
        if (!QTest::qWaitFor([store] { return store->snapshot().has_value() && store->metadataReady(); },
                             30000))
            return nullptr;
        return store;
    }

    // A folder picker for d1 once its first listing arrived.
    std::unique_ptr<RemoteDirectoryPicker> picker(Store *store)
    {
        auto made = std::make_unique<RemoteDirectoryPicker>(store, "d1");
        made->show();
        // Polls until the picker stops being busy; before that, its list may not hold the rows the
        // tests look for.
        if (!QTest::qWaitFor([&made] { return !made->busy(); }, 30000))
            return nullptr;
        // The caller owns the picker, which has no parent and works on the given store. Kept in a
        // local variable, it is gone before cleanup() takes the harness down.
        return made;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Scale and theme apply to the whole process, so they are set once, before the first row.
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
    }
    void init()
    {
        // QTest calls this before each data row, so the names one row puts into the fake account
        // can't leak into the next. The harness comes first because the folders need its service.
        harness = std::make_unique<ThreadsHarness>();
        folders = std::make_unique<FakeDirectories>(*harness->service);
    }
    void cleanup()
    {
        // Reverse of init(): the folders refer to the harness's service and must go while it still
        // exists.
        folders.reset();
        harness.reset();
    }

    void toolTipsAndAccessibleTextsArePlain_data()
    {
        QTest::addColumn<int>("place");
        QTest::newRow("clamped label (timeline, history, previewed theme)") << int(Place::ClampedLabel);
        QTest::newRow("theme card") << int(Place::ThemeCard);
        QTest::newRow("folder picker row") << int(Place::FolderRow);
        QTest::newRow("toolbar title") << int(Place::ToolbarTitle);
        QTest::newRow("computer button") << int(Place::DeviceButton);
    }
    void toolTipsAndAccessibleTextsArePlain()
    {
        QFETCH(int, place);
        QString tip;
        // Stays null for places that offer no accessible text to check; only the theme card and
        // folder row cases fill it.
        QString accessible;
        QString expected = hostile;
        switch (Place(place)) {
        case Place::ClampedLabel: {
            ClampedLabel label(hostileTitle, 1);
            // One line at 80 pixels is far too narrow for this title, which makes the label clamp.
            // The isClamped() check below guards that condition, since the tooltip is read as the
            // way to the whole text.
            label.resize(80, label.heightForWidth(80));
            label.show();
            QVERIFY(label.isClamped());
            tip = label.toolTip();
            expected = hostileTitle;
            break;
        }
        case Place::ThemeCard: {
            ThemeCard card(nullptr);
            card.setRow(QJsonObject{{"id", "theme-1"}, {"name", hostile}, {"author", "林岚"}});
            tip = card.toolTip();
            accessible = card.accessibleName();
            break;
        }
        case Place::FolderRow: {
            Store *store = hostileStore();
            QVERIFY(store);
            auto shown = picker(store);
            QVERIFY(shown);
            QListWidgetItem *row = shown->findChild<QListWidget *>("folders")->item(0);
            tip = row->toolTip();
            accessible = row->data(Qt::AccessibleTextRole).toString();
            // The accessible text is an action phrase followed by the name. The whole phrase is
            // checked here, then the prefix is cut off so that the shared comparison at the end
            // sees the bare name.
            QCOMPARE(accessible, QStringLiteral("打开文件夹 ") + hostile);
            accessible.remove(0, QStringLiteral("打开文件夹 ").size());
            break;
        }
        case Place::ToolbarTitle: {
            Store *store = hostileStore();
            QVERIFY(store);
            WorkspaceView view(store);
            view.resize(1100, 700);
            view.show();
            // The title arrives through the event loop, so wait for the view to report it whole
            // before looking for the label that draws it.
            QTRY_COMPARE_WITH_TIMEOUT(view.toolbarTitle(), hostileTitle, 30000);
            const QList<QLabel *> labels = view.findChildren<QLabel *>();
            // Matches on the start only, because the label's text may be cut at the end, and
            // requires a tooltip so that another label with the same start but no tooltip isn't
            // picked.
            const auto title = std::find_if(labels.begin(), labels.end(), [](QLabel *label) {
                return !label->toolTip().isEmpty() && label->text().startsWith(QStringLiteral("<img"));
            });
            QVERIFY(title != labels.end());
            tip = (*title)->toolTip();
            expected = hostileTitle;
            break;
        }
        case Place::DeviceButton: {
            Store *store = hostileStore();
            QVERIFY(store);
            WorkspaceView view(store);
            view.show();
            // expected is still the bare computer name, so the tooltip may hold nothing besides
            // it.
            tip = view.sidebar()->deviceMenuButton()->toolTip();
            break;
        }
        }
        QVERIFY(!tip.isEmpty());
        // Equality after rendering proves the markup was escaped: parsed as HTML, the name would
        // come back without its tags.
        QCOMPARE(shownToolTip(tip), expected);
        if (!accessible.isNull())
            QCOMPARE(accessible, hostile);
    }

    void buttonAndMenuTextsShowTheirAmpersand_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<QString>("expected");
        // The expected values are the names as written, with single ampersands, not the doubled
        // form the widgets hold.
        QTest::newRow("folder shortcut") << int(Control::FolderShortcut) << QStringLiteral("R&D 资料");
        QTest::newRow("model label") << int(Control::ModelLabel) << ampersandModel;
        QTest::newRow("model menu") << int(Control::ModelMenu) << ampersandModel;
        QTest::newRow("effort label") << int(Control::EffortLabel) << ampersandEffort;
        QTest::newRow("effort menu") << int(Control::EffortMenu) << ampersandEffort;
    }
    void buttonAndMenuTextsShowTheirAmpersand()
    {
        QFETCH(int, control);
        QFETCH(QString, expected);
        Store *store = hostileStore();
        QVERIFY(store);
        QString text;
        if (Control(control) == Control::FolderShortcut) {
            auto shownPicker = picker(store);
            QVERIFY(shownPicker);
            const QList<QPushButton *> buttons = shownPicker->findChildren<QPushButton *>();
            // Searches by the Chinese part because the button's text holds the ampersand in
            // doubled form, so a search for "R&D" would miss it.
            const auto shortcut = std::find_if(buttons.begin(), buttons.end(), [](QPushButton *button) {
                return button->text().contains(QStringLiteral("资料"));
            });
            QVERIFY(shortcut != buttons.end());
            // Copied out while the picker is alive; it is destroyed at the end of this block, and
            // the checks run after it.
            text = (*shortcut)->text();
        } else {
            WorkspaceView view(store);
            view.resize(1100, 700);
            view.show();
            const bool model =
                Control(control) == Control::ModelLabel || Control(control) == Control::ModelMenu;
            auto *button = view.findChild<QToolButton *>(model ? "model" : "effort");
            QVERIFY(button);
            // The button exists before it is shown, so its presence alone doesn't tell that the
            // model data has reached the toolbar.
            QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 30000);
            if (Control(control) == Control::ModelLabel || Control(control) == Control::EffortLabel) {
                text = button->text();
            } else {
                // Emitting the signal by hand runs whatever fills the menu on opening, without
                // putting a popup on screen.
                Q_EMIT button->menu()->aboutToShow();
                const QList<QAction *> actions = button->menu()->actions();
                QVERIFY(!actions.isEmpty());
                text = actions.first()->text();
            }
        }
        // Each "&" doubled, so none marks a mnemonic; what shows is the name as written.
        QVERIFY(QKeySequence::mnemonic(text).isEmpty());
        // Holds where the mnemonic check says little: on macOS QKeySequence::mnemonic() gives an
        // empty sequence by default. A single "&" in "A&B model" would come out here as "AB model"
        // and fail.
        QCOMPARE(shownButtonText(text), expected);
    }

    // A text of a megabyte from the service, a computer or an agent never reaches layout whole:
    // each place shows its start, bounded to a few lines (or elided to one), and offers at most a
    // bounded tooltip.
    void longTextsStayBounded_data()
    {
        QTest::addColumn<int>("place");
        QTest::newRow("toolbar title") << int(Bounded::ToolbarTitle);
        QTest::newRow("notice under the conversation") << int(Bounded::Notice);
        QTest::newRow("model button") << int(Bounded::ModelButton);
        QTest::newRow("model menu") << int(Bounded::ModelMenu);
        QTest::newRow("computer menu section") << int(Bounded::DeviceMenu);
        QTest::newRow("question title") << int(Bounded::QuestionTitle);
        QTest::newRow("question option") << int(Bounded::QuestionOption);
        QTest::newRow("question answered") << int(Bounded::QuestionAnswered);
        QTest::newRow("web address in the preview") << int(Bounded::WebAddress);
        QTest::newRow("painted line (sidebar, theme card)") << int(Bounded::Painted);
    }
    void longTextsStayBounded()
    {
        QFETCH(int, place);
        const QString text = megabyte();
        QString shown;
        QString tip;
        QWidget *widget = nullptr;
        // Keeps the view alive after the switch, because widget points to it or into it and its
        // size hint is read at the very end.
        std::unique_ptr<QWidget> owner;
        // Builds a card whose title, first option and answer are all the megabyte text; answered
        // chooses which state it shows. Nothing lays out this standalone view, so it is given its
        // own height for a width of 620.
        const auto question = [&](bool answered) {
            ChatQuestion asked;
            asked.id = QStringLiteral("q1");
            asked.title = text;
            asked.options = {text, QStringLiteral("保持现状")};
            asked.answered = answered;
            asked.answer = text;
            auto view = std::make_unique<QuestionView>(longStore(), asked, nullptr);
            view->resize(620, view->heightForWidth(620));
            view->show();
            return view;
        };
        switch (Bounded(place)) {
        case Bounded::ToolbarTitle:
        case Bounded::Notice:
        case Bounded::ModelButton:
        case Bounded::ModelMenu:
        case Bounded::DeviceMenu: {
            Store *store = longStore();
            QVERIFY(store);
            auto view = std::make_unique<WorkspaceView>(store);
            view->resize(1100, 700);
            view->show();
            if (Bounded(place) == Bounded::ToolbarTitle) {
                // The view still reports the whole title; only the label that draws it gets a
                // shortened text, which is what is measured below.
                QTRY_COMPARE_WITH_TIMEOUT(view->toolbarTitle(), text, 30000);
                const QList<QLabel *> labels = view->findChildren<QLabel *>();
                const auto title = std::find_if(labels.begin(), labels.end(), [&text](QLabel *label) {
                    return label->text().startsWith(text.left(10));
                });
                QVERIFY(title != labels.end());
                widget = *title;
                shown = (*title)->text();
                tip = (*title)->toolTip();
            } else if (Bounded(place) == Bounded::Notice) {
                // Set once the view is showing, so the notice has to reach a live label; the
                // visibility check waits for that.
                store->setNotice(text);
                auto *label = view->findChild<QLabel *>(QStringLiteral("noticeText"));
                QVERIFY(label);
                QTRY_VERIFY(label->isVisible());
                widget = label;
                shown = label->text();
                tip = label->toolTip();
                QVERIFY(PreviewFixtures::saveLightAndDark(view.get(), "bounded-notice"));
            } else if (Bounded(place) == Bounded::DeviceMenu) {
                QMenu *menu = view->sidebar()->deviceMenuButton()->menu();
                QVERIFY(menu);
                Q_EMIT menu->aboutToShow();
                const QList<QAction *> actions = menu->actions();
                QVERIFY(!actions.isEmpty());
                // The computer's name is expected in the first entry, the heading of its section.
                shown = actions.first()->text();
                widget = menu;
            } else {
                auto *button = view->findChild<QToolButton *>("model");
                QVERIFY(button);
                QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 30000);
                if (Bounded(place) == Bounded::ModelButton) {
                    shown = button->text();
                    widget = button;
                } else {
                    Q_EMIT button->menu()->aboutToShow();
                    QVERIFY(!button->menu()->actions().isEmpty());
                    shown = button->menu()->actions().first()->text();
                    widget = button->menu();
                }
            }
            // Moves ownership only: the view stays at the same address, so widget remains valid.
            owner = std::move(view);
            break;
        }
        case Bounded::QuestionTitle:
        case Bounded::QuestionOption:
        case Bounded::QuestionAnswered: {
            auto view = question(Bounded(place) == Bounded::QuestionAnswered);
            if (Bounded(place) == Bounded::QuestionOption) {
                const QList<QAbstractButton *> options = view->findChildren<QAbstractButton *>();
                // The button's text() is the whole option, so it can be found by equality; what it
                // draws is bounded elsewhere.
                const auto option =
                    std::find_if(options.begin(), options.end(),
                                 [&text](QAbstractButton *button) { return button->text() == text; });
                QVERIFY(option != options.end());
                widget = *option;
                // The option is still the answer it gives, whole.
                (*option)->click();
                QCOMPARE(view->answer(), text);
                // text() would give the whole option, so the common checks get just its start. For
                // this row the bound rests on the tooltip, the size hint and the height of the
                // card.
                shown = text.left(10);
                tip = (*option)->toolTip();
            } else {
                // An answered card puts a prefix before the answer. It is part of the search key
                // and is removed from shown afterwards, so that the common check can compare
                // starts.
                const QString start = Bounded(place) == Bounded::QuestionAnswered
                                          ? QStringLiteral("已回答：") + text.left(10)
                                          : text.left(10);
                const QList<QLabel *> labels = view->findChildren<QLabel *>();
                const auto label = std::find_if(labels.begin(), labels.end(), [&start](QLabel *each) {
                    return each->text().startsWith(start);
                });
                QVERIFY(label != labels.end());
                widget = *label;
                shown = (*label)->text();
                if (Bounded(place) == Bounded::QuestionAnswered)
                    shown.remove(0, QStringLiteral("已回答：").size());
                tip = (*label)->toolTip();
            }
            // The whole card stays within a screen.
            QVERIFY2(view->heightForWidth(620) < 1000,
                     qPrintable(QString::number(view->heightForWidth(620))));
            if (Bounded(place) == Bounded::QuestionOption) {
                // The click above may have changed the height the card needs, so it is fitted
                // again before the pictures are saved.
                view->resize(620, view->heightForWidth(620));
                QVERIFY(PreviewFixtures::saveLightAndDark(view.get(), "bounded-question"));
            }
            owner = std::move(view);
            break;
        }
        case Bounded::WebAddress: {
            auto view = std::make_unique<ArticleFallback>(nullptr);
            // Line breaks are dropped so the address is one run of text; the blanks between words
            // stay.
            const QUrl url(QStringLiteral("https://docs.example.com/") +
                           QString(text).remove(QLatin1Char('\n')));
            view->load(url);
            view->resize(640, 480);
            view->show();
            const QList<QLabel *> labels = view->findChildren<QLabel *>();
            const auto address = std::find_if(labels.begin(), labels.end(), [](QLabel *label) {
                return label->text().startsWith(QStringLiteral("https://docs.example.com/"));
            });
            QVERIFY(address != labels.end());
            widget = *address;
            // Without the host part the rest must begin like the original text, so an address
            // shown percent-encoded would fail the start check below.
            shown = (*address)->text().mid(QStringLiteral("https://docs.example.com/").size());
            tip = (*address)->toolTip();
            QVERIFY(PreviewFixtures::saveLightAndDark(view.get(), "bounded-web-address"));
            owner = std::move(view);
            break;
        }
        case Bounded::Painted: {
            // No widget here: the elision helper is called directly, so widget stays null, tip
            // stays empty and the size hint check is skipped.
            const QFontMetrics metrics(QApplication::font());
            shown = Labels::elided(text, metrics, 300);
            // The ellipsis has to fit within the 300 pixels too, and no line break may survive in
            // a text painted as one line.
            QVERIFY(metrics.horizontalAdvance(shown) <= 300);
            QVERIFY(shown.endsWith(QChar(0x2026)));
            QVERIFY(!shown.contains(QLatin1Char('\n')));
            break;
        }
        }
        QVERIFY(!shown.isEmpty());
        // The start shows; a bounded part of the rest at most.
        const QString start = text.left(10);
        // The second form undoes doubled ampersands, as menu and button texts may hold them.
        QVERIFY2(shown.startsWith(start) || QString(shown).replace("&&", "&").startsWith(start),
                 qPrintable(shown.left(40)));
        // Counted in UTF-16 units, against more than a million in the source text.
        QVERIFY2(shown.size() <= 4096, qPrintable(QString::number(shown.size())));
        // Places that offer no tooltip leave tip empty and pass.
        QVERIFY(tip.size() <= Labels::toolTipLimit);
        // Menus are left out of the height check; for the others, a hint under 1000 pixels shows
        // that the text wasn't laid out whole.
        if (widget && !qobject_cast<QMenu *>(widget))
            QVERIFY2(widget->sizeHint().height() < 1000,
                     qPrintable(QString::number(widget->sizeHint().height())));
    }

    void helpersKeepEveryCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << hostile;
        // Already escaped text must show its entities letter by letter. Qt takes "&lt;" as a sign
        // of rich text, so passed on raw this would show as "& <b> A".
        QTest::newRow("entities") << QStringLiteral("&amp; &lt;b&gt; &#x41;");
        QTest::newRow("line breaks and runs of blanks") << QStringLiteral("<i>第一行</i>\n  第二行   末尾");
        QTest::newRow("plain text stays as it is") << QStringLiteral("工作站 R&D");
    }
    void helpersKeepEveryCharacter()
    {
        QFETCH(QString, text);
        const QString tip = Labels::toolTip(text);
        // HTML folds runs of blanks into one, so the helper has to protect them. A non-breaking
        // space counts as a blank here: the number of blanks must match, not their kind.
        QCOMPARE(shownToolTip(tip).replace(QChar::Nbsp, QLatin1Char(' ')), text);
        // Text that Qt wouldn't take for markup must not be escaped, or its entities would show
        // literally in the tooltip.
        if (!Qt::mightBeRichText(text))
            QCOMPARE(tip, text);
        // Accessible text is not escaped; its one change is a blank for each line break, so the
        // length stays the same.
        QCOMPARE(Labels::accessible(text), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        QCOMPARE(Labels::toolTip(QString()), QString());
        // A text of megabytes becomes a tooltip of a bounded length.
        const QString huge = QString(3'000'000, QChar(0x6587)) + text;
        QVERIFY(Labels::toolTip(huge).size() <= Labels::toolTipLimit);
        QVERIFY(Labels::accessible(huge).size() <= Labels::accessibleLimit);
        // Twice the limit, because doubling ampersands after the cut can make a text grow to
        // double its length.
        QVERIFY(Labels::asWritten(huge).size() <= 2 * Labels::buttonTextLimit);
    }

    // What a label of a few lines is handed: the first lines, at most so many characters, the cut
    // marked; never half a surrogate pair; short texts unchanged.
    void clampedTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("characters");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QStringLiteral("磁盘已满") << 4 << 600 << QStringLiteral("磁盘已满");
        // The mark joins the last line that is kept instead of taking a line of its own.
        QTest::newRow("lines") << QStringLiteral("一\n二\n三\n四") << 2 << 600 << QStringLiteral("一\n二…");
        // Reaching the line limit exactly cuts nothing, so no mark appears.
        QTest::newRow("exact lines") << QStringLiteral("一\n二") << 2 << 600 << QStringLiteral("一\n二");
        // The limit counts the kept characters without the mark: five letters and then the
        // ellipsis.
        QTest::newRow("characters") << QStringLiteral("abcdefgh") << 4 << 5 << QStringLiteral("abcde…");
        // The emoji takes units 2 and 3, so a cut after three units would split it; the cut moves
        // back to two and leaves "ab".
        QTest::newRow("pair kept whole") << QStringLiteral("ab😀cd") << 1 << 3 << QStringLiteral("ab…");
        // The carriage return goes together with the line feed; otherwise it would stay in front
        // of the mark.
        QTest::newRow("crlf") << QStringLiteral("一\r\n二") << 1 << 600 << QStringLiteral("一…");
    }
    void clampedTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(int, characters);
        QFETCH(QString, expected);
        QCOMPARE(Labels::clamped(text, lines, characters), expected);
        QLabel label;
        // Goes through the same limits on a real label, which must show the same text as the bare
        // helper.
        Labels::setClamped(&label, text, lines, characters);
        QCOMPARE(label.text(), expected);
        // The tooltip appears exactly when something was cut; for "short" and "exact lines" it
        // must be empty.
        QCOMPARE(label.toolTip().isEmpty(), expected == text);
    }
};

// Provides main() with a QApplication, which the widgets need. The generated moc code is included
// after the class because the class is defined in this source file and not in a header.
QTEST_MAIN(TestRemoteText)
#include "tst_remotetext.moc"
