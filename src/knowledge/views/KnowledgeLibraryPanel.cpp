/*
 * Shows the library as a list beside one editor, both driven by the store. A click hands the row's
 * record to the store, and the panel follows the store's editing signal to mark the row and to
 * keep, replace or remove the editor. A change of the items rebuilds the rows, after which the
 * open mark and the busy state are applied again, since new rows start unmarked and enabled. Only
 * the open editor and its key are remembered here, so that the same record arriving again can be
 * told from a different one.
 */
#include "knowledge/views/KnowledgeLibraryPanel.h"

#include "knowledge/KnowledgeRecords.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeEditor.h"
#include "model/Json.h"
#include "ui/ContentPlaceholder.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Widths of the list pane in layout points.
constexpr int listMinimum = 230;
constexpr int listIdeal = 280;
constexpr int listMaximum = 350;

// A flat button whose label is the item's title over its kind, revision and scope.
QPushButton *itemButton(const QJsonObject &item, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("knowledge.item"));
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    const QString title = json::string(item, QStringLiteral("title"));
    const QString subtitle = knowledge::itemSubtitle(item);
    // The button has no text of its own, only child labels, so the name for accessibility tools is
    // set by hand. It is made from the title and subtitle before they are clamped for display.
    button->setAccessibleName(Labels::accessible(title + QLatin1Char(' ') + subtitle));
    auto *lines = new QVBoxLayout(button);
    lines->setContentsMargins(6, 4, 6, 4);
    lines->setSpacing(5);
    // Titles and subtitles from the library: one line each, bounded before layout.
    auto *titleLabel = Labels::plain(Labels::clamped(title, 1, Labels::nameCharacters), button);
    titleLabel->setObjectName(QStringLiteral("knowledge.itemTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(Fonts::sized(13, QFont::Medium));
    auto *subtitleLabel = Labels::plain(Labels::clamped(subtitle, 1, Labels::nameCharacters), button);
    subtitleLabel->setObjectName(QStringLiteral("knowledge.itemSubtitle"));
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(subtitleLabel, Theme::Role::Secondary);
    for (QLabel *label : {titleLabel, subtitleLabel}) {
        // The labels lie over the button; letting mouse events through makes the whole area act as
        // the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setMinimumWidth(0);
        // Ignored together with a minimum width of 0 lets a long title be cut at the width of the
        // pane. Otherwise it could force the row wider than the list, which has no horizontal
        // scroll bar.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(label);
    }
    // A push button takes its size hint from its own text and icon and not from a layout inside
    // it, so the height of the two lines has to be given to it.
    button->setMinimumHeight(lines->sizeHint().height());
    return button;
}

// One item of the list; the item open in the editor is drawn on a tinted rounded field, in the
// palette's colours at paint time, so it follows a switch between light and dark.
class ItemRow : public QWidget
{
public:
    ItemRow(QString id, QWidget *parent) : QWidget(parent), m_id(std::move(id)) {}
    const QString &id() const { return m_id; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open)
    {
        // markOpenItem calls this on each row, so a row whose state stays the same returns without
        // a repaint.
        if (m_open == open)
            return;
        m_open = open;
        setProperty("open", open); // for accessibility tools and tests
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_open)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::accent(palette());
        fill.setAlphaF(0.14);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(-6, 0, 6, 0), 7, 7);
        painter.fillPath(shape, fill);
    }

private:
    QString m_id;
    bool m_open = false;
};

} // namespace

