// Which source follows the application in front on which desktop; the X11 source's reading of
// WM_CLASS; the KWin script and the GNOME Shell extension run by node against stand-ins of the
// shells' scripting interfaces.
#include "platform/focus/FocusSourceChoice.h"
#include "platform/focus/KWinFocusSource.h"
#include "platform/focus/X11FocusSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using sc::focus::FocusBackend;

// Each row gives the display, the Wayland display, the desktop name, the session type and whether
// KWin answers, then expects one backend. Read row by row: KDE goes to KWin when KWin is
// reachable, on X11 or Wayland; GNOME gets its own backend only on Wayland; other Wayland
// desktops, and KDE without KWin, go to Wlroots even when DISPLAY is also set; X11 alone goes to
// X11; neither display gives None.
TEST(FocusSourceChoiceTest, EachDesktopGetsItsBackend)
{
    const struct {
        const char* display;
        const char* wayland;
        const char* desktop;
        const char* sessionType;
        bool kwin;
        FocusBackend backend;
    } cases[] = {
        {":0", "", "", "x11", false, FocusBackend::X11},
        {":0", "", "XFCE", "", false, FocusBackend::X11},
        {":0", "", "KDE", "x11", true, FocusBackend::KWin},
        {":0", "wayland-0", "KDE", "wayland", true, FocusBackend::KWin},
        {":0", "wayland-0", "ubuntu:GNOME", "wayland", false, FocusBackend::Gnome},
        {":0", "", "GNOME", "x11", false, FocusBackend::X11}, // GNOME on X11 keeps _NET_ACTIVE_WINDOW
        {":1", "wayland-1", "sway", "wayland", false, FocusBackend::Wlroots},
        {"", "wayland-1", "Hyprland", "", false, FocusBackend::Wlroots},
        {":0", "wayland-0", "KDE", "wayland", false, FocusBackend::Wlroots}, // KWin not on the bus
        {"", "", "", "tty", false, FocusBackend::None},
    };
    for (const auto& c : cases) {
        // The environment is built from the row's fields in the same order they are declared
        // above.
        sc::focus::FocusEnvironment environment{c.display, c.wayland, c.desktop, c.sessionType, c.kwin};
        std::string why;
        // The reason is put into the failure message, so a wrong choice shows what it was based
        // on.
        EXPECT_EQ(sc::focus::chooseFocusBackend(environment, why), c.backend)
            << c.display << " " << c.wayland << " " << c.desktop << ": " << why;
        // Every outcome, None included, must come with a reason.
        EXPECT_FALSE(why.empty());
    }
}

// WM_CLASS holds two NUL-ended strings, instance then class. The ids come back class first, so
// "Navigator\0firefox\0" gives firefox, Navigator. A repeated name appears once, an empty part is
// dropped, and a value without its last NUL still parses.
TEST(FocusSourceChoiceTest, WmClassGivesTheClassThenTheInstance)
{
    using sc::focus::X11FocusSource;
    // Each value is built with an explicit length, because a string made from the literal alone
    // would stop at its first NUL.
    const struct {
        std::string value;
        std::vector<std::string> ids;
    } cases[] = {
        {std::string("Navigator\0firefox\0", 18), {"firefox", "Navigator"}},
        {std::string("foot\0foot\0", 10), {"foot"}},
        {std::string("xterm\0", 6), {"xterm"}}, // no class
        {std::string("\0Steam\0", 7), {"Steam"}}, // no instance
        {std::string("", 0), {}},
        {std::string("a\0b", 3), {"b", "a"}}, // no final NUL
    };
    for (const auto& c : cases) EXPECT_EQ(X11FocusSource::applicationFromWmClass(c.value).ids, c.ids) << c.value;
}

// Runs a node check of ours over a file of the project; its own assertions decide.
void runNodeCheck(const std::string& check, const std::string& subject, const std::string& argument = "")
{
    // Without node the test is marked skipped. The skip returns only from this helper, so the
    // caller's later statements still run.
    if (std::system("command -v node >/dev/null") != 0) GTEST_SKIP() << "node is not installed";
    // The check script is found in the source tree given at build time. timeout stops a hung node
    // after 20 seconds, and 2>&1 brings node's errors into the captured output.
    const std::string line = "timeout 20 node " + std::string(SWIFTCREST_SOURCE_DIR) + "/tests/platform/focus/" + check +
                             " " + subject + " " + argument + " 2>&1";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose gives node's exit status, which is nonzero when a check assertion fails or the
    // timeout fires; the output explains why.
    EXPECT_EQ(::pclose(pipe), 0) << output;
}

TEST(KWinScriptTest, TheScriptReportsTheActiveWindowAtLoadAndAtEveryActivationInKWinFiveAndSix)
{
    // The process id in the name keeps parallel runs from writing the same file.
    const auto file = std::filesystem::temp_directory_path() / ("kwin-script-" + std::to_string(::getpid()) + ".js");
    // The temporary stream is flushed and closed at the end of this statement, before node reads
    // the file.
    std::ofstream(file) << sc::focus::KWinFocusSource::scriptText(":1.42");
    // The same script is checked once against each KWin major version, passed to the check as its
    // third argument.
    for (const char* version : {"5", "6"}) runNodeCheck("kwin-script-check.js", file.string(), version);
    std::filesystem::remove(file);
}

TEST(GnomeExtensionTest, TheExtensionPublishesTheFocusedWindowAndTakesItselfDown)
{
    // The extension is checked straight from the resources tree; nothing is generated first.
    runNodeCheck("gnome-extension-check.js",
                 std::string(SWIFTCREST_SOURCE_DIR) + "/resources/gnome-shell/swiftcrest-focus@swiftcrest.org/extension.js");
}

} // namespace
