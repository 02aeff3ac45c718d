#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace sc::graphics {

// A drop shadow under what is drawn while it is set. The offset counts upwards like the overlay's
// geometry, so (0, -1) lies one point below, whichever way the canvas is flipped. The blur
// radius is about twice the standard deviation of the Gaussian spread. Unset properties keep the
// usual defaults: no offset, no blur, black at one third alpha.
struct Shadow {
    Size offset;
    double blurRadius = 0;
    Color color = Color::black(1.0 / 3.0);
};

} // namespace sc::graphics
