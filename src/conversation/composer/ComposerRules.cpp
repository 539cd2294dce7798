/*
 * Works out what the composer shows and permits from the store's state. Inputs::from() copies the
 * store's answers into plain flags, and controls() and placeholder() decide from those flags
 * alone, so their rules can be followed without a store. The remaining functions turn a draft, a
 * model list or an effort value into a height, a label or a list of choices; fullAccess() reads
 * the store directly and its answer becomes one of the flags.
 */
#include "conversation/composer/ComposerRules.h"

#include "model/Json.h"
#include "store/Store.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace composerrules {

namespace {
// Points each line adds beyond the input size and the line spacing, and the frame around the
// text (the editor's 7-point insets and the card's breathing room).
constexpr qreal lineExtra = 5;
constexpr qreal frameExtra = 18;

bool isBlank(const QString &text)
{
    // An empty text counts as blank too, since all_of holds for no characters.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// The result points into `models`, so it must not be used once that list is gone or changed. With
// duplicate ids the first row wins.
const QJsonObject *modelRow(const QList<QJsonObject> &models, const QString &modelID)
{
    for (const QJsonObject &row : models)
        if (json::string(row, QStringLiteral("id")) == modelID)
            return &row;
    return nullptr;
}

} // namespace

Inputs Inputs::from(const Store &store)
{
    Inputs in;
    in.creating = store.creating();
    in.claude = store.provider() == Agent::Claude;
    in.busy = store.busy();
    in.writable = store.writable();
    in.canSend = store.canSend();
    in.metadataReady = store.metadataReady();
    // Without a snapshot the thread's flags keep their false defaults.
    if (const auto &snapshot = store.snapshot()) {
        in.snapshotOpen = true;
        const ThreadStatus status = snapshot->status();
        in.active = status == ThreadStatus::Active;
        in.idle = status == ThreadStatus::Idle;
        in.firstTurn = snapshot->firstTurn();
        in.canStop = snapshot->canStop();
    }
    const QString draft = store.draft();
    in.draftEmpty = draft.isEmpty();
    in.draftBlank = isBlank(draft);
    in.attachments = !store.attachments().isEmpty();
    in.modelsEmpty = store.models().isEmpty();
    in.fullAccess = composerrules::fullAccess(store);
    return in;
}

Controls controls(const Inputs &in)
{
    Controls c;
    c.projectRow = in.creating;
    c.projectPickerEnabled = in.metadataReady && !in.busy;
    c.folderButton = in.creating && in.claude;
    c.folderButtonEnabled = !in.busy;
    c.metadataProgress = in.creating && !in.metadataReady;
    c.strip = in.attachments;
    c.stripEnabled = !in.busy;
    c.editorEditable = !in.busy;
    c.addImageEnabled = in.canSend && !in.claude;
    c.fullAccessEntry = !in.claude && !in.creating && !in.fullAccess;
    c.fullAccessEntryEnabled = in.writable && in.snapshotOpen && in.idle;
    c.modelMenus = !in.claude;
    c.effortMenuEnabled = !in.busy && in.writable && !in.firstTurn;
    c.modelMenuEnabled = c.effortMenuEnabled && !in.modelsEmpty;
    c.stop = in.snapshotOpen && in.canStop;
    c.stopEnabled = in.writable && !in.busy;
    // Send gives way to stop only while the turn can be stopped and nothing is written or
    // attached. This tests draftEmpty, not draftBlank: with a single space typed the button shows,
    // but sendEnabled stays false.
    c.send = !(in.snapshotOpen && in.canStop && in.draftEmpty && !in.attachments);
    c.sendEnabled = in.canSend && (!in.draftBlank || in.attachments);
    c.sendProminent = in.canSend;
    c.sendSpinning = in.busy;
    return c;
}

QString placeholder(const Inputs &in)
{
    if (in.snapshotOpen && in.active)
        return QStringLiteral("追加指令，调整当前任务…");
    return in.claude ? QStringLiteral("与 Claude 协作") : QStringLiteral("与 Codex 协作");
}

int editorHeight(const QString &draft, qreal inputSize, qreal lineSpacing)
{
    // Wrapped lines are not counted. With size 14 and spacing 4 a line takes 23: one line gives
    // 41, raised to 52; three give 87; seven give 179, cut to 174.
    const qsizetype lines = draft.count(QLatin1Char('\n')) + 1;
    const qreal height = (inputSize + lineSpacing + lineExtra) * qreal(lines) + frameExtra;
    return int(std::lround(std::clamp<qreal>(height, editorMinimumHeight, editorMaximumHeight)));
}

QString effortLabel(const QString &value)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("low"), QStringLiteral("低")},   {QStringLiteral("medium"), QStringLiteral("中")},
        {QStringLiteral("high"), QStringLiteral("高")},  {QStringLiteral("xhigh"), QStringLiteral("更高")},
        {QStringLiteral("max"), QStringLiteral("最高")}, {QStringLiteral("ultra"), QStringLiteral("超高")}};
    return labels.value(value, value);
}

QString modelLabel(const QList<QJsonObject> &models, const QString &modelID)
{
    const QJsonObject *row = modelRow(models, modelID);
    return row ? json::string(*row, QStringLiteral("name")) : QStringLiteral("选择模型");
}

QStringList efforts(const QList<QJsonObject> &models, const QString &modelID)
{
    const QJsonObject *row = modelRow(models, modelID);
    if (!row)
        return {};
    const QJsonValue value = row->value(QStringLiteral("efforts"));
    if (!value.isArray())
        return {};
    QStringList values;
    // One entry that is no text discards the whole list, not just that entry.
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            return {};
        values << entry.toString();
    }
    return values;
}

bool fullAccess(const Store &store)
{
    // The order matters: a device in the view role and Claude both answer false before the
    // creating case is reached, so a new thread counts as full access for Codex alone.
    if (const auto record = store.device(); record && record->role == QLatin1String("view"))
        return false;
    if (store.provider() == Agent::Claude)
        return false;
    if (store.creating())
        return true;
    return store.snapshot() && json::string(store.snapshot()->raw, QStringLiteral("permissionType")) ==
                                   QLatin1String("dangerFullAccess");
}

} // namespace composerrules
