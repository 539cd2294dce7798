#pragma once
// The hover preview of a timeline marker: the message's title (two lines at most), the agent's
// first reply (four lines at most) and "跳到此处". A frameless tool window beside the strip that
// never takes focus; the pointer may move into it to use the button.

#include <QFrame>
#include <optional>

class ClampedLabel;
class QPushButton;

class TimelinePreview : public QFrame
{
    Q_OBJECT

public:
    static constexpr int previewWidth = 300;

    explicit TimelinePreview(QWidget *parent = nullptr);

    void setContent(const QString &title, const std::optional<QString> &reply);
    QString title() const;
    std::optional<QString> reply() const;
    QPushButton *jumpButton() const { return m_jump; }

Q_SIGNALS:
    void jumpRequested();
    void hoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ClampedLabel *m_title;
    ClampedLabel *m_reply;
    QPushButton *m_jump;
};
