/*
 * Checks the composer's rules as pure functions: an Inputs value goes in, and the controls,
 * placeholder, editor height or menu text that comes out is compared with a table. Each slot
 * ending in _data fills the rows for the slot of the same name, which Qt Test then runs once per
 * row, reading the columns by name. The controls are flattened into one short string, so a failing
 * row shows the state of the whole composer at once. No store, widget or event loop takes part.
 */
#include "conversation/composer/ComposerRules.h"

#include <QJsonArray>
#include <QTest>

using namespace composerrules;

// Lets Inputs be stored as a test column. The macro specialises a global template, so it stands
// outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(composerrules::Inputs)

// The composer's enabling table, its placeholder and height rules, and the model and effort
// menus' contents, as plain functions of the store's state.
class TestComposerRules : public QObject
{
    Q_OBJECT

    // An open, idle Codex thread on a writable computer, ready to send once text is typed.
    static Inputs openThread()
    {
        // Fields not set here keep their defaults. The rows count on a default draft being both
        // empty and blank, which is why they only ever switch draftEmpty and draftBlank to false.
        Inputs in;
        in.writable = true;
        in.canSend = true;
        in.metadataReady = true;
        in.snapshotOpen = true;
        in.idle = true;
        in.modelsEmpty = false;
        return in;
    }

private Q_SLOTS:
    void enabling_data()
    {
        // Each row changes the open thread in a few ways and states every control that moves.
        QTest::addColumn<Inputs>("in");
        // One word per control: "on" is shown and enabled, "off" is shown but disabled, "-" is not
        // shown. The order must match the list built in enabling().
        QTest::addColumn<QString>("expected");

        // A row stores a copy of `in`, so the variable can be changed further for the next row.
        // Changes pile up until `in` is assigned from openThread() again; moving a row within such
        // a run changes what it tests.
        Inputs in = openThread();
        QTest::newRow("open, empty draft") << in << "send:off stop:- add:on models:on effort:on full:on";
        in.draftEmpty = in.draftBlank = false;
        QTest::newRow("open, text") << in << "send:on stop:- add:on models:on effort:on full:on";
        in = openThread();
        // draftBlank stays true, so the draft has characters but nothing worth sending: the button
        // remains, disabled.
        in.draftEmpty = false; // a single space
        QTest::newRow("open, blank text") << in << "send:off stop:- add:on models:on effort:on full:on";
        in = openThread();
        // An image is enough to send; the draft is still empty here.
        in.attachments = true;
        QTest::newRow("open, image only") << in << "send:on stop:- add:on models:on effort:on full:on";

        in = openThread();
        // While a turn runs, an empty draft hides send and leaves only stop.
        in.idle = false;
        in.active = true;
        in.canStop = true;
        QTest::newRow("running, empty") << in << "send:- stop:on add:on models:on effort:on full:off";
        // Any character brings send back, even a space: whether it is shown follows draftEmpty,
        // whether it is enabled follows draftBlank.
        in.draftEmpty = false;
        QTest::newRow("running, blank text") << in << "send:off stop:on add:on models:on effort:on full:off";
        in.draftBlank = false;
        QTest::newRow("running, text") << in << "send:on stop:on add:on models:on effort:on full:off";
        // canStop and the typed text carry over from the rows above, yet stop and send are both
        // off. Being busy disables the controls in place and hides none of them.
        in.busy = true;
        in.canSend = false;
        QTest::newRow("running, busy") << in << "send:off stop:off add:off models:off effort:off full:off";
        in = openThread();
        // The draft is empty as in "running, empty", but the image keeps send visible and enabled
        // beside stop.
        in.active = true;
        in.idle = false;
        in.canStop = true;
        in.attachments = true;
        QTest::newRow("running, image") << in << "send:on stop:on add:on models:on effort:on full:off";

        in = openThread();
        // During the first turn the model and effort menus lock, while full access can still be
        // asked for.
        in.firstTurn = true;
        QTest::newRow("first turn") << in << "send:off stop:- add:on models:off effort:off full:on";
        in = openThread();
        // Only the model menu depends on the list having entries; effort stays enabled.
        in.modelsEmpty = true;
        QTest::newRow("no models") << in << "send:off stop:- add:on models:off effort:on full:on";
        in = openThread();
        // active is not set, so canStop alone makes stop appear. It is disabled because the
        // computer cannot be written to, and the empty draft hides send just as in a running turn.
        in.writable = false;
        in.canSend = false;
        in.canStop = true;
        QTest::newRow("view only, stoppable")
            << in << "send:- stop:off add:off models:off effort:off full:off";
        in = openThread();
        // Once granted, the entry that offers full access disappears instead of being greyed out.
        in.fullAccess = true;
        QTest::newRow("full access") << in << "send:off stop:- add:on models:on effort:on full:-";

        in = openThread();
        // A Claude thread has no model, effort or full access entries at all, and its image button
        // is shown but disabled.
        in.claude = true;
        QTest::newRow("claude") << in << "send:off stop:- add:off models:- effort:- full:-";

        // Starts from a default Inputs, not openThread(), so snapshotOpen and idle are left unset
        // as there is no thread yet.
        Inputs creating;
        creating.creating = true;
        creating.writable = true;
        creating.metadataReady = true;
        creating.fullAccess = true; // a new Codex thread starts with full access
        creating.modelsEmpty = false;
        creating.canSend = true;
        creating.draftEmpty = creating.draftBlank = false;
        QTest::newRow("creating codex") << creating << "send:on stop:- add:on models:on effort:on full:-";
        // The typed text from the previous row is still there, so it is canSend, not the draft,
        // that turns send off.
        creating.claude = true;
        creating.fullAccess = false;
        creating.canSend = false; // no folder chosen yet
        QTest::newRow("creating claude, no folder")
            << creating << "send:off stop:- add:off models:- effort:- full:-";
    }
    void enabling()
    {
        QFETCH(Inputs, in);
        QFETCH(QString, expected);
        const Controls c = controls(in);
        // Hidden wins over enabled: a control that is not shown reads "-" whatever its enabled
        // flag says, so the tables do not check that flag.
        const auto state = [](bool shown, bool enabled) {
            return QString(shown ? (enabled ? "on" : "off") : "-");
        };
        // The image button has no shown flag, hence the fixed true. The model and effort menus
        // share one, so they appear and vanish together but are enabled separately.
        const QString actual = QStringList{"send:" + state(c.send, c.sendEnabled),
                                           "stop:" + state(c.stop, c.stopEnabled),
                                           "add:" + state(true, c.addImageEnabled),
                                           "models:" + state(c.modelMenus, c.modelMenuEnabled),
                                           "effort:" + state(c.modelMenus, c.effortMenuEnabled),
                                           "full:" + state(c.fullAccessEntry, c.fullAccessEntryEnabled)}
                                   .join(' ');
        QCOMPARE(actual, expected);
        // The editor, the strip and the busy face follow `busy` alone; the dimmed face `canSend`.
        QCOMPARE(c.editorEditable, !in.busy);
        QCOMPARE(c.stripEnabled, !in.busy);
        QCOMPARE(c.sendSpinning, in.busy);
        QCOMPARE(c.sendProminent, in.canSend);
    }

