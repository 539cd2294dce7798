/*
 * Gives screen readers their interfaces for the transcript's widgets. Once install() has
 * registered it, factory() chooses an interface by the widget's own class, or by its parent for
 * the viewport, and returns null for the rest. Names, states and children are read from the
 * widgets at each query, so nothing here has to be refreshed when a row changes. The timeline's
 * markers have no widget: Timeline makes a Marker when one is first asked for, finds it again by
 * message id, and deletes it itself.
 */
#include "conversation/transcript/views/TranscriptAccessibility.h"

#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageImage.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/ChatItem.h"
#include "ui/AccessiblePart.h"
#include "ui/Disclosure.h"
#include "ui/Labels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QToolButton>

namespace {

// A message row is named by the start of its text: the whole text is read through the text view
// inside it, by line and by word.
constexpr qsizetype rowNameCharacters = 100;

QString markerPrefix()
{
    return QStringLiteral("跳转到：");
}

// The viewport of a transcript: its rows in reading order, then the timeline and "回到底部".
class RowList : public QAccessibleWidget
{
public:
    RowList(QWidget *viewport, QWidget *owner, const AccessibleRowList *list)
        : QAccessibleWidget(viewport, QAccessible::List), m_owner(owner), m_list(list)
    {
    }

    // The owner is asked anew at each call, so a count or an index holds only until the rows
    // change.
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override
    {
        // Taken once, so that the bounds check and the lookup see the same list. An index kept
        // from before the rows changed may be out of range and gives null.
        const QList<QWidget *> list = children();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An interface may have no object, or one that is no widget: the static cast below relies
        // on both being turned away here. A widget outside the list gives -1 as well, from
        // indexOf().
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(children().indexOf(static_cast<QWidget *>(child->object())));
    }

private:
    // Once the owner is gone the list is empty, so there are no children and lookups give null or
    // -1.
    QList<QWidget *> children() const { return m_owner ? m_list->accessibleChildren() : QList<QWidget *>(); }

    QPointer<QWidget> m_owner; // the widget that is `m_list`
    // A plain pointer, as AccessibleRowList is no QObject that QPointer could follow: children()
    // tests m_owner before using it.
    const AccessibleRowList *m_list;
};

// A row of the transcript as one item of the list: its text and whether it is on screen.
class Row : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        QWidget *row = widget();
        // Both rectangles are in the viewport's coordinates, as a row's geometry is relative to
        // its parent. In a viewport 600 high, a row at y 590 still shows its first 10 pixels and
        // counts as on screen; one at y 650 is offscreen.
        QWidget *viewport = row->parentWidget();
        if (viewport && !viewport->rect().intersects(row->geometry()))
            state.offscreen = true;
        return state;
    }
};

class MessageRow : public Row
{
public:
    explicit MessageRow(MessageView *row) : Row(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        // The constructor accepts nothing but a MessageView, which is what makes this unchecked
        // cast hold.
        const auto *row = static_cast<const MessageView *>(object());
        if (t == QAccessible::Name)
            return transcriptaccessibility::rowName(row);
        if (t == QAccessible::Description) {
            const ItemKind kind = row->item().kind;
            if (kind == ItemKind::UserMessage)
                return QStringLiteral("你的消息");
            if (kind == ItemKind::AgentMessage)
                return QStringLiteral("回复");
            // Every kind other than the two message kinds is described as a tool record.
            return ChatItem::toolRecordTitle;
        }
        return Row::text(t);
    }
};

class ToolRow : public Row
{
public:
    explicit ToolRow(ToolSummary *row) : Row(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *row = static_cast<const ToolSummary *>(object());
        if (t == QAccessible::Name)
            return row->disclosure()->title();
        if (t == QAccessible::Description)
            return ChatItem::toolRecordTitle;
        return Row::text(t);
    }
    QAccessible::State state() const override
    {
        // Starts from Row's state to keep the offscreen flag. Expanded and collapsed are then set
        // as opposites, so exactly one of them holds.
        QAccessible::State state = Row::state();
        state.expandable = true;
        const bool expanded = static_cast<const ToolSummary *>(object())->isExpanded();
        state.expanded = expanded;
        state.collapsed = !expanded;
        return state;
    }
};

