/*
 * Records path elements in call order without interpreting them; the canvas turns them into Cairo
 * drawing later, so arcs keep their centre, radius and degree angles as given.
 */
#include "BezierPath.h"

namespace sc::graphics {

using Kind = BezierPath::Element::Kind;

void BezierPath::moveToPoint(Point point)
{
    elements_.push_back({Kind::MoveTo, point, 0, 0, 0});
}

void BezierPath::lineToPoint(Point point)
{
    elements_.push_back({Kind::LineTo, point, 0, 0, 0});
}

void BezierPath::appendArc(Point center, double radius, double startAngle, double endAngle)
{
    elements_.push_back({Kind::Arc, center, radius, startAngle, endAngle});
}

void BezierPath::closePath()
{
    elements_.push_back({Kind::Close, {}, 0, 0, 0});
}

BezierPath BezierPath::withRect(const Rect& rect)
{
    BezierPath path;
    // The corners run origin, lower right, upper right, upper left in y-up coordinates; closePath
    // supplies the fourth side.
    path.moveToPoint(rect.origin);
    path.lineToPoint({rect.maxX(), rect.minY()});
    path.lineToPoint({rect.maxX(), rect.maxY()});
    path.lineToPoint({rect.minX(), rect.maxY()});
    path.closePath();
    return path;
}

} // namespace sc::graphics