    void projectRow_data()
    {
        QTest::addColumn<bool>("creating");
        QTest::addColumn<bool>("claude");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("expected");
        // Metadata is ready in this row, so what hides the project row is that nothing is being
        // created.
        QTest::newRow("open thread") << false << false << true << false << "row:- folder:- progress:-";
        QTest::newRow("codex, loading") << true << false << false << false << "row:off folder:- progress:on";
        QTest::newRow("codex, ready") << true << false << true << false << "row:on folder:- progress:-";
        QTest::newRow("claude, ready") << true << true << true << false << "row:on folder:on progress:-";
        // Busy disables the row and the folder button but keeps them in place, and does not bring
        // the progress indicator back.
        QTest::newRow("claude, busy") << true << true << true << true << "row:off folder:off progress:-";
    }
    void projectRow()
    {
        QFETCH(bool, creating);
        QFETCH(bool, claude);
        QFETCH(bool, ready);
        QFETCH(bool, busy);
        QFETCH(QString, expected);
        // Only these four fields vary; everything else stays at its default, so the expected
        // states must not need writable or canSend to be set.
        Inputs in;
        in.creating = creating;
        in.claude = claude;
        in.metadataReady = ready;
        in.busy = busy;
        const Controls c = controls(in);
        const auto state = [](bool shown, bool enabled) {
            return QString(shown ? (enabled ? "on" : "off") : "-");
        };
        // The progress indicator has no enabled state, so true is passed and it reads "on"
        // whenever it is shown.
        QCOMPARE(QStringList({"row:" + state(c.projectRow, c.projectPickerEnabled),
                              "folder:" + state(c.folderButton, c.folderButtonEnabled),
                              "progress:" + state(c.metadataProgress, true)})
                     .join(' '),
                 expected);
    }

