#include "ImageSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace {
// The bottom strip of the control that the images may hang into below the bar rectangle.
constexpr int kBarOverhang = 4;
} // namespace

ImageSlider::ImageSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // Its value in a tooltip, and beside the knob while it is dragged.
    connect(this, &QAbstractSlider::sliderMoved, this, [this] {
        QToolTip::showText(mapToGlobal(knobRect().topRight()), valueText(sliderPosition()), this);
    });
}

void ImageSlider::sliderChange(SliderChange change)
{
    // Also when the value is set with the slider's signals blocked, as the bindings do.
    if (change == SliderValueChange || change == SliderRangeChange) setToolTip(valueText(value()));
    QSlider::sliderChange(change);
}

QString ImageSlider::valueText(int position) const
{
    int decimals = 0;
    for (int steps = fStepsPerUnit; steps >= 10; steps /= 10) ++decimals;
    return QString::number(static_cast<double>(position) / fStepsPerUnit, 'f', decimals);
}

void ImageSlider::setCell(std::unique_ptr<SliderCell> cell)
{
    fCell = std::move(cell);
    if (fCell) fCell->setControl(this);
    update();
}

void ImageSlider::setKnobInset(int inset)
{
    fKnobInset = inset;
    update();
}

int ImageSlider::knobThickness() const
{
    return fCell ? fCell->knobThickness() : SliderCell::kDefaultKnobThickness;
}

int ImageSlider::travel() const
{
    return std::max(0, width() - 2 * fKnobInset - knobThickness());
}

QRect ImageSlider::knobRect() const
{
    const int x = fKnobInset + QStyle::sliderPositionFromValue(minimum(), maximum(), sliderPosition(), travel());
    return QRect(x, 0, knobThickness(), height() - kBarOverhang);
}

QRect ImageSlider::barRect() const
{
    return QRect(0, 0, width(), height() - kBarOverhang);
}

int ImageSlider::valueAt(int x) const
{
    const int along = std::clamp(x - fKnobInset - knobThickness() / 2, 0, travel());
    return QStyle::sliderValueFromPosition(minimum(), maximum(), along, travel());
}

void ImageSlider::paintEvent(QPaintEvent* event)
{
    if (!fCell) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // A slider whose setting is off (its check box is) shows faded; its value is kept.
    if (!isEnabled()) painter.setOpacity(0.35);
    fCell->drawBarInside(painter, barRect(), true);
    fCell->drawKnob(painter, knobRect());
    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x1f, 0xb5, 0x00), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void ImageSlider::mousePressEvent(QMouseEvent* event)
{
    if (!fCell || event->button() != Qt::LeftButton || !isEnabled()) {
        QSlider::mousePressEvent(event);
        return;
    }
    event->accept();
    setSliderDown(true);
    setSliderPosition(valueAt(event->position().toPoint().x()));
}

void ImageSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!fCell) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    event->accept();
    setSliderPosition(valueAt(event->position().toPoint().x()));
}

void ImageSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!fCell) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setSliderPosition(valueAt(event->position().toPoint().x()));
    // Without tracking this is where the value changes, once.
    setSliderDown(false);
}
