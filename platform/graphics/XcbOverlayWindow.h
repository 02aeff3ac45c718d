#pragma once

#include "platform/graphics/OverlayWindow.h"
#include "platform/graphics/XcbConnection.h"

#include <memory>
#include <string>

namespace sc::graphics {

// The overlay as an X11 window: 32-bit ARGB visual (a compositor blends it), shaped to the
// image's drawn pixels (without a compositor the clear ones would show black), override-redirect
// so no window manager frames, moves or stacks it, an empty input shape so every pointer event
// goes to the window below, and the image as the window's background pixmap so the server
// repaints exposed parts without asking us.
class XcbOverlayWindow final : public OverlayWindow {
public:
    // Null with `error` set when the server lacks a 32-bit visual or the shape extension, or
    // refuses the window.
    static std::unique_ptr<XcbOverlayWindow> create(std::shared_ptr<XcbConnection> connection, Size size,
                                                    std::string& error);
    ~XcbOverlayWindow() override;

    Rect frame() const override { return frame_; }
    void setLevel(int level) override { level_ = level; }
    void setFrameOrigin(Point origin) override;
    void setImage(const Image& image) override;
    void orderFront() override;
    void close() override;

    int level() const { return level_; }
    xcb_window_t window() const { return window_; }

private:
    XcbOverlayWindow(std::shared_ptr<XcbConnection> connection, int width, int height);
    bool build(xcb_visualid_t visual, std::string& error);
    void upload(const Image& content);
    void shapeTo(const Image& content);

    std::shared_ptr<XcbConnection> connection_;
    int width_;
    int height_;
    Rect frame_;
    int level_ = 0;
    bool open_ = false;
    xcb_window_t window_ = XCB_NONE;
    xcb_colormap_t colormap_ = XCB_NONE;
    xcb_pixmap_t pixmap_ = XCB_NONE;
    xcb_gcontext_t gc_ = XCB_NONE;
};

} // namespace sc::graphics
