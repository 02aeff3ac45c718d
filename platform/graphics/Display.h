#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/OverlayWindow.h"

#include <memory>
#include <string>

namespace sc::graphics {

// Where overlay windows appear: the X11 display (XcbDisplay) or an off-screen one
// (HeadlessDisplay) for tests and the simulator.
class Display {
public:
    virtual ~Display() = default;

    // The main screen's frame less the panels and docks the desktop reserves, origin at the
    // screen's lower left.
    virtual Rect visibleFrame() const = 0;
    // A hidden overlay window of `size` at (0, 0); null when none can be made (reported).
    virtual std::unique_ptr<OverlayWindow> createOverlayWindow(Size size) = 0;
    // False once the display has gone away (the X server ended).
    virtual bool isConnected() const { return true; }
    // True while a compositor blends windows with what lies below them; without one a window's
    // clear or translucent parts show as they are stored (black where clear).
    virtual bool isCompositing() const = 0;
};

// The process's display, opened on first use: the X display named by $DISPLAY. Null when there
// is none; that is reported once on standard error, and asked again at the next use.
std::shared_ptr<Display> mainDisplay();
// Replaces it (tests, the simulator); null returns to the X display at next use and allows the
// report again.
void setMainDisplay(std::shared_ptr<Display> display);

// Prints "overlay: <message>" on standard error, each distinct message once per process, so a
// missing display does not repeat on every wheel step.
void reportDisplayProblem(const std::string& message);

} // namespace sc::graphics
