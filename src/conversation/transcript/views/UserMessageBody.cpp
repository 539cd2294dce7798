/*
 * Builds the text of a user's bubble as a column: an origin line, the body text and a fold button.
 * The first and the last are created only for an item with a delivery, so a null m_origin or
 * m_toggle means a plain message, and the methods test for that. The constructor creates the
 * widgets and then calls setStyle, which colours them and ends in updateToggle. A click goes
 * through setExpanded, which writes the flag into the shared hash, changes the line limit, redraws
 * the button and asks for a new height.
 */
#include "conversation/transcript/views/UserMessageBody.h"

#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/SelectableText.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString expandedKey = QStringLiteral("bodyExpanded");
constexpr int symbolSize = 11;
} // namespace

// m_state is never null: without a hash from the caller the body makes one of its own, and the
// fold then isn't shared with another body.
UserMessageBody::UserMessageBody(const ChatItem &item, std::shared_ptr<QVariantHash> state, QWidget *parent)
    : QWidget(parent), m_item(item), m_state(state ? std::move(state) : std::make_shared<QVariantHash>()),
      m_text(new SelectableText(item.delivery ? item.delivery->body : item.text, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (item.delivery) {
        m_origin = new QWidget(this);
        auto *row = new QHBoxLayout(m_origin);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        auto *symbol = new QLabel(m_origin);
        symbol->setObjectName(QStringLiteral("originSymbol"));
        auto *label = new SelectableText(originText(), m_origin);
        label->setObjectName(QStringLiteral("originText"));
        label->setFont(Fonts::font(Fonts::Caption));
        label->setMaximumLines(1);
        row->addWidget(symbol);
        row->addWidget(label, 1);
        layout->addWidget(m_origin);
    }
    // The text is a stop for Tab, to be selected and copied from the keyboard.
    m_text->setFocusPolicy(Qt::StrongFocus);
    FocusRing::request(m_text);
    layout->addWidget(m_text);
    if (item.delivery) {
        m_toggle = new QToolButton(this);
        m_toggle->setAutoRaise(true);
        m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_toggle->setFont(Fonts::font(Fonts::Caption));
        m_toggle->setCursor(Qt::PointingHandCursor);
        m_toggle->setStyleSheet(
            QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
        connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
        layout->addWidget(m_toggle, 0, Qt::AlignLeft);
        // A limit of 0 shows the whole text. The stored flag has to be applied here as well,
        // because nothing calls setExpanded while a body that was left open is being built again.
        m_text->setMaximumLines(isExpanded() ? 0 : foldedLines);
    }
    // This comes last because it reaches into m_text, m_origin and m_toggle. The numbers equal the
    // default body size and line spacing in TypographyPreferences and hold until a caller sets
    // others.
    setStyle(palette().color(QPalette::Base), 16, 6);
}

QString UserMessageBody::originText() const
{
    if (!m_item.delivery)
        return {};
    return m_item.delivery->kind == DeliveredMessage::Kind::Scheduled ? QStringLiteral("由已安排任务发送")
                                                                      : QStringLiteral("来自其他任务");
}

// May be called again at any time. The symbols are pixmaps with the colour drawn in, so a new
// colour reaches them only by drawing them anew here and in updateToggle.
void UserMessageBody::setStyle(const QColor &color, qreal size, qreal lineSpacing)
{
    m_color = color;
    m_text->setFont(Fonts::sized(size));
    m_text->setLineSpacing(lineSpacing);
    m_text->setColor(color);
    // The bubble is filled with the label colour, which is the selection's colour everywhere
    // else: in here a selection is drawn the other way round, in the text's colour with letters
    // in the bubble's.
    const QColor bubble = Theme::primary(palette());
    m_text->setSelectionColors(color, bubble);
    if (m_origin) {
        QColor faded = color;
        // Replaces the colour's own alpha and does not multiply it: a colour passed in at 0.5 also
        // ends at 0.75.
        faded.setAlphaF(0.75);
        // The lookup uses the object names given in the constructor, and the result is used
        // without a null test, so a name has to change in both places together.
        auto *origin = m_origin->findChild<SelectableText *>(QStringLiteral("originText"));
        origin->setColor(faded);
        origin->setSelectionColors(color, bubble);
        const QString symbol = m_item.delivery->kind == DeliveredMessage::Kind::Scheduled
                                   ? QStringLiteral("clock")
                                   : QStringLiteral("bubble.left.and.bubble.right");
        m_origin->findChild<QLabel *>(QStringLiteral("originSymbol"))
            ->setPixmap(Icons::pixmap(symbol, QSize(symbolSize, symbolSize), faded, devicePixelRatioF()));
    }
    updateToggle();
}

bool UserMessageBody::isExpanded() const
{
    // A hash without the key yields an invalid QVariant, which reads as false, so a delivered
    // message starts folded.
    return m_state->value(expandedKey).toBool();
}

void UserMessageBody::setExpanded(bool expanded)
{
    if (!m_item.delivery)
        return;
    m_state->insert(expandedKey, expanded);
    m_text->setMaximumLines(expanded ? 0 : foldedLines);
    updateToggle();
    // The line limit changes heightForWidth, and the layout around this widget has to be told to
    // ask for it again.
    updateGeometry();
}

void UserMessageBody::updateToggle()
{
    if (!m_toggle)
        return;
    const bool expanded = isExpanded();
    QColor faded = m_color;
    faded.setAlphaF(0.8);
    m_toggle->setText(expanded ? QStringLiteral("收起") : QStringLiteral("显示更多"));
    m_toggle->setIcon(Icons::pixmap(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                    QSize(symbolSize, symbolSize), faded, devicePixelRatioF()));
    m_toggle->setAccessibleDescription(expanded ? QStringLiteral("已展开") : QStringLiteral("已折叠"));
    // The button's style sheet names no text colour, so the colour is handed over through the
    // button's palette.
    QPalette palette = m_toggle->palette();
    palette.setColor(QPalette::ButtonText, faded);
    palette.setColor(QPalette::WindowText, faded);
    m_toggle->setPalette(palette);
}

// Takes the widest part, so a short body doesn't squeeze its origin line: text 120, origin 180 and
// toggle 70 give 180. The column has no side margins to add.
int UserMessageBody::naturalWidth() const
{
    int width = m_text->naturalWidth();
    if (m_origin)
        width = qMax(width, m_origin->sizeHint().width());
    if (m_toggle)
        width = qMax(width, m_toggle->sizeHint().width());
    return width;
}

int UserMessageBody::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}
