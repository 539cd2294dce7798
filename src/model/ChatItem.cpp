/*
 * Builds typed transcript records from JSON objects and groups them for display. An item's type
 * word is mapped to a kind first, and that kind then decides whether the text is searched for a
 * delivery envelope, whether the item can count as a tool step and which caption it gets. Grouping
 * relies on the same tool test, so a step that carries images or questions breaks a run of tools.
 */
#include "model/ChatItem.h"

#include "model/Json.h"

#include <QHash>
#include <QRegularExpression>

ChatQuestion::ChatQuestion(const QJsonObject &object)
    : id(json::string(object, QStringLiteral("id"))), title(json::string(object, QStringLiteral("title"))),
      answer(json::string(object, QStringLiteral("answer"))),
      options(json::strings(object, QStringLiteral("options"))),
      answered(json::flag(object, QStringLiteral("answered")))
{
}

std::optional<DeliveredMessage> DeliveredMessage::parse(const QString &text)
{
    // \s and trimming follow Unicode white space, like the agents that write these envelopes.
    static const QRegularExpression scheduled(
        QStringLiteral("\\A<heartbeat>\\s*<automation_id>[^<]{1,200}</automation_id>\\s*"
                       "<current_time_iso>[^<]{1,80}</current_time_iso>\\s*"
                       "<instructions>([\\s\\S]*)</instructions>\\s*</heartbeat>\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The greedy body group runs to the last closing tag that still lets the end match, so a body
    // that itself contains "</input>" is kept whole.
    static const QRegularExpression otherTask(
        QStringLiteral("\\A<codex_delegation>\\s*<source_thread_id>[A-Fa-f0-9-]{36}</source_thread_id>\\s*"
                       "<input>([\\s\\S]*)</input>\\s*</codex_delegation>\\z"),
        QRegularExpression::UseUnicodePropertiesOption);

    const QString trimmed = text.trimmed();
    const std::pair<const QRegularExpression *, Kind> envelopes[] = {
        {&scheduled, Kind::Scheduled},
        {&otherTask, Kind::OtherTask},
    };
    for (const auto &[expression, kind] : envelopes) {
        const QRegularExpressionMatch match = expression->match(trimmed);
        if (!match.hasMatch() || match.capturedStart(1) < 0)
            continue;
        const QString body = match.captured(1).trimmed();
        // A blank body falls through to the remaining expressions, which need a different opening
        // tag, so the result is nothing and the text stays an ordinary message.
        if (!body.isEmpty())
            return DeliveredMessage{kind, body};
    }
    return std::nullopt;
}

ItemKind itemKindFromWire(const QString &type)
{
    static const QHash<QString, ItemKind> kinds{
        {QStringLiteral("userMessage"), ItemKind::UserMessage},
        {QStringLiteral("agentMessage"), ItemKind::AgentMessage},
        {QStringLiteral("commandExecution"), ItemKind::CommandExecution},
        {QStringLiteral("fileChange"), ItemKind::FileChange},
        {QStringLiteral("functionCallOutput"), ItemKind::FunctionCallOutput},
        {QStringLiteral("sleep"), ItemKind::Sleep},
        {QStringLiteral("reasoning"), ItemKind::Reasoning},
    };
    return kinds.value(type, ItemKind::Other);
}

// Members are initialised in declaration order, so `type` must stay declared before `kind`, which
// is computed from it.
ChatItem::ChatItem(const QJsonObject &object, QString clientId)
    : id(std::move(clientId)), type(json::string(object, QStringLiteral("type"))), kind(itemKindFromWire(type)),
      text(json::string(object, QStringLiteral("text"))),
      images(json::strings(object, QStringLiteral("images")))
{
    // A text read from UTF-8 keeps room for one unit per byte; Chinese needs a third of it.
    text.squeeze();
    // Only user messages are parsed: an agent that quotes an envelope keeps its text as written,
    // with `delivery` empty.
    if (kind == ItemKind::UserMessage)
        delivery = DeliveredMessage::parse(text);
    const QList<QJsonObject> rows = json::rows(object, QStringLiteral("questions"));
    questions.reserve(rows.size());
    for (const QJsonObject &row : rows)
        questions.append(ChatQuestion(row));
}

bool ChatItem::isTool() const
{
    // Unknown types pass this test too, so a step of kind Other joins a tool run.
    return kind != ItemKind::UserMessage && kind != ItemKind::AgentMessage && images.isEmpty() &&
           questions.isEmpty();
}

QString ChatItem::toolCaption(ItemKind kind)
{
    switch (kind) {
    case ItemKind::CommandExecution:
        return QStringLiteral("运行命令");
    case ItemKind::FileChange:
        return QStringLiteral("文件变更");
    case ItemKind::FunctionCallOutput:
        return QStringLiteral("工具结果");
    case ItemKind::Sleep:
        return QStringLiteral("等待");
    case ItemKind::Reasoning:
        return QStringLiteral("思考过程");
    case ItemKind::UserMessage:
    case ItemKind::AgentMessage:
    case ItemKind::Other:
        break;
    }
    // The null string is the signal `toolTitle` tests for with isNull() before it uses the general
    // title.
    return QString();
}

QString ChatItem::toolTitle() const
{
    const QString caption = toolCaption(kind);
    return caption.isNull() ? toolRecordTitle : caption;
}

QList<TranscriptBlock> TranscriptBlock::grouped(const QList<ChatItem> &items)
{
    QList<TranscriptBlock> blocks;
    for (const ChatItem &item : items) {
        // Only the last block can grow: tool, tool, user, tool gives three blocks of 2, 1 and 1
        // items. Testing a block's first item is enough, since only tools are ever appended to a
        // tool block.
        if (item.isTool() && !blocks.isEmpty() && blocks.last().isTools())
            blocks.last().items.append(item);
        else
            blocks.append(TranscriptBlock{{item}});
    }
    return blocks;
}
