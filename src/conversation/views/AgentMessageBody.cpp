#include "conversation/views/AgentMessageBody.h"

#include "ui/Fonts.h"
#include "ui/SelectableText.h"

AgentMessageBody::AgentMessageBody(const QString &text, QWidget *parent)
    : QWidget(parent), m_markdown(text), m_text(new SelectableText(text, this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setStyle(16, 6);
}

void AgentMessageBody::setStyle(qreal size, qreal lineSpacing)
{
    m_text->setFont(Fonts::sized(size));
    m_text->setLineSpacing(lineSpacing);
    updateGeometry();
}

int AgentMessageBody::heightForWidth(int width) const
{
    return m_text->heightForWidth(width);
}

QSize AgentMessageBody::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

void AgentMessageBody::resizeEvent(QResizeEvent *)
{
    m_text->setGeometry(rect());
}
