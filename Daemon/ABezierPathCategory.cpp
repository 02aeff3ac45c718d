#include "ABezierPathCategory.h"

#include <algorithm>

sc::graphics::BezierPath bezierPathWithRoundRectInRect(const sc::graphics::Rect& rect, double radius)
{
    const double r =
        std::max(0.0, std::min(radius, std::min(rect.size.width, rect.size.height) * 0.5));
    const sc::graphics::Rect inner = rect.insetBy(r, r);

    // Each arc after the first starts with a line from the end of the one before.
    sc::graphics::BezierPath path;
    path.appendArc({inner.minX(), inner.minY()}, r, 180, 270);
    path.appendArc({inner.maxX(), inner.minY()}, r, 270, 360);
    path.appendArc({inner.maxX(), inner.maxY()}, r, 0, 90);
    path.appendArc({inner.minX(), inner.maxY()}, r, 90, 180);
    path.closePath();
    return path;
}
