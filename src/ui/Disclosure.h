#pragma once
// A collapsible group: a clickable header (chevron plus a plain-text title, or any widget of
// the caller's) and a content widget shown only while expanded. Starts collapsed. The content
// is owned by the disclosure; it is built by the caller and may be set late (for example only
// on first expansion, see expandedChanged).

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

class Disclosure : public QWidget
{
    Q_OBJECT

public:
    explicit Disclosure(const QString &title = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title); // plain text
    QString title() const;
    QLabel *titleLabel() const { return m_title; }
    // Extra widget placed after the title in the header row (a count, a badge); owned here.
    void setHeaderAccessory(QWidget *widget);

    // Replaces the content (the old one is deleted).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!m_expanded); }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateChevron();

    QWidget *m_header;
    QToolButton *m_chevron;
    QLabel *m_title;
    QWidget *m_accessory = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout;
    bool m_expanded = false;
};
