#pragma once
// The transcript's vertical scroll bar, repainted only when what it shows changed. While the view
// follows a growing thread every delta changes the range, mostly without moving the handle by a
// pixel, and a bar as tall as the view costs more to paint than the rows that changed.

#include <QList>
#include <QScrollBar>

class TranscriptScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit TranscriptScrollBar(QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a paint shows that the slider's values decide: the handle, and whether the arrows at
    // either end are usable.
    QList<int> shown() const;

    QList<int> m_painted;
};
