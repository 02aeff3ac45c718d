#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace sc::graphics {

// A borderless window that shows one image over everything else: clear where the image is
// clear, never opaque, and every mouse event passes through it to what lies below. It is made
// hidden; its size never changes.
class OverlayWindow {
public:
    OverlayWindow() = default;
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;
    // Closes the window.
    virtual ~OverlayWindow() = default;

    // The window's place on the screen, origin at the screen's lower left.
    virtual Rect frame() const = 0;
    // Stacking level (WindowLevel.h): every level above the normal one stays above ordinary
    // windows, full-screen ones included, as long as the window is brought to the front on
    // every change.
    virtual void setLevel(int level) = 0;
    // Moves the window's lower left corner to `origin`.
    virtual void setFrameOrigin(Point origin) = 0;
    // The image to show, centred in the window; what falls outside the window is cut off.
    virtual void setImage(const Image& image) = 0;
    // Shows the window with its current image and raises it above every other window.
    virtual void orderFront() = 0;
    // Hides the window and releases what it holds; later calls do nothing.
    virtual void close() = 0;
};

} // namespace sc::graphics
