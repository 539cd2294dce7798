/*
 * Builds one transcript row as a vertical stack: the message's content, then its pictures, then
 * its question cards. buildContent picks the content by kind: a bubble for the user, Markdown for
 * the agent, and a collapsible block for everything else. What is unfolded is kept in a hash
 * shared with the caller, so a row rebuilt with the same hash can open as it was. takeItem updates
 * a row in place where it can. Changes in height are passed up with updateGeometry, as the row's
 * height is whatever its layout needs at a given width.
 */
#include "conversation/transcript/views/MessageView.h"

#include "conversation/markdown/views/CodeBlock.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/transcript/views/MessageImage.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/transcript/views/ToolOutput.h"
#include "conversation/transcript/views/UserMessageBody.h"
#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "ui/Disclosure.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int leadingSpace = 90;
constexpr int bubblePaddingX = 16;
constexpr int bubblePaddingY = 12;
constexpr qreal bubbleRadius = 18;
// The user body and the question cards are handed the same hash, so this key must not clash with
// any they use.
const QString toolExpandedKey = QStringLiteral("toolExpanded");

// The user's message on the trailing side: a rounded fill in the primary colour with the body in
// the text-background colour, at least 90 pt from the leading edge, as wide as its text needs.
class Bubble : public QWidget
{
public:
    Bubble(UserMessageBody *body, QWidget *parent) : QWidget(parent), m_body(body)
    {
        // The body is created without a parent; from here on the bubble owns it.
        body->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Uses the same textWidth as placeBody and paintEvent. All three must agree, or the text
        // would wrap at another width than the one measured and stick out of the fill.
        return m_body->heightForWidth(textWidth(width)) + 2 * bubblePaddingY;
    }
    // The height a row shows comes from heightForWidth at the width it is given; the hint is
    // asked for before that (a row is measured before it is placed) and lays nothing out.
    QSize sizeHint() const override { return QSize(400, 2 * bubblePaddingY + fontMetrics().height()); }

protected:
    void resizeEvent(QResizeEvent *) override { placeBody(); }

    bool event(QEvent *event) override
    {
        // The body folds and unfolds: pass its new height on and give it its new geometry.
        if (event->type() == QEvent::LayoutRequest) {
            // The bubble has no layout of its own, so Qt reports a child's changed size hint to it
            // as this event. Without the call, the row above would keep the old height.
            updateGeometry();
            placeBody();
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int bubbleWidth = textWidth(width()) + 2 * bubblePaddingX;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(width() - bubbleWidth, 0, bubbleWidth, height()), bubbleRadius,
                             bubbleRadius);
        painter.fillPath(shape, Theme::primary(palette()));
    }

private:
    void placeBody()
    {
        const int text = textWidth(width());
        // In a bubble widget 600 wide with text 200 wide, the body starts at 600 - 200 - 16 = 384
        // and the fill, 232 wide, at 368, which leaves the padding of 16 on both sides.
        m_body->setGeometry(width() - text - bubblePaddingX, bubblePaddingY, text,
                            height() - 2 * bubblePaddingY);
    }

    int textWidth(int width) const
    {
        // At width 600 the text may take 600 - 90 - 32 = 478, and shorter text keeps its natural
        // width. Below 142 the floor of 20 applies and the leading space gives way instead.
        const int available = qMax(20, width - leadingSpace - 2 * bubblePaddingX);
        return qMin(available, m_body->naturalWidth());
    }

    UserMessageBody *m_body;
};

} // namespace

// A null state is replaced by a hash private to this row, so m_state can be dereferenced
// everywhere without a check. The initialiser list has to fill m_item, m_state and m_typography
// before the body runs, because buildContent reads them.
MessageView::MessageView(Store *store, TypographyPreferences *typography, const ChatItem &item,
                         std::shared_ptr<QVariantHash> state, QWidget *parent)
    : QWidget(parent), m_store(store), m_typography(typography), m_item(item),
      m_state(state ? std::move(state) : std::make_shared<QVariantHash>())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_content = buildContent();
    layout->addWidget(m_content);
    for (const QString &source : std::as_const(item.images)) {
        auto *image = new MessageImage(source, this);
        connect(image, &MessageImage::previewReady, this, &MessageView::previewRequested);
        // A picture changes height when it goes from loading to shown or failed, and the row has
        // to be measured again.
        connect(image, &MessageImage::stateChanged, this, [this] { updateGeometry(); });
        // A user's pictures sit under the user's bubble, at the trailing edge.
        layout->addWidget(image, 0,
                          item.type == QLatin1String("userMessage") ? Qt::AlignRight : Qt::AlignLeft);
        m_images << image;
    }
    for (const ChatQuestion &question : std::as_const(item.questions)) {
        auto *card = new QuestionView(store, question, m_state, this);
        connect(card, &QuestionView::submitting, this, [this, card] { Q_EMIT questionSubmitting(card); });
        layout->addWidget(card);
        m_questions << card;
    }
    // Comes after buildContent, since it styles the user body created there. It runs once by hand
    // because the signals below report only later changes.
    applyTypography();
    connect(typography, &TypographyPreferences::changed, this, &MessageView::applyTypography);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &MessageView::applyTypography);
}

