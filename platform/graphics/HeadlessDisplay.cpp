/*
 * Simulates a screen. Each window made gets a record that is shared between the screen's list and
 * the window object, and the window updates that record. snapshot composites the visible records,
 * in stacking order, onto one image. The Screen is held by a shared pointer, so windows keep it
 * alive after the display object is gone. y is flipped to Cairo's top-left rows only when
 * painting.
 */
#include "HeadlessDisplay.h"

#include "HeadlessOverlayWindow.h"

#include <algorithm>

namespace sc::graphics {

HeadlessDisplay::HeadlessDisplay(Size size, Rect visibleFrame) : screen_(std::make_shared<Screen>())
{
    screen_->size = size;
    // A visible frame of no positive width stands for the whole screen.
    screen_->visibleFrame = visibleFrame.size.width > 0 ? visibleFrame : Rect{{0, 0}, size};
}

std::unique_ptr<OverlayWindow> HeadlessDisplay::createOverlayWindow(Size size)
{
    auto record = std::make_shared<HeadlessWindowRecord>();
    record->frame = {{0, 0}, size};
    record->content = Image(size);
    screen_->windows.push_back(record);
    return std::make_unique<HeadlessOverlayWindow>(screen_, std::move(record));
}

std::vector<std::shared_ptr<const HeadlessWindowRecord>> HeadlessDisplay::windows() const
{
    // Copies the pointers as pointers to const, so callers can inspect records but not change
    // them.
    return {screen_->windows.begin(), screen_->windows.end()};
}

Image HeadlessDisplay::snapshot(Color background) const
{
    Image screen(screen_->size);
    // A screen size of no pixels gives an invalid image and nothing is painted.
    if (!screen.isValid())
        return screen;
    std::vector<const HeadlessWindowRecord*> shown;
    for (const auto& window : screen_->windows) {
        if (window->visible && window->content.isValid())
            shown.push_back(window.get());
    }
    // Each window is painted over those before it, so sorting by stackPosition puts the last one
    // ordered front on top; the sort is stable, so equal positions keep creation order.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto* a, const auto* b) { return a->stackPosition < b->stackPosition; });
    cairo_t* cairo = cairo_create(screen.surface());
    cairo_set_source_rgba(cairo, background.red, background.green, background.blue, background.alpha);
    cairo_paint(cairo);
    for (const HeadlessWindowRecord* window : shown) {
        // Converts the frame's top edge to a row counted from the top: on a 1080-high screen, a
        // window at y 100 that is 50 high starts at row 930.
        const double top = screen_->size.height - window->frame.maxY();
        cairo_set_source_surface(cairo, window->content.surface(), window->frame.minX(), top);
        cairo_paint(cairo);
    }
    cairo_destroy(cairo);
    return screen;
}

bool HeadlessDisplay::writeSnapshot(const std::string& path, std::string& error, Color background) const
{
    return snapshot(background).writePng(path, error);
}

} // namespace sc::graphics
