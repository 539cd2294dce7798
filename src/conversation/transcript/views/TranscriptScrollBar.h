#pragma once
// The transcript's vertical scroll bar, repainted only when what it shows changed. While the view
// follows a growing thread every delta sets the page step and the range and then puts the value
// back at the end, mostly without moving the handle by a pixel, and a bar as tall as the view
// costs more to paint than the rows that changed. What the bar shows is compared once the pass
// is done, before the frame is painted: the state between setting the range and the value (the
// handle short of the end) is never painted.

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
    // Repaints when what the bar shows now differs from its last paint.
    void compare();

    QList<int> m_painted;
    bool m_comparing = false;
};
