#pragma once
// The filled push button of primary actions ("继续", "保存选择并继续"): a rounded rectangle in
// the tint colour (the palette's Highlight, which the root view sets to the label colour) with
// text in HighlightedText; dimmed while disabled; the focus ring (ui/FocusRing) when the keyboard
// brings the focus to it. Behaves as an ordinary QPushButton otherwise.

#include <QPushButton>

class ProminentButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ProminentButton(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
