// swiftcrest-overlay-snapshot [--no-compositor | --x11] OUT.png VALUE [VALUE]
// Shows the sensitivity gauge for one value (or X and Y) as the agent would near the lower right,
// and writes the screen as a PNG. By default the screen is a small headless one whose compositor
// blends the gauge; --no-compositor gives it none (the gauge covers what lies below); --x11 shows
// the gauge on the X display of $DISPLAY, whose compositor (if any) decides, and grabs that
// screen. The pictures in docs/ come from it.

#include "Daemon/SensDrawer.h"
#include "common/CommandLine.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"
#include "platform/graphics/ImageCanvas.h"
#include "platform/graphics/XcbConnection.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// A screen just big enough for the gauge at its place (100 points in from the lower right),
// painted a mid-tone desktop blue so the white squares and the translucent parts both show.
constexpr sc::graphics::Size kScreen{160, 300};
constexpr sc::graphics::Color kDesktop{0.24, 0.33, 0.42, 1};
// Time for a compositor to paint the gauge before the screen is grabbed.
constexpr auto kCompositorPaint = std::chrono::milliseconds(500);

constexpr const char* kUsage =
    "Usage: swiftcrest-overlay-snapshot [--no-compositor | --x11] OUT.png VALUE [VALUE]\n"
    "Shows the agent's sensitivity gauge for one value (or X and Y), numbers from 1.0 to 10.0, on a\n"
    "small headless screen, as the agent would near the lower right, and writes that screen to\n"
    "OUT.png.\n"
    "\n"
    "Options:\n"
    "  --no-compositor  the screen has no compositor: the gauge covers what lies below\n"
    "  --x11            show the gauge on the X display of $DISPLAY (whose compositor, if any,\n"
    "                   blends it) and grab that whole screen\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n";

bool parseValue(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

// The X screen as it shows now (a compositor's painting included), as an image.
bool grabScreen(const std::string& path, std::string& error)
{
    sc::graphics::XcbConnection connection(nullptr);
    if (!connection.isOpen()) {
        error = "cannot open the X display";
        return false;
    }
    const xcb_screen_t* screen = connection.screen();
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_connection_t* c = connection.get();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!reply || reply->depth != 24 ||
        xcb_get_image_data_length(reply) < static_cast<int>(static_cast<std::size_t>(width * height) * 4)) {
        std::free(reply);
        error = "the X server gave no 24-bit picture of its screen";
        return false;
    }
    sc::graphics::Image image({static_cast<double>(width), static_cast<double>(height)});
    cairo_surface_flush(image.surface());
    unsigned char* pixels = cairo_image_surface_get_data(image.surface());
    const unsigned char* grabbed = xcb_get_image_data(reply);
    for (int row = 0; row < height; ++row) {
        // Both are 32 bits a pixel, blue first in memory on a little-endian server; the grab's
        // fourth byte is padding, the image's alpha.
        auto* out = pixels + static_cast<std::ptrdiff_t>(row) * image.stride();
        std::memcpy(out, grabbed + static_cast<std::ptrdiff_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
        for (int x = 0; x < width; ++x)
            out[x * 4 + 3] = 0xFF;
    }
    std::free(reply);
    cairo_surface_mark_dirty(image.surface());
    return image.writePng(path, error);
}

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-overlay-snapshot", kUsage, {{"--no-compositor", ""}, {"--x11", ""}});
    if (auto status = arguments.parse(argc, argv)) return *status;
    const auto& words = arguments.words();
    double values[2] = {};
    if (words.size() < 2 || words.size() > 3) return arguments.refuse("needs OUT.png and one or two VALUEs");
    if (arguments.given("--no-compositor") && arguments.given("--x11")) {
        return arguments.refuse("--no-compositor and --x11 do not go together");
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!parseValue(words[i].c_str(), values[i - 1])) return arguments.refuse("not a number: " + words[i]);
    }
    const std::string out = words[0];
    const auto count = static_cast<unsigned>(words.size() - 1);
    std::string error;
    if (arguments.given("--x11")) {
        SensDrawer drawer;
        drawer.Draw(values, count);
        std::this_thread::sleep_for(kCompositorPaint);
        if (!grabScreen(out, error)) {
            std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    auto display = std::make_shared<sc::graphics::HeadlessDisplay>(kScreen);
    display->setCompositing(!arguments.given("--no-compositor"));
    sc::graphics::setMainDisplay(display);
    SensDrawer drawer;
    drawer.Draw(values, count);
    if (!display->writeSnapshot(out, error, kDesktop)) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
