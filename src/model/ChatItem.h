#pragma once
// Transcript records of a conversation: one item per user message, agent message or tool
// step, the questions an item asks, the envelopes of messages that a scheduled task or another
// thread put in, and the grouping of consecutive tool items into one display block.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct ChatQuestion
{
    QString id;
    QString title;
    QString answer;
    QStringList options;
    bool answered = false;

    explicit ChatQuestion(const QJsonObject &object = {});

    bool operator==(const ChatQuestion &) const = default;
};

// A user message that did not come from the user's typing, recognised by its envelope.
struct DeliveredMessage
{
    enum class Kind { Scheduled, OtherTask };

    Kind kind = Kind::Scheduled;
    QString body;

    // The envelope's trimmed body, or nothing when the text is no recognised envelope or its
    // body is blank. The envelope must cover the whole trimmed text.
    static std::optional<DeliveredMessage> parse(const QString &text);

    bool operator==(const DeliveredMessage &) const = default;
};

inline size_t qHash(DeliveredMessage::Kind kind, size_t seed = 0) noexcept
{
    return ::qHash(int(kind), seed);
}

// What an item is, read once from its "type" at the model edge. A tool step of a type the
// client has no caption for is Other; its `type` keeps the service's word.
enum class ItemKind {
    UserMessage,
    AgentMessage,
    CommandExecution,
    FileChange,
    FunctionCallOutput,
    Sleep,
    Reasoning,
    Other,
};

ItemKind itemKindFromWire(const QString &type);

struct ChatItem
{
    // What a message of images alone is called where its text would stand.
    static inline const QString imageMessageTitle = QStringLiteral("图片消息");
    // What a tool step is called when nothing more particular is known of it.
    static inline const QString toolRecordTitle = QStringLiteral("执行记录");

    QString id;
    QString type; // the service's word, as received
    ItemKind kind = ItemKind::Other;
    QString text;
    std::optional<DeliveredMessage> delivery;
    QStringList images;
    QList<ChatQuestion> questions;

    ChatItem() = default;
    ChatItem(const QJsonObject &object, QString clientId);

    // Neither a user nor an agent message, and carrying no images and no questions.
    bool isTool() const;
    // The Chinese caption of a tool item's type; "执行记录" for a type without one.
    QString toolTitle() const;
    // The caption of a tool step of `kind`, or a null string for messages and Other.
    static QString toolCaption(ItemKind kind);

    bool operator==(const ChatItem &) const = default;
};

struct TranscriptBlock
{
    QList<ChatItem> items; // never empty

    QString id() const { return items.isEmpty() ? QString() : items.first().id; }
    bool isTools() const { return !items.isEmpty() && items.first().isTool(); }

    // Runs of consecutive tool items form one block; every other item stands alone.
    static QList<TranscriptBlock> grouped(const QList<ChatItem> &items);

    bool operator==(const TranscriptBlock &) const = default;
};
