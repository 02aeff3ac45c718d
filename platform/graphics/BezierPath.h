#pragma once

#include "platform/graphics/Geometry.h"

#include <vector>

namespace sc::graphics {

// A path as a list of elements, in the coordinates of whatever it is filled or stroked in.
class BezierPath {
public:
    struct Element {
        enum class Kind { MoveTo, LineTo, Arc, Close };
        Kind kind = Kind::MoveTo;
        Point point;               // MoveTo, LineTo; the centre of an Arc
        double radius = 0;         // Arc
        double startAngle = 0;     // Arc, degrees, counter-clockwise from the positive x axis
        double endAngle = 0;       // Arc, degrees
    };

    void moveToPoint(Point point);
    void lineToPoint(Point point);
    // A counter-clockwise arc (with y growing upwards). When the path already has a current
    // point, a straight line joins it to the arc's start, as in every usual path model.
    void appendArc(Point center, double radius, double startAngle, double endAngle);
    void closePath();

    // A closed path around the rectangle.
    static BezierPath withRect(const Rect& rect);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }

private:
    std::vector<Element> elements_;
};

} // namespace sc::graphics