    void placeholderText_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("claude");
        QTest::addColumn<QString>("text");
        // A running thread gets the same text for both providers; the provider's name appears only
        // in the idle and new cases.
        QTest::newRow("running codex") << true << true << false << "追加指令，调整当前任务…";
        QTest::newRow("running claude") << true << true << true << "追加指令，调整当前任务…";
        QTest::newRow("idle claude") << true << false << true << "与 Claude 协作";
        QTest::newRow("new codex") << false << false << false << "与 Codex 协作";
    }
    void placeholderText()
    {
        QFETCH(bool, open);
        QFETCH(bool, active);
        QFETCH(bool, claude);
        QFETCH(QString, text);
        Inputs in;
        in.snapshotOpen = open;
        in.active = active;
        in.claude = claude;
        QCOMPARE(placeholder(in), text);
    }

    void height_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("spacing");
        QTest::addColumn<int>("height");
        // (16 + 6 + 5) × lines + 18, between 52 and 174.
        QTest::newRow("empty") << "" << 16.0 << 6.0 << 52;
        // Sizes are written as 16.0, not 16, because a value streamed into a row must have exactly
        // its column's type. One line gives 27 + 18 = 45, raised to 52.
        QTest::newRow("1 line") << "你好" << 16.0 << 6.0 << 52;
        QTest::newRow("3 lines") << "一\n二\n三" << 16.0 << 6.0 << 99;
        // Nineteen lines with a newline and a last one without make 20: 27 × 20 + 18 = 558, cut to
        // 174.
        QTest::newRow("20 lines") << QString("行\n").repeated(19) + "行" << 16.0 << 6.0 << 174;
        // The empty line after the newline counts, so this is two lines: 54 + 18 = 72.
        QTest::newRow("trailing newline") << "一\n" << 16.0 << 6.0 << 72;
        // The 5 and the 18 do not scale with the type: (24 + 12 + 5) × 2 + 18 = 100.
        QTest::newRow("large type, 2 lines") << "一\n二" << 24.0 << 12.0 << 100;
        // Lands exactly on the lower limit without being raised: (12 + 0 + 5) × 2 + 18 = 52.
        QTest::newRow("small type, 2 lines") << "一\n二" << 12.0 << 0.0 << 52;
    }
    void height()
    {
        QFETCH(QString, draft);
        QFETCH(qreal, size);
        QFETCH(qreal, spacing);
        QFETCH(int, height);
        QCOMPARE(editorHeight(draft, size, spacing), height);
    }

    void effortsAndModels()
    {
        QCOMPARE(effortLabel("low"), QString("低"));
        QCOMPARE(effortLabel("medium"), QString("中"));
        QCOMPARE(effortLabel("high"), QString("高"));
        QCOMPARE(effortLabel("xhigh"), QString("更高"));
        QCOMPARE(effortLabel("max"), QString("最高"));
        QCOMPARE(effortLabel("ultra"), QString("超高"));
        QCOMPARE(effortLabel("turbo"), QString("turbo")); // unknown values as they are
        QCOMPARE(effortLabel(""), QString(""));

        // Deliberately uneven data: a repeated id, an effort that is a number, and an entry with
        // neither id nor efforts.
        const QList<QJsonObject> models{
            {{"id", "gpt-5"}, {"name", "GPT-5"}, {"efforts", QJsonArray{"low", "high", "turbo"}}},
            {{"id", "mixed"}, {"name", "混合"}, {"efforts", QJsonArray{"low", 3}}},
            {{"id", "gpt-5"}, {"name", "重复的 GPT-5"}, {"efforts", QJsonArray{"max"}}},
            {{"name", "无编号"}}};
        QCOMPARE(modelLabel(models, "gpt-5"), QString("GPT-5")); // the first match
        QCOMPARE(modelLabel(models, "other"), QString("选择模型"));
        QCOMPARE(modelLabel(models, ""), QString("无编号")); // a missing id reads as ""
        QCOMPARE(modelLabel(QList<QJsonObject>{{{"id", "gpt-5-codex"}}}, "gpt-5-codex"),
                 QString("gpt-5-codex"));
        // The values come back raw and in order, "turbo" included; effortLabel() is a separate
        // step. The later duplicate's "max" is not merged in.
        QCOMPARE(efforts(models, "gpt-5"), QStringList({"low", "high", "turbo"}));
        // One entry of another type discards the whole list, so "low" is not kept either.
        QCOMPARE(efforts(models, "mixed"), QStringList()); // not a list of texts
        QCOMPARE(efforts(models, "other"), QStringList());
    }

    // A model or project without a name is shown by its id, never as a blank item.
    void rowNames_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << QJsonObject{{"id", "p1"}, {"name", "官网"}} << QString("官网");
        QTest::newRow("no name") << QJsonObject{{"id", "gpt-5-codex"}} << QString("gpt-5-codex");
        QTest::newRow("empty name") << QJsonObject{{"id", "p2"}, {"name", ""}} << QString("p2");
        // A name counts only if it is non-empty text; the number 7 is not converted to "7".
        QTest::newRow("name not text") << QJsonObject{{"id", "p3"}, {"name", 7}} << QString("p3");
    }
    void rowNames()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, shown);
        QCOMPARE(rowName(row), shown);
    }
};

// Creates no application object, which is enough while the tested rules need neither widgets nor
// an event loop.
QTEST_APPLESS_MAIN(TestComposerRules)
#include "tst_composerrules.moc"
