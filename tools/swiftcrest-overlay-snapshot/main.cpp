// swiftcrest-overlay-snapshot OUT.png VALUE [VALUE]
// Shows the sensitivity gauge for one value (or X and Y) on a small headless screen, as the agent
// would near the lower right, and writes that screen as a PNG. The pictures in docs/ come from it.

#include "Daemon/SensDrawer.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A screen just big enough for the gauge at its place (100 points in from the lower right),
// painted a mid-tone desktop blue so the white squares and the translucent parts both show.
constexpr sc::graphics::Size kScreen{160, 300};
constexpr sc::graphics::Color kDesktop{0.24, 0.33, 0.42, 1};

bool parseValue(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

} // namespace

int main(int argc, char** argv)
{
    double values[2] = {};
    if (argc < 3 || argc > 4 || !parseValue(argv[2], values[0]) || (argc == 4 && !parseValue(argv[3], values[1]))) {
        std::fprintf(stderr, "usage: %s OUT.png VALUE [VALUE]  (values are numbers, 1.0 to 10.0)\n", argv[0]);
        return 2;
    }
    auto display = std::make_shared<sc::graphics::HeadlessDisplay>(kScreen);
    sc::graphics::setMainDisplay(display);
    SensDrawer drawer;
    drawer.Draw(values, static_cast<unsigned>(argc - 2));

    std::string error;
    if (!display->writeSnapshot(argv[1], error, kDesktop)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
