#include "BitMapSliderCell.h"

#include "ImageLookup.h"
#include "platform/core/Assert.h"

#include <QAbstractSlider>
#include <QPainter>

#include <algorithm>

BitMapSliderCell::BitMapSliderCell(const QString& fullName, const QString& emptyName)
    : fFullImage(ImageLookup::imageNamed(fullName))
{
    SC_ASSERT_DESCRIBED(!fFullImage.isNull(), "fFullImage");
    fEmptyImage = ImageLookup::imageNamed(emptyName);
    SC_ASSERT_DESCRIBED(!fEmptyImage.isNull(), "fEmptyImage");
}

int BitMapSliderCell::knobThickness() const
{
    return fFullImage.deviceIndependentSize().toSize().height();
}

void BitMapSliderCell::drawKnob(QPainter&, const QRect&) {}

int BitMapSliderCell::filledWidth() const
{
    const QAbstractSlider* slider = control();
    if (!slider || slider->maximum() == 0) return 0;
    // The minimum does not enter: the fill is the value's share of the maximum.
    const double fraction = static_cast<double>(slider->sliderPosition()) / slider->maximum();
    const double width = fFullImage.deviceIndependentSize().width();
    return std::clamp(static_cast<int>(width * fraction + 0.5), 0, static_cast<int>(width));
}

void BitMapSliderCell::drawBarInside(QPainter& painter, const QRect&, bool)
{
    // Qt's painter is always top-down, so the flipped argument needs no image turned over.
    const QSize size = fFullImage.deviceIndependentSize().toSize();
    const qreal ratio = fFullImage.devicePixelRatio();
    const int filled = filledWidth();
    // The full image over its share of the bar, the empty one over the rest, each laid on what
    // lies beneath: copied in, their see-through parts would cut holes into the see-through
    // window, where a compositor shows the desktop.
    painter.save();
    painter.setClipRect(QRect(QPoint(0, 0), size));
    const qreal emptyRatio = fEmptyImage.devicePixelRatio();
    if (filled < size.width()) {
        painter.drawPixmap(QRect(filled, 0, size.width() - filled, size.height()), fEmptyImage,
                           QRectF(filled * emptyRatio, 0, (size.width() - filled) * emptyRatio, size.height() * emptyRatio));
    }
    if (filled > 0) painter.drawPixmap(QRect(0, 0, filled, size.height()), fFullImage, QRectF(0, 0, filled * ratio, size.height() * ratio));
    painter.restore();
}
