#include "ui/Labels.h"

namespace Labels {

QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *wrapped(const QString &text, Fonts::Role role, QWidget *parent)
{
    auto *label = plain(text, parent);
    label->setWordWrap(true);
    label->setFont(Fonts::font(role));
    return label;
}

QLabel *caption(const QString &text, QWidget *parent, Theme::Role colour)
{
    auto *label = plain(text, parent);
    label->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(label, colour);
    return label;
}

} // namespace Labels
