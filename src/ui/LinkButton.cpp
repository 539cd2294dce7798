#include "ui/LinkButton.h"

#include "ui/FocusRing.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {
// Room above and below the words. None to the sides: the words line up with the text above
// and below the link, and the focus ring is drawn outside the control.
constexpr int padding = 3;

class AccessibleLink : public QAccessibleWidget
{
public:
    explicit AccessibleLink(LinkButton *link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t); // a name the owner gave wins
        if (t == QAccessible::Name && text.isEmpty())
            text = Labels::accessible(static_cast<LinkButton *>(widget())->text());
        return text;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<LinkButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *link = qobject_cast<LinkButton *>(object))
        return new AccessibleLink(link);
    return nullptr;
}
} // namespace

LinkButton::LinkButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::request(this);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height() + 2 * padding};
}

QSize LinkButton::minimumSizeHint() const
{
    return sizeHint();
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor ink = Theme::link(palette());
    if (isDown())
        ink = ink.lightness() < 128 ? ink.lighter(140) : ink.darker(120);
    painter.setPen(ink);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QRect area = rect().adjusted(0, padding, 0, -padding);
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPoint(area.left(), baseline), text());
    // The underline drawn by hand: a font's own may fall on a fallback glyph's edge or vanish.
    const int under = baseline + qMax(1, metrics.underlinePos());
    painter.drawLine(area.left(), under, area.left() + metrics.horizontalAdvance(text()) - 1, under);
}
