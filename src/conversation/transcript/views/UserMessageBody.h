#pragma once
// The text inside a user's message bubble. A plain message is shown whole. A message that a
// scheduled task or another task put in shows its origin and its body without the envelope,
// folded to three lines until "显示更多" (then "收起"); the fold is kept in the row's state.
// Drawn in the colour it is given (the bubble inverts the palette).

#include "model/ChatItem.h"

#include <QVariantHash>
#include <QWidget>
#include <memory>

class QToolButton;
class SelectableText;

class UserMessageBody : public QWidget
{
    Q_OBJECT

public:
    static constexpr int foldedLines = 3;

    UserMessageBody(const ChatItem &item, std::shared_ptr<QVariantHash> state = {},
                    QWidget *parent = nullptr);

    // Text colour, font size and extra line spacing of the body.
    void setStyle(const QColor &color, qreal size, qreal lineSpacing);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    SelectableText *text() const { return m_text; }
    QToolButton *toggle() const { return m_toggle; }
    QString originText() const;
    // The width the content wants before it wraps.
    int naturalWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void updateToggle();

    ChatItem m_item;
    std::shared_ptr<QVariantHash> m_state;
    QWidget *m_origin = nullptr;
    SelectableText *m_text;
    QToolButton *m_toggle = nullptr;
    QColor m_color;
};
