#pragma once

#include "SliderCell.h"

#include <QSlider>

#include <memory>

// A horizontal slider whose look is a cell's: the window definition makes it a plain slider with
// its range, and the slider controller installs the cell. Value, range and tracking (continuous
// or only on release) are QSlider's own; with a cell the mouse moves the knob along the track:
// a press puts the knob under the pointer, dragging follows it, the release ends the move.
class ImageSlider : public QSlider {
    Q_OBJECT
public:
    explicit ImageSlider(QWidget* parent = nullptr);

    // Takes the cell; range and value stay as they are.
    void setCell(std::unique_ptr<SliderCell> cell);
    SliderCell* cell() const { return fCell.get(); }

    // Slider steps in one unit of the setting shown (the slider holds integers: 10 shows a setting
    // of 1 to 10 in tenths as 10 to 100).
    void setStepsPerUnit(int steps) { fStepsPerUnit = steps; }
    int stepsPerUnit() const { return fStepsPerUnit; }

    // How far in from either end the knob's travel starts, so the window definition can line the
    // knob up with marks in the bar image.
    void setKnobInset(int inset);
    int knobInset() const { return fKnobInset; }

    // Where the knob is for the present position, and the bar: the whole control but the bottom
    // 4 px, into which the images hang.
    QRect knobRect() const;
    QRect barRect() const;
    // The value whose knob is centred on `x`.
    int valueAt(int x) const;
    // A position as the setting it stands for ("6.5" for 65 in tenths).
    QString valueText(int position) const;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int knobThickness() const;
    int travel() const;

    std::unique_ptr<SliderCell> fCell;
    int fKnobInset = 0;
    int fStepsPerUnit = 1;
};
