#pragma once
// The transcript's "回到底部": a small round button on a translucent window-coloured circle with a
// faint outline (the accent colour while it has the focus), over the rows' bottom right corner.

#include <QToolButton>

class TranscriptBottomButton : public QToolButton
{
    Q_OBJECT

public:
    explicit TranscriptBottomButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
