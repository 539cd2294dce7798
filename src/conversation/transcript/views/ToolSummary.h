#pragma once
// One collapsible row standing for a run of consecutive tool items, headed by a count of
// commands, file changes and other records ("运行了 3 个命令 · 1 次文件变更 · 2 项执行记录").
// Expanded, each item shows its title and its output (or, for a history placeholder, a note).
// The entries are built only when first expanded; the expansion is kept in the row's state.

#include "model/ChatItem.h"

#include <QVariantHash>
#include <QWidget>
#include <memory>

class Disclosure;

class ToolSummary : public QWidget
{
    Q_OBJECT

public:
    explicit ToolSummary(const QList<ChatItem> &items, std::shared_ptr<QVariantHash> state = {},
                         QWidget *parent = nullptr);

    static QString summary(const QList<ChatItem> &items);
    // A history item the computer sent without details: its text is its type in brackets.
    static bool isPlaceholder(const ChatItem &item);

    Disclosure *disclosure() const { return m_disclosure; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

    // Entries built so far (a long run opens in batches of entryBatch).
    qsizetype entryCount() const;
    static constexpr qsizetype entryBatch = 100;

private:
    QWidget *buildEntries();
    void addEntries(QWidget *content, qsizetype from);

    QList<ChatItem> m_items;
    std::shared_ptr<QVariantHash> m_state;
    Disclosure *m_disclosure;
};
