#pragma once
// What the composer panel shows and allows, as plain functions of the store's state: which
// controls are present and enabled, the editor's placeholder and height, the effort labels
// and the model menu's contents. The panel reads them on every change; they have no effects.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class Store;

namespace composerrules {

// The inputs of the enabling rules, read from the store at one moment.
struct Inputs
{
    bool creating = false;
    bool claude = false; // the selected agent is Claude (else Codex)
    bool busy = false;
    bool writable = false;
    bool canSend = false;
    bool metadataReady = false;
    bool snapshotOpen = false;
    bool active = false;    // the open thread's "status" is "active"
    bool idle = false;      // the open thread's "status" is "idle"
    bool firstTurn = false; // the open thread's "firstTurn" is true
    bool canStop = false;   // the open thread's running turn can be interrupted
    bool draftEmpty = true; // no character at all
    bool draftBlank = true; // nothing but white space and newlines
    bool attachments = false;
    bool modelsEmpty = true;
    bool fullAccess = false; // the thread runs with full access (the permission badge's state)

    static Inputs from(const Store &store);
};

struct Controls
{
    bool projectRow = false;
    bool projectPickerEnabled = false;
    bool folderButton = false; // "选择文件夹…"
    bool folderButtonEnabled = false;
    bool metadataProgress = false;
    bool strip = false;
    bool stripEnabled = false;
    bool editorEditable = false;
    bool addImageEnabled = false;
    bool fullAccessEntry = false; // "启用完全访问…" in the permission menu
    bool fullAccessEntryEnabled = false;
    bool modelMenus = false; // the model and effort menus (Codex only)
    bool modelMenuEnabled = false;
    bool effortMenuEnabled = false;
    bool stop = false;
    bool stopEnabled = false;
    bool send = false;
    bool sendEnabled = false;
    bool sendProminent = false; // full opacity when the store could send now
    bool sendSpinning = false;  // a send or another store operation runs
};

Controls controls(const Inputs &inputs);

// "追加指令，调整当前任务…" on a running thread, else the agent's invitation.
QString placeholder(const Inputs &inputs);

// The editor's height in points for `draft`: one line per "\n"-separated piece, clamped.
int editorHeight(const QString &draft, qreal inputSize, qreal lineSpacing);
inline constexpr int editorMinimumHeight = 52;
inline constexpr int editorMaximumHeight = 174;

// The label of an effort value ("low" → "低", …); any other value as it is.
QString effortLabel(const QString &value);

// A model's or project's name as the menus show it: its "name", or its "id" when the name is
// missing or empty, so no item is ever blank.
QString rowName(const QJsonObject &row);
// The name (rowName) of the first model row whose "id" is `modelID`, else "选择模型".
QString modelLabel(const QList<QJsonObject> &models, const QString &modelID);
// The "efforts" of that row when it is a list of texts, else none.
QStringList efforts(const QList<QJsonObject> &models, const QString &modelID);

// Whether the thread runs with full access: what the badge shows as "完全访问".
bool fullAccess(const Store &store);

} // namespace composerrules
