#pragma once
// An agent's message in the transcript. Until the markdown layout is available here this shows
// the text as selectable plain text at the body size; it keeps the small interface the message
// row relies on (style, height for width, linkActivated), so the row does not change when the
// markdown rendering takes its place.

#include <QWidget>

class SelectableText;

class AgentMessageBody : public QWidget
{
    Q_OBJECT

public:
    explicit AgentMessageBody(const QString &text, QWidget *parent = nullptr);

    void setStyle(qreal size, qreal lineSpacing);
    QString text() const { return m_markdown; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // A link of the message was clicked; the target as written.
    void linkActivated(const QString &target);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_markdown;
    SelectableText *m_text;
};
