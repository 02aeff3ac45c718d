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
    painter.save();
    painter.setClipRect(QRect(QPoint(0, 0), size));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(QRect(QPoint(0, 0), size), fEmptyImage, QRectF(QPointF(0, 0), QSizeF(size) * fEmptyImage.devicePixelRatio()));
    if (filled > 0) painter.drawPixmap(QRect(0, 0, filled, size.height()), fFullImage, QRectF(0, 0, filled * ratio, size.height() * ratio));
    painter.restore();
}