// A message image: while shown, a button whose default action opens the preview.
class ImageButton : public QAccessibleWidget
{
public:
    explicit ImageButton(MessageImage *image) : QAccessibleWidget(image, QAccessible::Button) {}

    // Follows the image's state rather than the Button role given to the constructor.
    // actionNames() tests the same state, so the role and the offered action change together.
    QAccessible::Role role() const override
    {
        return image()->state() == MessageImage::State::Shown ? QAccessible::Button : QAccessible::StaticText;
    }
    QStringList actionNames() const override
    {
        if (image()->state() != MessageImage::State::Shown)
            return {};
        return {pressAction()};
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            image()->showPreview();
    }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        return {};
    }

private:
    MessageImage *image() const { return static_cast<MessageImage *>(object()); }
};

// One marker of the timeline: painted, not a widget, so an interface of its own.
class Marker : public AccessiblePart
{
public:
    Marker(ConversationTimeline *timeline, const QString &id)
        : AccessiblePart(timeline), m_timeline(timeline), m_id(id)
    {
    }

    // A marker stays valid while its timeline lives and still holds a message with its id.
    bool isValid() const override { return m_timeline && index() >= 0; }

    QString text(QAccessible::Text t) const override
    {
        const int i = index();
        if (t != QAccessible::Name || i < 0)
            return {};
        return markerPrefix() + ConversationTimeline::previewTitle(m_timeline->messages()[i]);
    }
    QRect rect() const override
    {
        const int i = index();
        if (i < 0)
            return {};
        // The timeline gives the rectangle in its own coordinates, while accessibility clients
        // expect screen coordinates. Moving the corner is enough, the size stays the same.
        const QRect local = m_timeline->markerRect(i);
        return QRect(m_timeline->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // Comes first because the lines below use m_timeline without testing it.
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        // The keyboard focus belongs to the whole strip and focusedID() tells which marker has it,
        // so both must agree. With no focused id the comparison is false.
        state.focused = m_timeline->hasFocus() && m_timeline->focusedID() == m_id;
        state.selected = m_timeline->selectedID() == m_id;
        state.invisible = !m_timeline->isVisible();
        return state;
    }
    void doAction(const QString &action) override
    {
        // The jump is sent as the timeline's own signal, so whoever listens to the strip handles
        // it. A marker whose message has left does nothing.
        if (action == pressAction() && isValid())
            Q_EMIT m_timeline->jump(m_id);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    const QString &id() const { return m_id; }

private:
    // Searches afresh at each call, since positions shift as messages come and go. Callers must
    // check for -1 before using the result as an index.
    int index() const
    {
        if (!m_timeline)
            return -1;
        const QList<ChatItem> &messages = m_timeline->messages();
        for (int i = 0; i < messages.size(); ++i)
            if (messages[i].id == m_id)
                return i;
        return -1;
    }

    QPointer<ConversationTimeline> m_timeline;
    // The id and not the position: if ten messages are put in front, the marker at index 2 is
    // found at index 12 and still names the same message.
    QString m_id;
};

// The timeline strip: a group of one button per user message.
class Timeline : public QAccessibleWidget
{
public:
    explicit Timeline(ConversationTimeline *timeline) : QAccessibleWidget(timeline, QAccessible::Grouping) {}
    ~Timeline() override
    {
        // child() registered these markers and only their ids are kept, so they are deleted
        // through QAccessible.
        for (QAccessible::Id id : std::as_const(m_markers))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(timeline()->messages().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<ChatItem> &messages = timeline()->messages();
        if (index < 0 || index >= messages.size())
            return nullptr;
        const QString &id = messages[index].id;
        // Asking again for the same message gives the same interface, wherever the message now
        // stands in the list.
        if (const auto found = m_markers.constFind(id); found != m_markers.constEnd())
            return QAccessible::accessibleInterface(*found);
        prune();
        auto *marker = new Marker(timeline(), id);
        m_markers.insert(id, QAccessible::registerAccessibleInterface(marker));
        return marker;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Any interface may be passed in, so the type is checked at run time. The match is by
        // message id, not by pointer.
        const auto *marker = dynamic_cast<const Marker *>(child);
        if (!marker)
            return -1;
        const QList<ChatItem> &messages = timeline()->messages();
        for (int i = 0; i < messages.size(); ++i)
            if (messages[i].id == marker->id())
                return i;
        return -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!timeline()->hasFocus() || !timeline()->focusedID())
            return nullptr;
        const QList<ChatItem> &messages = timeline()->messages();
        // The focused marker is fetched through child(), which makes it if nobody has asked for it
        // yet.
        for (int i = 0; i < messages.size(); ++i)
            if (messages[i].id == *timeline()->focusedID())
                return child(i);
        return nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = timeline()->mapFromGlobal(QPoint(x, y));
        if (!timeline()->rect().contains(local))
            return nullptr;
        // markerAt() is given the height alone, so the rect test above is what rules out points
        // beside the strip. A negative index means no marker there.
        const int index = timeline()->markerAt(local.y());
        return index >= 0 ? child(index) : nullptr;
    }

private:
    ConversationTimeline *timeline() const { return static_cast<ConversationTimeline *>(object()); }

    // Markers of messages that left the timeline are let go when new ones are made.
    void prune() const
    {
        // A cheap test before the sweep: 4 markers for 3 messages must include a stale one, while
        // 3 for 3 return here even if one is stale. That one waits until the table outgrows the
        // messages.
        if (m_markers.size() <= timeline()->messages().size())
            return;
        QSet<QString> present;
        for (const ChatItem &message : timeline()->messages())
            present.insert(message.id);
        for (auto it = m_markers.begin(); it != m_markers.end();) {
            if (present.contains(it.key())) {
                ++it;
                continue;
            }
            // The interface goes before its entry, which holds the id needed to delete it. erase()
            // returns the next entry, so only the keeping branch steps forward.
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_markers.erase(it);
        }
    }

    // Mutable because child() is const in Qt's interface, yet has to add markers and drop old
    // ones.
    mutable QHash<QString, QAccessible::Id> m_markers;
};

// Ignores the class name and tests the object itself, so a subclass of a known view gets the same
// interface. Null leaves the object to Qt's other factories.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (auto *row = qobject_cast<MessageView *>(widget))
        return new MessageRow(row);
    if (auto *row = qobject_cast<ToolSummary *>(widget))
        return new ToolRow(row);
    if (auto *image = qobject_cast<MessageImage *>(widget))
        return new ImageButton(image);
    if (auto *timeline = qobject_cast<ConversationTimeline *>(widget))
        return new Timeline(timeline);
    // The viewport is recognised by its parent being an AccessibleRowList. Comparing it with
    // accessibleViewport() keeps the owner's other children from being taken for the list.
    if (QWidget *owner = widget->parentWidget())
        if (const auto *list = dynamic_cast<const AccessibleRowList *>(owner);
            list && list->accessibleViewport() == widget)
            return new RowList(widget, owner, list);
    return nullptr;
}

} // namespace

namespace transcriptaccessibility {

void install()
{
    // The initialiser runs on the first call only, so later calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString rowName(const MessageView *row)
{
    const ChatItem &item = row->item();
    if (item.kind == ItemKind::UserMessage)
        return Labels::accessible(
            Labels::bounded(ConversationTimeline::previewTitle(item), rowNameCharacters));
    if (item.kind == ItemKind::AgentMessage) {
        if (const auto *markdown = qobject_cast<const NativeMarkdown *>(row->content())) {
            const MarkdownDocument &document = markdown->document();
            // The first pieces hold the start of the text; the rest is never joined.
            constexpr int leadingPieces = 4;
            const QString text =
                document.selectedText(document.start(), MarkdownDocument::Position{leadingPieces, 0});
            // An empty result falls through to the choice below, as does a row whose content is
            // not a NativeMarkdown.
            if (!text.isEmpty())
                return Labels::accessible(Labels::bounded(text, rowNameCharacters));
        }
        return item.images.isEmpty() ? Labels::accessible(Labels::bounded(item.text, rowNameCharacters))
                                     : ChatItem::imageMessageTitle;
    }
    return MessageView::toolName(item.type);
}

} // namespace transcriptaccessibility
