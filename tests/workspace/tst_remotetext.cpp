#include "appearance/views/ThemeCard.h"
#include "conversation/composer/views/RemoteDirectoryPicker.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/FakeDirectories.h"
#include "support/Harnesses.h"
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

const QString hostile = QStringLiteral("<img src=\"file:///etc/orvane-secret.png\"> R&D <b>资料</b>");
// Long enough for the toolbar and clamped labels to offer the whole text as tooltip.
const QString hostileTitle = hostile + QStringLiteral(" 重构会话列表的分页逻辑并补充边界测试");
const QString ampersandModel = QStringLiteral("A&B model");
const QString ampersandEffort = QStringLiteral("fast&deep");

// What Qt shows for a tooltip: rich text when it guesses so, else the text itself.
QString shownToolTip(const QString &tip)
{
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
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

enum class Place { ClampedLabel, ThemeCard, FolderRow, ToolbarTitle, DeviceButton };
enum class Control { FolderShortcut, ModelLabel, ModelMenu, EffortLabel, EffortMenu };

} // namespace

class TestRemoteText : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    std::unique_ptr<FakeDirectories> folders;

    // A signed-in store whose computer, thread, models, efforts and folders are named from
    // outside, with the thread open.
    Store *hostileStore()
    {
        harness->account->devices[0] = FakeAccount::device(QStringLiteral("d1"), hostile);
        QList<QJsonObject> rows = FakeAccount::numberedThreads(15);
        rows[1] = FakeAccount::thread(QStringLiteral("t1"), hostileTitle);
        harness->account->threads.insert(QStringLiteral("d1"), rows);
        harness->threads.models = {QJsonObject{{"id", "m1"},
                                               {"name", ampersandModel},
                                               {"defaultEffort", ampersandEffort},
                                               {"efforts", QJsonArray{ampersandEffort, "low"}}}};
        harness->threads.fill("d1", "t1", 2);
        harness->threads.thread("d1", "t1").state.insert("status", "idle");
        harness->threads.thread("d1", "t1").state.insert("model", "m1");
        harness->threads.thread("d1", "t1").state.insert("effort", ampersandEffort);
        folders->folders.insert(folders->home, {hostile, QStringLiteral("gateway")});
        folders->shortcuts = {FakeDirectories::entry(QStringLiteral("R&D 资料"), QStringLiteral("/srv/rd"))};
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
        if (!QTest::qWaitFor([&made] { return !made->busy(); }, 30000))
            return nullptr;
        return made;
    }

private Q_SLOTS:
    void initTestCase()
    {
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
    }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        folders = std::make_unique<FakeDirectories>(*harness->service);
    }
    void cleanup()
    {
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
        QString accessible;
        QString expected = hostile;
        switch (Place(place)) {
        case Place::ClampedLabel: {
            ClampedLabel label(hostileTitle, 1);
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
            QTRY_COMPARE_WITH_TIMEOUT(view.toolbarTitle(), hostileTitle, 30000);
            const QList<QLabel *> labels = view.findChildren<QLabel *>();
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
            tip = view.sidebar()->deviceMenuButton()->toolTip();
            break;
        }
        }
        QVERIFY(!tip.isEmpty());
        QCOMPARE(shownToolTip(tip), expected);
        if (!accessible.isNull())
            QCOMPARE(accessible, hostile);
    }

    void buttonAndMenuTextsShowTheirAmpersand_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<QString>("expected");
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
            const auto shortcut = std::find_if(buttons.begin(), buttons.end(), [](QPushButton *button) {
                return button->text().contains(QStringLiteral("资料"));
            });
            QVERIFY(shortcut != buttons.end());
            text = (*shortcut)->text();
        } else {
            WorkspaceView view(store);
            view.resize(1100, 700);
            view.show();
            const bool model =
                Control(control) == Control::ModelLabel || Control(control) == Control::ModelMenu;
            auto *button = view.findChild<QToolButton *>(model ? "model" : "effort");
            QVERIFY(button);
            QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 30000);
            if (Control(control) == Control::ModelLabel || Control(control) == Control::EffortLabel) {
                text = button->text();
            } else {
                Q_EMIT button->menu()->aboutToShow();
                const QList<QAction *> actions = button->menu()->actions();
                QVERIFY(!actions.isEmpty());
                text = actions.first()->text();
            }
        }
        // Each "&" doubled, so none marks a mnemonic; what shows is the name as written.
        QVERIFY(QKeySequence::mnemonic(text).isEmpty());
        QCOMPARE(shownButtonText(text), expected);
    }

    void helpersKeepEveryCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << hostile;
        QTest::newRow("entities") << QStringLiteral("&amp; &lt;b&gt; &#x41;");
        QTest::newRow("line breaks and runs of blanks") << QStringLiteral("<i>第一行</i>\n  第二行   末尾");
        QTest::newRow("plain text stays as it is") << QStringLiteral("工作站 R&D");
    }
    void helpersKeepEveryCharacter()
    {
        QFETCH(QString, text);
        const QString tip = Labels::toolTip(text);
        QCOMPARE(shownToolTip(tip).replace(QChar::Nbsp, QLatin1Char(' ')), text);
        if (!Qt::mightBeRichText(text))
            QCOMPARE(tip, text);
        QCOMPARE(Labels::accessible(text), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        QCOMPARE(Labels::toolTip(QString()), QString());
        // A text of megabytes becomes a tooltip of a bounded length.
        const QString huge = QString(3'000'000, QChar(0x6587)) + text;
        QVERIFY(Labels::toolTip(huge).size() <= Labels::toolTipLimit);
        QVERIFY(Labels::accessible(huge).size() <= Labels::accessibleLimit);
    }
};

QTEST_MAIN(TestRemoteText)
#include "tst_remotetext.moc"