KnowledgeLibraryPanel::KnowledgeLibraryPanel(KnowledgeStore *library, QWidget *parent)
    : QWidget(parent), m_library(library), m_split(new QSplitter(Qt::Horizontal, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);
    // Neither pane can be dragged shut, so the list stays between its minimum and maximum width.
    m_split->setChildrenCollapsible(false);

    // The list pane.
    auto *left = new QWidget(m_split);
    left->setMinimumWidth(listMinimum);
    left->setMaximumWidth(listMaximum);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    m_newContext = new QPushButton(QStringLiteral("新建长期上下文"), left);
    m_newContext->setObjectName(QStringLiteral("knowledge.newContext"));
    m_newContext->setAutoDefault(false);
    auto *newRow = new QHBoxLayout;
    newRow->setContentsMargins(16, 16, 16, 16);
    newRow->addWidget(m_newContext);
    newRow->addStretch(1);
    leftColumn->addLayout(newRow);

    auto *scroll = new QScrollArea(left);
    scroll->setObjectName(QStringLiteral("knowledge.items"));
    scroll->setAccessibleName(QStringLiteral("资料列表"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(10, 0, 10, 0);
    m_rows->setSpacing(0);
    // The empty-state text sits in a box of its own, so that its margins go with it when hidden.
    m_emptyBox = new QWidget(left);
    auto *emptyLayout = new QVBoxLayout(m_emptyBox);
    emptyLayout->setContentsMargins(20, 20, 20, 20);
    m_empty = new QLabel(QStringLiteral("还没有资料。新建长期上下文，或从电脑扫描导入技能。"), m_emptyBox);
    m_empty->setObjectName(QStringLiteral("knowledge.empty"));
    m_empty->setFont(Fonts::font(Fonts::Callout));
    m_empty->setWordWrap(true);
    Theme::setForeground(m_empty, Theme::Role::Secondary);
    emptyLayout->addWidget(m_empty);
    scroll->setWidget(m_rowsHost);
    leftColumn->addWidget(m_emptyBox);
    leftColumn->addWidget(scroll, 1);

    // The editor pane.
    m_right = new QWidget(m_split);
    m_rightLayout = new QVBoxLayout(m_right);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new ContentPlaceholder(QStringLiteral("doc.text"), QStringLiteral("选择一份资料"),
                                           QStringLiteral("在这里预览、编辑与发布版本"), m_right);
    m_placeholder->setObjectName(QStringLiteral("knowledge.placeholder"));
    m_rightLayout->addWidget(m_placeholder);

    m_split->addWidget(left);
    m_split->addWidget(m_right);
    // Index 0 is the list and 1 the editor. With factors 0 and 1, width gained when the sheet is
    // laid out or resized goes to the editor.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    // The splitter treats these as shares of its real width: 280 to 720 at a width of 1000, scaled
    // and held to the panes' limits otherwise.
    m_split->setSizes({listIdeal, 1000 - listIdeal});

    // The icon set is drawn in black: tint the plus to the palette, again after every switch.
    const auto tint = [this] {
        constexpr int plusSize = 12;
        m_newContext->setIcon(Icons::pixmap(QStringLiteral("plus"), QSize(plusSize, plusSize),
                                            Theme::primary(QApplication::palette()), devicePixelRatioF()));
    };
    // The signal reports only later switches, so the first icon is drawn by a direct call.
    tint();
    // Passing the panel as context ends the connection when the panel is destroyed, so the
    // notifier cannot call into a dead panel.
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, tint);
    connect(m_newContext, &QPushButton::clicked, this, [this] {
        m_library->setEditing(knowledge::newContextItem());
        // The version list is emptied with the change of record, so that versions loaded for
        // another item are not left beside this one.
        m_library->setVersions({});
    });
    connect(m_library, &KnowledgeStore::itemsChanged, this, &KnowledgeLibraryPanel::showItems);
    connect(m_library, &KnowledgeStore::editingChanged, this, &KnowledgeLibraryPanel::showEditing);
    connect(m_library, &KnowledgeStore::busyChanged, this, &KnowledgeLibraryPanel::updateBusy);
    showItems();
    showEditing();
}

// Null while the placeholder is shown. The editor may be replaced on the next change of the
// record, so callers should not keep the pointer.
KnowledgeEditor *KnowledgeLibraryPanel::editor() const
{
    return m_editor;
}

void KnowledgeLibraryPanel::showItems()
{
    // Rows are rebuilt whole: the list keeps no selection of its own.
    while (QLayoutItem *entry = m_rows->takeAt(0)) {
        // A removed row is hidden at once but destroyed only from the event loop, so a rebuild set
        // off by one of its buttons does not delete that button during its own click.
        if (QWidget *row = entry->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete entry;
    }
    // Emptied along with the rows, because updateBusy goes through this list and must meet only
    // living buttons.
    m_historyButtons.clear();
    const QList<QJsonObject> items = m_library->items();
    for (const QJsonObject &item : items) {
        auto *row = new ItemRow(json::string(item, QStringLiteral("id")), m_rowsHost);
        row->setObjectName(QStringLiteral("knowledge.row"));
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 7, 0, 7);
        column->setSpacing(5);
        QPushButton *open = itemButton(item, row);
        column->addWidget(open);
        auto *history = new QPushButton(QStringLiteral("历史版本"), row);
        history->setObjectName(QStringLiteral("knowledge.history"));
        history->setFlat(true);
        history->setAutoDefault(false);
        history->setFont(Fonts::font(Fonts::Caption));
        Theme::setForeground(history, Theme::Role::Secondary);
        auto *historyRow = new QHBoxLayout;
        historyRow->setContentsMargins(0, 0, 0, 0);
        historyRow->addWidget(history);
        historyRow->addStretch(1);
        column->addLayout(historyRow);
        m_rows->addWidget(row);
        m_historyButtons.append(history);
        // Opening works while the store is busy; loading the history is an operation.
        connect(open, &QPushButton::clicked, this, [this, item] {
            // The lambda holds its own copy of the record, as it was when the rows were last
            // built.
            m_library->setEditing(item);
            m_library->setVersions({});
        });
        connect(history, &QPushButton::clicked, this, [this, item] { m_library->history(item); });
    }
    m_rows->addStretch(1);
    m_emptyBox->setVisible(items.isEmpty());
    // The rows must be in the layout by now, since markOpenItem finds them there.
    markOpenItem();
    updateBusy();
}

// Matches rows to the edited record by id. With rows a and b and b being edited, only b is marked.
// With no record, or one without an id such as an unpublished item, the empty string marks no row.
void KnowledgeLibraryPanel::markOpenItem()
{
    const std::optional<QJsonObject> &editing = m_library->editing();
    const QString open = editing ? json::string(*editing, QStringLiteral("id")) : QString();
    // The closing stretch has no widget; the cast of its null pointer gives null and the entry is
    // skipped.
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto *row = dynamic_cast<ItemRow *>(m_rows->itemAt(i)->widget()))
            row->setOpen(!open.isEmpty() && row->id() == open);
}

