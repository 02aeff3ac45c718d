#pragma once

#include "SliderCell.h"

#include <QPixmap>
#include <QString>

// A slider drawn from a bar image and a separate knob image. The images hang from the points the
// drawing gives (their bottom-left corners there), so the knob's tip reaches down into the bar.
class SCSliderCell : public SliderCell {
public:
    // Where the images hang, from the knob's and the bar's rectangles.
    static constexpr int kKnobBottom = 21; // below the knob rectangle's top
    static constexpr int kBarLeft = 8;     // right of the bar rectangle's left
    static constexpr int kBarBelow = 2;    // below the bar rectangle's bottom

    // Gives up any earlier images and takes the named ones; a missing image leaves that part undrawn.
    void setBarImage(const QString& barName, const QString& knobName);

    void drawKnob(QPainter& painter, const QRect& knobRect) override;
    void drawBarInside(QPainter& painter, const QRect& barRect, bool flipped) override;

    const QPixmap& barImage() const { return fBarImage; }
    const QPixmap& knobImage() const { return fKnobImage; }

private:
    QPixmap fBarImage;
    QPixmap fKnobImage;
};
