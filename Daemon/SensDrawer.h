#pragma once

#include "platform/graphics/Display.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/OverlayWindow.h"

#include <functional>
#include <memory>
#include <string>

// The on-screen gauge of the pointer sensitivity while an on-the-fly sensitivity input is held:
// one column of ten squares per value (one value, or X and Y), lit from the bottom up to the
// value, with the value above, in a small translucent window near the lower right of the screen.
// The dispatcher makes one when on-the-fly sensitivity begins and destroys it when it ends.
class SensDrawer {
public:
    SensDrawer() = default;
    SensDrawer(const SensDrawer&) = delete;
    SensDrawer& operator=(const SensDrawer&) = delete;
    // Closes the window if there is one.
    virtual ~SensDrawer();

    // Does nothing: the first Draw shows the window.
    void BeginDraw();
    // Shows the gauge of `count` values (1 or 2). The first call takes the display (opening it
    // if need be) and makes the window; without a display or a window nothing is shown, and the
    // later calls do not ask again, so a display that cannot be reached costs one attempt per
    // overlay, not one per wheel step.
    void Draw(const double values[], unsigned count);
    // Closes the window if there is one and forgets it; a later Draw starts afresh.
    void EndDraw();

    // Told of every gauge shown and of every shown gauge closed (the simulator's log).
    struct Observer {
        std::function<void(const double values[], unsigned count)> shown;
        std::function<void()> closed;
    };
    static void SetObserver(Observer observer);

private:
    std::unique_ptr<sc::graphics::OverlayWindow> fWindow;
    std::shared_ptr<sc::graphics::Display> fDisplay;
    bool fDisplayAsked = false;
    bool fOpaque = false;
};

// A translucent gauge for a screen whose compositor blends it with what lies below; an opaque
// one, in the look's graphite, for a screen without one.
enum class SliderBackground { Translucent, Opaque };

// A new image of the gauge for `count` values, 174 points high. Its columns are set far enough
// apart that the texts of any two values from 0.0 to 10.0 never touch, and its margins hold the
// widest such text inside the background (SliderColumnLeft).
sc::graphics::Image createSliderImage(const double values[], unsigned count,
                                      SliderBackground background = SliderBackground::Translucent);
// The left edge of column `i`'s squares.
double SliderColumnLeft(unsigned i);

// The squares lit for a value: trunc(value), at most ten, none below one (or for NaN).
unsigned SliderLitSquares(double value);
// The text above a column: "10" from 10.0 up, else the value with one decimal.
std::string SliderValueText(double value);
