#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/Image.h"

#include <memory>
#include <string>
#include <vector>

namespace sc::graphics {

// What became of one window of a headless display.
struct HeadlessWindowRecord {
    Rect frame;
    int level = 0;
    bool visible = false;
    bool closed = false;
    int orderFrontCount = 0;
    // Higher is nearer the front; set by each orderFront.
    long stackPosition = 0;
    // What the window shows: the image centred on a clear picture of the window's size.
    Image content;
};

// A display of no screen: windows are records, and a snapshot paints the shown ones in their
// stacking order, as a screen would. For tests and the simulator.
class HeadlessDisplay final : public Display {
public:
    struct Screen {
        Size size;
        Rect visibleFrame;
        long stackCounter = 0;
        std::vector<std::shared_ptr<HeadlessWindowRecord>> windows;
    };

    // A screen of `size` whose visible frame is `visibleFrame` (the whole screen when empty).
    explicit HeadlessDisplay(Size size = {1920, 1080}, Rect visibleFrame = {});

    Rect visibleFrame() const override { return screen_->visibleFrame; }
    std::unique_ptr<OverlayWindow> createOverlayWindow(Size size) override;
    // A compositing screen unless told otherwise. The snapshot blends either way.
    bool isCompositing() const override { return compositing_; }
    void setCompositing(bool compositing) { compositing_ = compositing; }

    // Every window made, in order of making, closed ones included.
    std::vector<std::shared_ptr<const HeadlessWindowRecord>> windows() const;
    // The screen with every visible window on it, over `background`.
    Image snapshot(Color background = Color::clear()) const;
    bool writeSnapshot(const std::string& path, std::string& error, Color background = Color::clear()) const;

private:
    std::shared_ptr<Screen> screen_;
    bool compositing_ = true;
};

} // namespace sc::graphics
