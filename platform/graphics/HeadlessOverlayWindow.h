#pragma once

#include "platform/graphics/HeadlessDisplay.h"
#include "platform/graphics/OverlayWindow.h"

#include <memory>

namespace sc::graphics {

// An overlay window of a headless display: it only keeps its record up to date.
class HeadlessOverlayWindow final : public OverlayWindow {
public:
    HeadlessOverlayWindow(std::shared_ptr<HeadlessDisplay::Screen> screen,
                          std::shared_ptr<HeadlessWindowRecord> record);
    ~HeadlessOverlayWindow() override;

    Rect frame() const override { return record_->frame; }
    void setLevel(int level) override;
    void setFrameOrigin(Point origin) override;
    void setImage(const Image& image) override;
    void orderFront() override;
    void close() override;

private:
    std::shared_ptr<HeadlessDisplay::Screen> screen_;
    std::shared_ptr<HeadlessWindowRecord> record_;
};

} // namespace sc::graphics