// A type without a caption is shown under its raw wire name, so an unknown tool still gets a
// title.
QString MessageView::toolName(const QString &type)
{
    const QString caption = ChatItem::toolCaption(itemKindFromWire(type));
    return caption.isNull() ? type : caption;
}

QString MessageView::toolSymbol(const QString &type)
{
    return itemKindFromWire(type) == ItemKind::FileChange ? QStringLiteral("doc.badge.gearshape")
                                                          : QStringLiteral("terminal");
}

QWidget *MessageView::buildContent()
{
    if (m_item.kind == ItemKind::UserMessage) {
        m_userBody = new UserMessageBody(m_item, m_state);
        return new Bubble(m_userBody, this);
    }
    if (m_item.kind == ItemKind::AgentMessage) {
        // The row owns the view, so the callback never outlives the row.
        const auto open = [this](const QString &target) { openLink(target); };
        m_markdown = new NativeMarkdown(m_item.text, open, m_typography, this);
        // A stop for Tab even without links, to be selected and copied from the keyboard.
        m_markdown->setFocusPolicy(Qt::StrongFocus);
        FocusRing::request(m_markdown);
        return m_markdown;
    }
    auto *disclosure = new Disclosure(toolName(m_item.type), this);
    disclosure->titleLabel()->setFont(Fonts::sized(11));
    Theme::setForeground(disclosure->titleLabel(), Theme::Role::Secondary);
    auto *symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("toolSymbol"));
    symbol->setPixmap(Icons::pixmap(toolSymbol(m_item.type), QSize(11, 11), Theme::secondary(palette()),
                                    devicePixelRatioF()));
    disclosure->setHeaderAccessory(symbol);
    // Connected before the stored state is restored below, so that the change signalled by
    // setExpanded also builds the content. The code block is made on the first expansion only: a
    // row that stays folded never pays for it, and folding it again keeps it.
    connect(disclosure, &Disclosure::expandedChanged, this, [this, disclosure](bool expanded) {
        m_state->insert(toolExpandedKey, expanded);
        if (expanded && !disclosure->content())
            disclosure->setContent(
                new CodeBlock(CodeBlock::Shortened{m_item.text, ToolOutput::displayed(m_item.text)},
                              toolName(m_item.type), m_typography));
        updateGeometry();
    });
    // A missing key reads as false, so a tool row starts folded.
    if (m_state->value(toolExpandedKey).toBool())
        disclosure->setExpanded(true);
    return disclosure;
}

// Tries to show a newer version of the same message without rebuilding the row. False means that
// this row cannot show it, and nothing has been changed, because m_item is assigned only after
// every check has passed.
bool MessageView::takeItem(const ChatItem &item)
{
    if (item.id != m_item.id || item.type != m_item.type || item.delivery != m_item.delivery ||
        item.images != m_item.images || item.questions != m_item.questions)
        return false;
    if (item.text != m_item.text) {
        // Only the Markdown view takes new text in place. The user body and the tool block got
        // theirs when they were built, so for them a changed text is refused.
        if (!m_markdown)
            return false;
        m_markdown->setText(item.text);
    }
    m_item = item;
    updateGeometry();
    return true;
}

// The colour and sizes are handed over as plain values, so they must be pushed again on every
// theme or typography change. Markdown and code blocks hold the preferences object itself and are
// not styled here.
void MessageView::applyTypography()
{
    if (m_userBody)
        m_userBody->setStyle(Theme::textBackground(palette()), m_typography->bodySize(),
                             m_typography->lineSpacing());
    updateGeometry();
}

// Device and thread are read when the link is clicked, not when the row is built. If either is
// unset, the click does nothing.
void MessageView::openLink(const QString &target)
{
    const std::optional<QString> device = m_store->deviceID();
    const std::optional<QString> thread = m_store->threadID();
    if (!device || !thread)
        return;
    m_store->openReference(target, *device, *thread);
}

int MessageView::heightForWidth(int width) const
{
    // The constructor installs the layout, so it is not null here. Its margins are 0, and the
    // result is the heights of the stacked parts plus 8 between neighbours.
    return layout()->heightForWidth(width);
}
