#pragma once
// Paints the entries of the sidebar model: thread rows (title, subtitle, job line, spinner or
// unread dot, ellipsis button on hover or selection) and the captions, headers and status rows
// between them. Every text is painted as plain text, elided to one line.

#include <QStyledItemDelegate>

class SidebarModel;
struct SidebarEntry;

class SidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SidebarDelegate(SidebarModel *model, QObject *parent = nullptr);

    // The sidebar text size in points (titles, captions, project headers).
    void setTextSize(int points);
    int textSize() const { return m_textSize; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where a thread row draws its ellipsis button, inside the row's rectangle.
    static QRect ellipsisRect(const QRect &row);

private:
    void paintThread(QPainter *painter, const QStyleOptionViewItem &option, const SidebarEntry &entry,
                     bool selected) const;
    QFont font(qreal points, QFont::Weight weight = QFont::Normal) const;
    int threadHeight(const SidebarEntry &entry) const;

    SidebarModel *m_model;
    int m_textSize = 14;
};
