/*
 * Builds the widget for one transcript row and, when the row's content later changes, tries to put
 * that content into the widget already there. create() chooses by the row's kind and connects
 * buttons and messages to the callbacks in the actions, with their context as receiver. update()
 * handles label rows and blocks of one message; a false result tells the caller to call create()
 * again. Both word label rows through the same helper, so a delivery status reads alike whether
 * made or updated. What must outlast a widget, such as whether the terminal is open, is kept in
 * the row's state.
 */
#include "conversation/transcript/views/TranscriptRowFactory.h"

#include "conversation/markdown/views/CodeBlock.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/ToolOutput.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "ui/Disclosure.h"
#include "ui/Fonts.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString terminalExpandedKey = QStringLiteral("expanded");

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    // Plain text keeps markup in a row literal: with QLabel's default detection, "<b>x</b>" would
    // show as a bold x.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    label->setText(text);
    return label;
}

// What a label row of this kind shows for the row's text.
QString labelText(const TranscriptRows::Row &row)
{
    return row.kind == TranscriptRows::Kind::Delivery ? TranscriptRowFactory::deliveryLabel(row.text)
                                                      : row.text;
}

} // namespace

// The store and typography are held as plain pointers and handed on to the views, so both must
// outlive the factory.
TranscriptRowFactory::TranscriptRowFactory(Store *store, TypographyPreferences *typography,
                                           TranscriptRowActions actions)
    : m_store(store), m_typography(typography), m_actions(std::move(actions))
{
}

// The match is exact and case-sensitive: "held" finds its label, while "Held", an empty string or
// a status not in the table gets the fallback text.
QString TranscriptRowFactory::deliveryLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("submitted"), Store::submittedText},
        {QStringLiteral("held"), Store::awaitingApprovalText},
        {QStringLiteral("denied"), QStringLiteral("桌面已拒绝")},
        {QStringLiteral("expired"), QStringLiteral("消息已过期")},
        {QStringLiteral("recorded"), QStringLiteral("消息已进入原会话")},
        {QStringLiteral("delivered"), QStringLiteral("已送达桌面")},
        {QStringLiteral("uncertain"), QStringLiteral("提交未确认，请核对原会话")},
    };
    return labels.value(status, QStringLiteral("消息状态待确认"));
}

QWidget *TranscriptRowFactory::create(const TranscriptRows::Row &row) const
{
    using Kind = TranscriptRows::Kind;
    const TranscriptRowActions &actions = m_actions;
    switch (row.kind) {
    case Kind::Bottom:
        return nullptr;
    case Kind::Older: {
        // For this kind the text is only a flag: non-empty means a load is running, and the button
        // is then disabled so that a second click cannot start another.
        const bool loading = !row.text.isEmpty();
        auto *button =
            new QPushButton(loading ? QStringLiteral("正在加载…") : QStringLiteral("加载更早消息"));
        button->setEnabled(!loading);
        // Inside a QDialog a push button is auto-default, and Enter could press it from elsewhere
        // in the dialog.
        button->setAutoDefault(false);
        // The connection holds its own copy of the callback, so the button does not need the
        // factory; it ends when the context is destroyed.
        QObject::connect(button, &QPushButton::clicked, actions.context, actions.loadOlder);
        return button;
    }
    case Kind::Newer: {
        auto *button = new QPushButton(QStringLiteral("正在浏览较早消息 · 返回最新"));
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, actions.context, actions.returnToLatest);
        return button;
    }
    case Kind::Block: {
        // Tested before the count, so a tools block of a single item is also a summary, not a
        // message.
        if (row.block.isTools())
            return new ToolSummary(row.block.items, row.state);
        // A lone message is the row's widget itself, without a column around it, because update()
        // casts that widget to MessageView.
        if (row.block.items.size() == 1) {
            auto *message = new MessageView(m_store, m_typography, row.block.items.first(), row.state);
            QObject::connect(message, &MessageView::previewRequested, actions.context, actions.preview);
            QObject::connect(message, &MessageView::questionSubmitting, actions.context, actions.answering);
            return message;
        }
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(TranscriptRows::spacing);
        for (const ChatItem &item : row.block.items) {
            auto *message = new MessageView(m_store, m_typography, item, row.state, column);
            QObject::connect(message, &MessageView::previewRequested, actions.context, actions.preview);
            QObject::connect(message, &MessageView::questionSubmitting, actions.context, actions.answering);
            layout->addWidget(message);
        }
        return column;
    }
    case Kind::Terminal: {
        auto *disclosure = new Disclosure(QStringLiteral("Claude 终端"));
        disclosure->titleLabel()->setFont(Fonts::font(Fonts::Caption));
        Theme::setForeground(disclosure->titleLabel(), Theme::Role::Secondary);
        const QString text = row.text;
        // The handler below captures copies of the state handle, text and typography pointer, so
        // it refers to neither the row nor the factory after create() returns.
        const auto state = row.state;
        TypographyPreferences *typography = m_typography;
        QObject::connect(disclosure, &Disclosure::expandedChanged, disclosure,
                         [disclosure, text, state, typography](bool expanded) {
                             state->insert(terminalExpandedKey, expanded);
                             // The code block is made on the first opening only; closing and
                             // reopening finds the content set and reuses it.
                             if (expanded && !disclosure->content())
                                 disclosure->setContent(
                                     new CodeBlock(CodeBlock::Shortened{text, ToolOutput::displayed(text)},
                                                   QStringLiteral("终端"), typography));
                             disclosure->updateGeometry();
                         });
        // Must follow the connect, since the handler is what fills the content. A row never opened
        // has no stored value, which reads as false and leaves it closed.
        if (state->value(terminalExpandedKey).toBool())
            disclosure->setExpanded(true);
        return disclosure;
    }
    case Kind::Hint: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Callout));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Error: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Body));
        Theme::setForeground(label, Theme::Role::Destructive);
        return label;
    }
    case Kind::HistoryError: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Body));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Delivery: {
        QLabel *label = plainLabel(labelText(row), Fonts::font(Fonts::Caption));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Working: {
        auto *working = new QWidget;
        auto *layout = new QHBoxLayout(working);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // This stretch and the equal one at the end centre the spinner and its text.
        layout->addStretch(1);
        layout->addWidget(new Spinner(12, working));
        QLabel *label = plainLabel(QStringLiteral("正在处理…"), Fonts::sized(12), working);
        // Undoes the wrapping set by plainLabel, so the short text stays on one line between the
        // stretches.
        label->setWordWrap(false);
        Theme::setForeground(label, Theme::Role::Secondary);
        layout->addWidget(label);
        layout->addStretch(1);
        return working;
    }
    }
    return nullptr;
}

bool TranscriptRowFactory::update(QWidget *widget, const TranscriptRows::Row &row)
{
    using Kind = TranscriptRows::Kind;
    switch (row.kind) {
    case Kind::Hint:
    case Kind::Error:
    case Kind::HistoryError:
    case Kind::Delivery:
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Only the words change: font and colour depend on the kind, which is the same for
            // both revisions.
            label->setText(labelText(row));
            return true;
        }
        return false;
    case Kind::Block:
        // A message row: its item changes in place when only what it can take changed.
        if (row.block.items.size() == 1 && !row.block.isTools())
            if (auto *message = qobject_cast<MessageView *>(widget))
                return message->takeItem(row.block.items.first());
        // Reached by tool summaries, blocks of several or no messages, and a widget that is not a
        // MessageView.
        return false;
    default:
        // A terminal row ends here too: its handler holds the old text, so new output needs a new
        // widget, which reopens from the state.
        return false;
    }
}
