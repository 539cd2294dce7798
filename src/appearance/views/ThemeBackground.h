#pragma once
// The wallpaper behind the workspace's detail column: the applied theme's picture scaled to
// fill and centred, lightened or darkened by the brightness amount (b − 100) / 100 and veiled
// by the text-background colour at 1 − t / 500; the plain text-background colour without a
// picture. The scaled picture is kept per widget size, so a slider drag only repaints the two
// overlays. Its children (the screens of the column) draw over it.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ThemeStore;

class ThemeBackground : public QWidget
{
    Q_OBJECT

public:
    explicit ThemeBackground(ThemeStore *themes, QWidget *parent = nullptr);

    // The overlays for given settings: the colour laid over the picture for the brightness
    // (transparent at 100) and the veil's opacity.
    static QColor brightnessOverlay(double brightness);
    static qreal veilOpacity(double transparency);

    // The one colour it paints everywhere while no picture shows (none applied, or the veil and
    // the brightness overlay cover it wholly), else an invalid colour.
    QColor plainColour() const;

Q_SIGNALS:
    // What it paints changed: the picture, an adjustment or the palette.
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The colour laid over the picture (alpha 1: the picture is not drawn); the text-background
    // colour without a picture.
    QColor cover() const;

    QPointer<ThemeStore> m_themes;
    QPixmap m_scaled;    // the picture filling the current size
    qint64 m_source = 0; // cache key of the picture it was made from
};
