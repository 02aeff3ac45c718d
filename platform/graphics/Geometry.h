#pragma once

#include <algorithm>

namespace sc::graphics {

// Points and rectangles in points (one point is one pixel). Unless a function says otherwise the
// origin is at the lower left and y grows upwards, as in the overlay's geometry; Cairo and X11
// count from the top left, and the canvas and the windows flip at their edge.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }

    // The rectangle shrunk by dx on the left and right and by dy at the bottom and top.
    Rect insetBy(double dx, double dy) const
    {
        return {{origin.x + dx, origin.y + dy}, {size.width - 2 * dx, size.height - 2 * dy}};
    }

    // The common part of two rectangles; empty (zero size at this origin) when they do not meet.
    Rect intersection(const Rect& other) const
    {
        const double left = std::max(minX(), other.minX());
        const double bottom = std::max(minY(), other.minY());
        const double right = std::min(maxX(), other.maxX());
        const double top = std::min(maxY(), other.maxY());
        if (right <= left || top <= bottom)
            return {origin, {}};
        return {{left, bottom}, {right - left, top - bottom}};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace sc::graphics
