#pragma once
// A small indeterminate progress indicator: twelve fading spokes turning while the widget is
// visible. It animates only while shown, so a hidden spinner costs nothing. The colour is the
// palette's secondary label colour.

#include <QWidget>

class QTimer;

class Spinner : public QWidget
{
    Q_OBJECT

public:
    // `diameter` in layout points: 16 for the small size.
    explicit Spinner(int diameter = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_step = 0;
    QTimer *m_timer;
};
