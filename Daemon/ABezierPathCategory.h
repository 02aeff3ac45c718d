#pragma once

#include "platform/graphics/BezierPath.h"

// A closed rounded rectangle: four quarter arcs of radius `radius` (at most half the shorter side,
// never below zero) joined by the rectangle's straight edges.
sc::graphics::BezierPath bezierPathWithRoundRectInRect(const sc::graphics::Rect& rect, double radius);
