#pragma once

#include <string>

namespace sc::graphics {

// A font by family, size in points (one point one pixel) and weight. The family "Sans" is the
// desktop's sans-serif, which fontconfig resolves (DejaVu Sans where nothing else is installed).
struct Font {
    std::string family = "Sans";
    double size = 12;
    bool bold = false;

    static Font systemFontOfSize(double size) { return {"Sans", size, false}; }
    static Font boldSystemFontOfSize(double size) { return {"Sans", size, true}; }
};

} // namespace sc::graphics
