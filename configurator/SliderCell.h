#pragma once

#include <QRect>

class QAbstractSlider;
class QPainter;

// How an image-drawn slider looks. The control (ImageSlider) keeps the value, the range and the
// tracking; a cell draws the bar and the knob and says how thick the knob is.
class SliderCell {
public:
    // The knob thickness a cell has unless it says otherwise.
    static constexpr int kDefaultKnobThickness = 14;

    virtual ~SliderCell() = default;

    // `knobRect` and `barRect` are in the control's coordinates, y growing downwards (Qt's, and
    // what the `flipped` argument of drawBarInside says).
    virtual void drawKnob(QPainter& painter, const QRect& knobRect) = 0;
    virtual void drawBarInside(QPainter& painter, const QRect& barRect, bool flipped) = 0;
    virtual int knobThickness() const { return kDefaultKnobThickness; }

    // The control whose value the cell draws; set when the cell is installed.
    void setControl(const QAbstractSlider* control) { fControl = control; }

protected:
    const QAbstractSlider* control() const { return fControl; }

private:
    const QAbstractSlider* fControl = nullptr;
};
