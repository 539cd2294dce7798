#pragma once
// A link that is one control: its words drawn in the palette's link colour and underlined, one
// stop for Tab with the focus ring around it, pressed by a click, Space or Return (which emits
// `clicked`). Screen readers know it as a link named by its words. For a link in a form or sheet
// ("隐私说明"); links inside a text are the text's own parts.

#include <QAbstractButton>

class LinkButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
