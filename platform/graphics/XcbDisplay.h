#pragma once

#include "platform/graphics/Display.h"
#include "platform/graphics/XcbConnection.h"

#include <memory>
#include <string>

namespace sc::graphics {

// An X11 display through xcb. Positions count from the lower left of the root window.
class XcbDisplay final : public Display {
public:
    // Connects to the display `name` (null: $DISPLAY); null with `error` set when it cannot.
    static std::shared_ptr<XcbDisplay> open(const char* name, std::string& error);

    explicit XcbDisplay(std::shared_ptr<XcbConnection> connection);

    // The primary RandR output (else the whole root window), less the desktop's work area
    // reservations (_NET_WORKAREA of the current desktop) where the window manager publishes them.
    Rect visibleFrame() const override;
    std::unique_ptr<OverlayWindow> createOverlayWindow(Size size) override;
    bool isConnected() const override;
    // The compositing manager's selection of this screen (_NET_WM_CM_S<screen>) has an owner.
    bool isCompositing() const override;

private:
    std::shared_ptr<XcbConnection> connection_;
};

} // namespace sc::graphics
