/*
 * Folds a run of items under one disclosure titled with counts by kind. Entry widgets are built on
 * the first expansion and then in batches, each "more" button carrying the index where the next
 * batch starts. The expansion flag is written to the state hash on each change and read back in
 * the constructor, so a new view given the same hash opens as the old one was left.
 */
#include "conversation/transcript/views/ToolSummary.h"

#include "conversation/transcript/views/ToolOutput.h"
#include "ui/Disclosure.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"
#include "ui/TintedCard.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString expandedKey = QStringLiteral("expanded");

// One item of the run on its faint rounded card.
class Entry : public QWidget
{
public:
    explicit Entry(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        tintedCard::paint(painter, QRectF(rect()), palette(), 0.035, 8);
    }
};

} // namespace

// Keeps its own list of the items, because entries are built from it long after construction.
// Without a state hash it makes a private one, and the expansion is then forgotten with the view.
ToolSummary::ToolSummary(const QList<ChatItem> &items, std::shared_ptr<QVariantHash> state, QWidget *parent)
    : QWidget(parent), m_items(items), m_state(state ? std::move(state) : std::make_shared<QVariantHash>()),
      m_disclosure(new Disclosure(summary(items), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_disclosure);
    m_disclosure->titleLabel()->setFont(Fonts::sized(12));
    Theme::setForeground(m_disclosure->titleLabel(), Theme::Role::Secondary);
    auto *symbol = new QLabel;
    symbol->setPixmap(Icons::pixmap(QStringLiteral("terminal"), QSize(12, 12), Theme::secondary(palette()),
                                    devicePixelRatioF()));
    m_disclosure->setHeaderAccessory(symbol);
    // Connected before the saved expansion is applied below, so that a change raised by restoring
    // it also reaches this handler.
    connect(m_disclosure, &Disclosure::expandedChanged, this, [this](bool expanded) {
        m_state->insert(expandedKey, expanded);
        // Existing content is reused, so collapsing and reopening keeps the batches already
        // loaded.
        if (expanded && !m_disclosure->content())
            m_disclosure->setContent(buildEntries());
        updateGeometry();
    });
    if (m_state->value(expandedKey).toBool())
        m_disclosure->setExpanded(true);
}

QString ToolSummary::summary(const QList<ChatItem> &items)
{
    qsizetype commands = 0;
    qsizetype changes = 0;
    for (const ChatItem &item : items) {
        if (item.kind == ItemKind::CommandExecution)
            ++commands;
        else if (item.kind == ItemKind::FileChange)
            ++changes;
    }
    // What is neither a command nor a file change counts as other, so the three numbers add up to
    // the list's size. Three commands, one change and two others give "运行了 3 个命令 · 1 次文件变更 · 2
    // 项执行记录"; a zero count is left out, and an empty list gives an empty title.
    const qsizetype others = items.size() - commands - changes;
    QStringList parts;
    if (commands > 0)
        parts << QStringLiteral("运行了 %1 个命令").arg(commands);
    if (changes > 0)
        parts << QStringLiteral("%1 次文件变更").arg(changes);
    if (others > 0)
        parts << QStringLiteral("%1 项执行记录").arg(others);
    return parts.join(QStringLiteral(" \u00B7 "));
}

// True when the text is nothing but the item's type in brackets: type "abc" with text "[abc]". The
// match is exact, so one extra character makes it ordinary output.
bool ToolSummary::isPlaceholder(const ChatItem &item)
{
    return item.text == QLatin1Char('[') + item.type + QLatin1Char(']');
}

bool ToolSummary::isExpanded() const
{
    return m_disclosure->isExpanded();
}

void ToolSummary::setExpanded(bool expanded)
{
    m_disclosure->setExpanded(expanded);
}

QWidget *ToolSummary::buildEntries()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8 - 6, 0, 0); // the disclosure already spaces its content by 6
    layout->setSpacing(10);
    addEntries(content, 0);
    return content;
}

// Appends the entries from index `from` on, up to one batch. If entryBatch were 50, 120 items
// would come as 0–49, 50–99 and 100–119, the last without a button.
void ToolSummary::addEntries(QWidget *content, qsizetype from)
{
    // The cast is unchecked: content must come from buildEntries, which gives it a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(content->layout());
    // A run of thousands of steps is opened in batches, so one click never builds thousands of
    // output views at once.
    const qsizetype end = qMin(m_items.size(), from + entryBatch);
    for (qsizetype i = from; i < end; ++i) {
        const ChatItem &item = m_items[i];
        auto *entry = new Entry(content);
        entry->setObjectName(QStringLiteral("toolEntry"));
        auto *column = new QVBoxLayout(entry);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        auto *title = new QLabel(entry);
        // Keeps angle brackets in a title literal; a label left to detect the format could read
        // them as markup.
        title->setTextFormat(Qt::PlainText);
        title->setText(item.toolTitle());
        title->setFont(Fonts::sized(12, QFont::Medium));
        Theme::setForeground(title, Theme::Role::Primary);
        column->addWidget(title);
        if (isPlaceholder(item)) {
            auto *note = new QLabel(entry);
            note->setTextFormat(Qt::PlainText);
            note->setWordWrap(true);
            note->setText(QStringLiteral("此条历史记录尚无详情；连接程序升级后重新打开会话即可加载。"));
            note->setFont(Fonts::font(Fonts::Caption));
            Theme::setForeground(note, Theme::Role::Secondary);
            column->addWidget(note);
        } else {
            auto *output = new ToolOutput(item.text, entry);
            // A stop for Tab: read by the title above it, then its text.
            output->setAccessibleName(Labels::accessible(item.toolTitle()));
            column->addWidget(output);
        }
        layout->addWidget(entry);
    }
    if (end < m_items.size()) {
        auto *more = new QPushButton(QStringLiteral("显示更多"), content);
        more->setObjectName(QStringLiteral("moreEntries"));
        more->setAutoDefault(false);
        // The button is still emitting its signal here, so it is hidden at once and deleted later
        // from the event loop. The captured `end` becomes the next batch's start, and the new
        // entries land where the button was.
        connect(more, &QPushButton::clicked, this, [this, content, more, end] {
            more->hide();
            more->deleteLater();
            addEntries(content, end);
            updateGeometry();
        });
        layout->addWidget(more, 0, Qt::AlignLeft);
    }
}

// Counts the entries built so far, not the items: zero before the first expansion, then growing
// with each batch. The object name leaves out the "more" button.
qsizetype ToolSummary::entryCount() const
{
    if (!m_disclosure->content())
        return 0;
    return m_disclosure->content()
        ->findChildren<QWidget *>(QStringLiteral("toolEntry"), Qt::FindDirectChildrenOnly)
        .size();
}
