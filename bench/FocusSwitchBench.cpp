// From a change of the window in front to the settings word of its rule's profile at the
// simulated mouse: Xvfb with openbox, two client windows, swiftcrest-driverd --simulate and
// swiftcrest-agent following the X11 focus. xdotool asks openbox to activate a window; the time
// runs from the root's _NET_ACTIVE_WINDOW changing (what the agent hears) to the word.
#include "AgentRig.h"
#include "ChildProcess.h"
#include "XvfbServer.h"
#include "platform/core/PropertyList.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Interns the atom with only_if_exists set to 0, so the server creates it if it does not exist
// yet; a failed request gives XCB_ATOM_NONE instead of reading through a null reply.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // xcb replies are allocated with malloc, so std::free releases them, and freeing a null reply
    // does nothing.
    std::free(reply);
    return value;
}

// N comes from the string literal's array size. N - 1 drops only the literal's implicit final NUL
// and keeps the embedded NULs that separate the instance from the class: "game\0Game\0" has N =
// 11, so 10 bytes are written, "game", NUL, "Game", NUL.
template <std::size_t N>
xcb_window_t makeWindow(xcb_connection_t* c, xcb_screen_t* screen, const char (&wmClass)[N], std::int16_t x)
{
    const xcb_window_t window = xcb_generate_id(c);
    // A borderless 200×200 window at (x, 0) with no attribute values (mask 0); the two windows, at
    // x 0 and 300, do not overlap.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, N - 1, wmClass);
    xcb_map_window(c, window);
    // The flush sends the create, property and map requests now, so the window manager can see the
    // window before anyone tries to activate it.
    xcb_flush(c);
    return window;
}

// Starts xdotool activating `window` and returns at once; its process is reaped later.
pid_t activate(const std::string& display, xcb_window_t window)
{
    const std::string id = std::to_string(window);
    const std::string variable = "DISPLAY=" + display;
    char* argv[] = {const_cast<char*>("xdotool"), const_cast<char*>("windowactivate"), const_cast<char*>(id.c_str()), nullptr};
    // The child's whole environment is this one DISPLAY variable.
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, envp);
    return pid;
}

// Waits, at most 5 s, for the root's _NET_ACTIVE_WINDOW to change; false when it did not.
bool waitForActiveWindowChange(xcb_connection_t* c, xcb_window_t root, xcb_atom_t active)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // Drains every queued event before blocking again, freeing each one whether it matches or
        // not.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // Masking with 0x7f clears the bit that marks events sent with SendEvent, so those
            // count as well.
            const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                 reinterpret_cast<xcb_property_notify_event_t*>(event)->window == root &&
                                 reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active;
            std::free(event);
            if (changed) return true;
        }
        // Sleeps on the connection's socket for at most 100 ms, so new events wake the loop
        // without spinning, and the deadline is checked again each round.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

void BM_FocusChangeToSettingsWord(benchmark::State& state)
{
    XvfbServer xvfb;
    if (!xvfb.running()) return state.SkipWithError("no Xvfb");
    ChildProcess openbox({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", xvfb.display()}});
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::this_thread::sleep_for(std::chrono::seconds(1)); // openbox takes the screen
    const xcb_window_t game = makeWindow(c, screen, "game\0Game\0", 0);
    const xcb_window_t other = makeWindow(c, screen, "other\0Other\0", 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    // Listening for property changes on the root is what makes the PropertyNotify for
    // _NET_ACTIVE_WINDOW reach waitForActiveWindowChange.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    AgentRig rig;
    {
        // The domain is written before the daemon and agent start. It has six profiles, all at
        // Resolution 2 except index 3 at 0, and one rule that sends WM_CLASS "game" to profile 3,
        // while ProfileNumber 1 is the default.
        auto profiles = sc::core::make<OSArray>();
        for (int i = 0; i <= 5; ++i) {
            auto profile = sc::core::make<OSDictionary>();
            profile->set("Resolution", OSNumber::int32(i == 3 ? 0 : 2));
            profile->set("PollingRate", OSNumber::int32(1));
            profiles->append(profile);
        }
        auto rule = sc::core::make<OSDictionary>();
        rule->set("Application", sc::core::make<OSString>("game"));
        rule->set("Profile", OSNumber::int32(3));
        auto domain = sc::core::make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int32(1));
        domain->set("ProfileArray", profiles);
        domain->set("ApplicationProfiles", sc::core::make<OSArray>(std::vector<sc::core::Ref<OSObject>>{rule}));
        std::string error;
        std::filesystem::create_directories(rig.domainFile().parent_path());
        sc::core::writePropertyListFile(rig.domainFile(), domain.get(), error);
    }
    if (!rig.startDaemon()) return state.SkipWithError(rig.error.c_str());
    auto mouse = rig.attachMouse(0x0105);
    ::waitpid(activate(xvfb.display(), other), nullptr, 0);
    // The agent gets the Xvfb display, with WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP set to empty
    // strings.
    rig.startAgent({{"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", ""}});
    if (!rig.waitForFirmwareVersion(0x0105)) return state.SkipWithError("the agent did not bind the mouse");

    std::vector<double> millis;
    // Iterations alternate. Even ones activate game and expect 0x04 at index 1 of the last
    // settings word; odd ones activate other and expect 0x02.
    bool toGame = true;
    for (auto _ : state) {
        const std::uint8_t resolution = toGame ? 0x04 : 0x02;
        const pid_t xdotool = activate(xvfb.display(), toGame ? game : other);
        const bool changed = waitForActiveWindowChange(c, screen->root, active);
        // The clock starts only after the property change has been seen, so the time xdotool and
        // openbox take is left out.
        const auto start = Clock::now();
        if (!changed) {
            ::waitpid(xdotool, nullptr, 0);
            return state.SkipWithError("openbox did not change the active window");
        }
        // Asking the daemon every 100 µs costs it little beside the agent's own requests.
        for (int guard = 0; guard < 50000; ++guard) {
            // 50000 rounds of 100 µs sleeps bound the wait at about 5 s plus query time; if it
            // runs out, the elapsed time is still recorded as it stands.
            const auto words = rig.settingsWords(mouse);
            // Only the last word is checked, and only when it is four bytes long.
            if (!words.empty() && words.back().size() == 4 && words.back()[1] == resolution) break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        millis.push_back(elapsed * 1000.0);
        ::waitpid(xdotool, nullptr, 0);
        // The agent writes RecentApplications and ActiveRule after its push: let it finish.
        rig.waitForDomain([&] {
            auto domain = rig.storedDomain();
            // ActiveRule is present exactly while the game window is in front, so this waits for
            // the stored domain to match the side just activated.
            return domain && (domain->get("ActiveRule") != nullptr) == toGame;
        });
        toGame = !toGame;
    }
    std::sort(millis.begin(), millis.end());
    // The upper median: with 100 samples this is index 50.
    state.counters["median_ms"] = millis[millis.size() / 2];
    // With 100 samples, 99 * 100 / 100 = 99, the largest sample.
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    xcb_disconnect(c);
}
// 100 iterations, so 50 switches in each direction, each timed manually.
BENCHMARK(BM_FocusChangeToSettingsWord)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
