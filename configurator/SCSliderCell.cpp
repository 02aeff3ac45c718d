/*
 * Draws the slider's bar and knob as unscaled pixmaps, each hung by its bottom-left corner at a
 * fixed offset from the rectangle it is given. The rectangles only place the images; their sizes
 * never stretch them.
 */
#include "SCSliderCell.h"

#include "ImageLookup.h"

#include <QPainter>

void SCSliderCell::setBarImage(const QString& barName, const QString& knobName)
{
    fBarImage = ImageLookup::imageNamed(barName);
    fKnobImage = ImageLookup::imageNamed(knobName);
}

void SCSliderCell::drawKnob(QPainter& painter, const QRect& knobRect)
{
    // With no knob image, nothing is drawn and the call returns quietly.
    if (fKnobImage.isNull()) return;
    const int height = fKnobImage.deviceIndependentSize().toSize().height();
    // For example, a knob rectangle with top 10 and a 25-point image draws from y 6, so the
    // image's bottom sits at 31, which is 10 + 21.
    painter.drawPixmap(knobRect.x(), knobRect.y() + kKnobBottom - height, fKnobImage);
}

void SCSliderCell::drawBarInside(QPainter& painter, const QRect& barRect, bool)
{
    if (fBarImage.isNull()) return;
    // QRect::bottom() is the last row inside; the image hangs below the rectangle's edge.
    const int height = fBarImage.deviceIndependentSize().toSize().height();
    painter.drawPixmap(barRect.x() + kBarLeft, barRect.y() + barRect.height() + kBarBelow - height, fBarImage);
}
