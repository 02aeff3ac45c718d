#pragma once

#include "SliderCell.h"

#include <QPixmap>
#include <QString>

// A knobless slider: the "full" image revealed over the "empty" one up to the value's share of
// the maximum. The full image's size is the size of the drawn bar, always at the control's origin.
class BitMapSliderCell : public SliderCell {
public:
    // Both images must exist: a missing one is a packaging error that stops the program.
    BitMapSliderCell(const QString& fullName, const QString& emptyName);

    // The full image's height.
    int knobThickness() const override;
    // There is no knob.
    void drawKnob(QPainter& painter, const QRect& knobRect) override;
    // The bar rectangle does not move the bar, which is drawn from the origin.
    void drawBarInside(QPainter& painter, const QRect& barRect, bool flipped) override;

    // How many pixels of the full image show: value ÷ maximum of its width, rounded.
    int filledWidth() const;

private:
    QPixmap fFullImage;
    QPixmap fEmptyImage;
};
