// swiftcrest-overlay-snapshot OUT.png VALUE [VALUE]
// Shows the sensitivity gauge for one value (or X and Y) on a small headless screen, as the agent
// would near the lower right, and writes that screen as a PNG. The pictures in docs/ come from it.

#include "Daemon/SensDrawer.h"
#include "common/CommandLine.h"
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

constexpr const char* kUsage =
    "Usage: swiftcrest-overlay-snapshot OUT.png VALUE [VALUE]\n"
    "Shows the agent's sensitivity gauge for one value (or X and Y), numbers from 1.0 to 10.0, on a\n"
    "small headless screen, as the agent would near the lower right, and writes that screen to\n"
    "OUT.png.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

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
    sc::CommandLine arguments("swiftcrest-overlay-snapshot", kUsage);
    if (auto status = arguments.parse(argc, argv)) return *status;
    const auto& words = arguments.words();
    double values[2] = {};
    if (words.size() < 2 || words.size() > 3) return arguments.refuse("needs OUT.png and one or two VALUEs");
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!parseValue(words[i].c_str(), values[i - 1])) return arguments.refuse("not a number: " + words[i]);
    }
    const std::string out = words[0];
    auto display = std::make_shared<sc::graphics::HeadlessDisplay>(kScreen);
    sc::graphics::setMainDisplay(display);
    SensDrawer drawer;
    drawer.Draw(values, static_cast<unsigned>(words.size() - 1));

    std::string error;
    if (!display->writeSnapshot(out, error, kDesktop)) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