void KnowledgeLibraryPanel::showEditing()
{
    // Done before the keys are compared, because the early return below would otherwise skip it.
    markOpenItem();
    const std::optional<QJsonObject> &editing = m_library->editing();
    // The same key keeps the editor and what was typed into it. A record whose revision went from
    // 3 to 4 has another key and goes on to the replacement.
    if (editing && m_editor && knowledge::editorKey(*editing) == m_editorKey)
        return;
    if (m_editor) {
        // Later, not at once: the change may come from a button of this editor.
        m_rightLayout->removeWidget(m_editor);
        // Out of the layout the editor is still a child of the pane and would stay visible over
        // its successor until it is deleted.
        m_editor->hide();
        m_editor->deleteLater();
        // The guarded pointer turns null only on actual deletion, so it is cleared by hand.
        // Otherwise editor() and the next showEditing would take the outgoing editor for the open
        // one.
        m_editor = nullptr;
        m_editorKey.clear();
    }
    if (!editing) {
        m_placeholder->show();
        return;
    }
    m_placeholder->hide();
    // Key and editor are set from the same record and must change together, or the next comparison
    // would keep the wrong editor.
    m_editorKey = knowledge::editorKey(*editing);
    m_editor = new KnowledgeEditor(m_library, *editing, m_right);
    m_rightLayout->addWidget(m_editor);
}

// Holds back new items and history loads while the store works; the rows' open buttons are left
// enabled. Called after each rebuild as well as on busyChanged.
void KnowledgeLibraryPanel::updateBusy()
{
    const bool idle = !m_library->busy();
    m_newContext->setEnabled(idle);
    for (QPushButton *history : std::as_const(m_historyButtons))
        history->setEnabled(idle);
}
