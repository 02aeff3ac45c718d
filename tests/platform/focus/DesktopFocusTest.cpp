// The focus sources against real desktops, and the agent following them end to end: an X server
// (Xvfb) with openbox and two client windows activated in turn by xdotool; sway headless with
// two foot clients focused in turn by swaymsg; KWin (kwin_wayland --virtual) with two Qt
// windows activated in turn by a KWin script; GNOME Shell (--headless) with our extension and
// two foot clients activated in turn by a test extension. Each desktop starts once for its cases.
#include "AgentRig.h"
#include "ChildProcess.h"
#include "PrivateSessionBus.h"
#include "XvfbServer.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/focus/GnomeFocusSource.h"
#include "platform/focus/KWinFocusSource.h"
#include "platform/focus/WlrFocusSource.h"
#include "platform/focus/X11FocusSource.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;
using sc::focus::FocusedApplication;

namespace {

using namespace std::chrono_literals;

// Runs a command line of the desktop's tools (xdotool, swaymsg); true when it succeeded.
bool command(const std::string& line) { return std::system(("timeout 30 " + line + " >/dev/null 2>&1").c_str()) == 0; }

// Follows a source on this thread's loop and waits for its reports.
class FocusReports {
public:
    explicit FocusReports(sc::focus::FocusSource& source) : fSource(source)
    {
        fStatus = source.start(sc::core::RunLoop::current(), [this](const FocusedApplication& a) { fReports.push_back(a); },
                               fError);
    }
    ~FocusReports() { fSource.stop(); }

    bool started() const { return fStatus == kIOReturnSuccess; }
    const std::string& error() const { return fError; }

    // True once the latest report names `id` first (empty: none in front); 30 s at most, for a
    // loaded machine.
    bool waitFor(const std::string& id)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!latestIs(id) && std::chrono::steady_clock::now() < deadline) {
            sc::core::RunLoop::current().runFor(200ms, true);
        }
        return latestIs(id);
    }
    std::string latest() const
    {
        return fReports.empty() ? "(nothing)" : fReports.back().none() ? "(none)" : fReports.back().ids.front();
    }

private:
    bool latestIs(const std::string& id) const
    {
        return !fReports.empty() && (id.empty() ? fReports.back().none() : !fReports.back().none() && fReports.back().ids.front() == id);
    }

    sc::focus::FocusSource& fSource;
    std::vector<FocusedApplication> fReports;
    IOReturn fStatus = kIOReturnError;
    std::string fError;
};

// The agent's domain before its first start: profile 3 sets 450 dpi and profile 1 the default
// 1800, and the rule for `application` holds profile 3.
void writeDomainWithRule(const std::filesystem::path& file, const std::string& application)
{
    auto profiles = make<OSArray>();
    for (int i = 0; i <= 5; ++i) {
        auto profile = make<OSDictionary>();
        profile->set("Resolution", OSNumber::int32(i == 3 ? 0 : 2));
        profile->set("PollingRate", OSNumber::int32(1));
        profile->set("GlowLogoOn", OSNumber::int32(1));
        profile->set("ScrollLightOn", OSNumber::int32(1));
        profiles->append(profile);
    }
    auto rule = make<OSDictionary>();
    rule->set("Application", make<OSString>(application));
    rule->set("Profile", OSNumber::int32(3));
    auto domain = make<OSDictionary>();
    domain->set("ProfileNumber", OSNumber::int32(1));
    domain->set("ProfileArray", profiles);
    domain->set("ApplicationProfiles", make<OSArray>(std::vector<Ref<OSObject>>{rule}));
    std::string error;
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(sc::core::writePropertyListFile(file, domain.get(), error)) << error;
}

// The settings words of the two profiles: polling code 2 (500 Hz), resolution code 4 (450 dpi)
// or 2 (1800 dpi), the number of the profile pushed (3 or 1), both lights.
const std::vector<std::uint8_t> kRuleWord{0x02, 0x04, 0x03, 0x03};
const std::vector<std::uint8_t> kOwnWord{0x02, 0x02, 0x01, 0x03};

// The agent against swiftcrest-driverd --simulate on the desktop `environment` names, through
// the focus backend `backend`; checks that the rule's word reaches the mouse while
// `activate(ruled)` holds and the user's word after `activate(other)`.
void followEndToEnd(const std::string& backend, const std::vector<std::pair<std::string, std::string>>& environment, const std::string& ruled,
                    const std::string& other, const std::function<bool(const std::string&)>& activate)
{
    AgentRig rig;
    writeDomainWithRule(rig.domainFile(), ruled);
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    auto mouse = rig.attachMouse(0x0105);
    ASSERT_TRUE(mouse);
    ASSERT_TRUE(activate(other));
    rig.startAgent(environment);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0105)) << rig.agent->output();
    auto lastWord = [&] {
        const auto words = rig.settingsWords(mouse);
        return words.empty() ? std::vector<std::uint8_t>{} : words.back();
    };
    EXPECT_EQ(lastWord(), kOwnWord);
    auto holds = [&](bool held) {
        return rig.waitForDomain([&] {
            auto domain = rig.storedDomain();
            return domain && (domain->get("ActiveRule") != nullptr) == held;
        });
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(activate(ruled));
        EXPECT_TRUE(holds(true)) << rig.agent->output();
        EXPECT_EQ(lastWord(), kRuleWord) << "round " << round;
        if (round == 0) {
            // What the command line tells of it while the agent runs.
            const std::string line = "XDG_CONFIG_HOME=" + rig.domainFile().parent_path().string() +
                                     " SWIFTCREST_REGISTRY_SOCKET=" + rig.socket() + " " SWIFTCRESTCTL_PATH " status";
            std::FILE* pipe = ::popen(line.c_str(), "r");
            std::string status;
            char buffer[256];
            while (pipe && std::fgets(buffer, sizeof buffer, pipe)) status += buffer;
            if (pipe) ::pclose(pipe);
            EXPECT_EQ(status, "mouse: attached, firmware 1.05\nagent: running\nprofile: 1\n"
                              "active profile: 3, held by the rule for \"" + ruled + "\"\n");
        }
        ASSERT_TRUE(activate(other));
        EXPECT_TRUE(holds(false)) << rig.agent->output();
        EXPECT_EQ(lastWord(), kOwnWord) << "round " << round;
    }
    rig.agent->stop();
    EXPECT_NE(rig.agent->output().find("focus: following the application in front through " + backend + ":"), std::string::npos)
        << rig.agent->output();
}

// ---- X11 ----

class X11DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sXvfb = new XvfbServer();
        if (!sXvfb->running()) return;
        ::setenv("DISPLAY", sXvfb->display().c_str(), 1);
        sWindowManager = new ChildProcess({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", sXvfb->display()}});
        sConnection = xcb_connect(sXvfb->display().c_str(), nullptr);
        sReady = waitForWindowManager();
        sFirst = makeWindow("first-app\0First-App\0", 0);
        sSecond = makeWindow("second-app\0Second-App\0", 300);
        // Openbox may still be taking the new windows in when first asked: each is activated
        // once before the cases start.
        sReady = sReady && activate(sFirst) && activate(sSecond);
    }
    static void TearDownTestSuite()
    {
        if (sConnection) xcb_disconnect(sConnection);
        delete sWindowManager;
        delete sXvfb;
        sConnection = nullptr;
        sWindowManager = nullptr;
        sXvfb = nullptr;
    }
    void SetUp() override
    {
        if (!sXvfb->running()) GTEST_SKIP() << sXvfb->error();
        ASSERT_TRUE(sReady) << "openbox did not take the display";
    }

    static xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(sConnection, xcb_intern_atom(sConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }
    // Openbox names itself on the root window once it manages the screen; waits 30 s at most,
    // on the root's property changes.
    static bool waitForWindowManager() { return waitForRootWindows("_NET_SUPPORTING_WM_CHECK", 1); }
    // Waits until the root's window-list property `name` holds `count` windows at least.
    static bool waitForRootWindows(const char* name, int count)
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(sConnection)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(sConnection, screen->root, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t property = atom(name);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto* reply = xcb_get_property_reply(sConnection, xcb_get_property(sConnection, 0, screen->root, property, XCB_ATOM_WINDOW, 0, 64), nullptr);
            const bool named = reply && xcb_get_property_value_length(reply) >= count * 4;
            std::free(reply);
            if (named) return true;
            pollfd fd{xcb_get_file_descriptor(sConnection), POLLIN, 0};
            ::poll(&fd, 1, 500);
            while (auto* event = xcb_poll_for_event(sConnection)) std::free(event);
        }
        return false;
    }
    // A client window with the given WM_CLASS (instance, class), mapped.
    template <std::size_t N>
    static xcb_window_t makeWindow(const char (&wmClass)[N], std::int16_t x)
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(sConnection)).data;
        const xcb_window_t window = xcb_generate_id(sConnection);
        xcb_create_window(sConnection, XCB_COPY_FROM_PARENT, window, screen->root, x, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(sConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, N - 1, wmClass);
        xcb_map_window(sConnection, window);
        xcb_flush(sConnection);
        return window;
    }
    static bool activate(xcb_window_t window)
    {
        return command("xdotool windowactivate --sync " + std::to_string(window));
    }

    static XvfbServer* sXvfb;
    static ChildProcess* sWindowManager;
    static xcb_connection_t* sConnection;
    static bool sReady;
    static xcb_window_t sFirst;
    static xcb_window_t sSecond;
};

XvfbServer* X11DesktopTest::sXvfb = nullptr;
ChildProcess* X11DesktopTest::sWindowManager = nullptr;
xcb_connection_t* X11DesktopTest::sConnection = nullptr;
bool X11DesktopTest::sReady = false;
xcb_window_t X11DesktopTest::sFirst = 0;
xcb_window_t X11DesktopTest::sSecond = 0;

TEST_F(X11DesktopTest, TheSourceReportsTheActiveWindowsClassAndInstance)
{
    sc::focus::X11FocusSource source;
    FocusReports reports(source);
    ASSERT_TRUE(reports.started()) << reports.error();
    ASSERT_TRUE(activate(sFirst));
    EXPECT_TRUE(reports.waitFor("First-App")) << reports.latest();
    ASSERT_TRUE(activate(sSecond));
    EXPECT_TRUE(reports.waitFor("Second-App")) << reports.latest();
    ASSERT_TRUE(activate(sFirst));
    EXPECT_TRUE(reports.waitFor("First-App")) << reports.latest();
    // The window in front goes: openbox activates none or the other; either way not this one.
    xcb_unmap_window(sConnection, sFirst);
    xcb_flush(sConnection);
    EXPECT_TRUE(reports.waitFor("Second-App") || reports.waitFor("")) << reports.latest();
    xcb_map_window(sConnection, sFirst);
    xcb_flush(sConnection);
}

TEST_F(X11DesktopTest, TheAgentSwitchesTheMouseToTheRulesProfileAndBack)
{
    followEndToEnd("X11", {{"DISPLAY", sXvfb->display()}, {"WAYLAND_DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", ""}},
                   "second-app", "First-App", [](const std::string& id) { return activate(id == "second-app" ? sSecond : sFirst); });
}

// ---- wlroots: sway headless ----

constexpr const char* kNobody = "65534";

class SwayDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("command -v sway >/dev/null && command -v foot >/dev/null && command -v setpriv >/dev/null") != 0) {
            sSkip = "sway, foot or setpriv is not installed";
            return;
        }
        char name[] = "/tmp/swiftcrest-sway-XXXXXX";
        if (!::mkdtemp(name)) return;
        sFolder = new std::filesystem::path(name);
        // Sway refuses to run as root: the compositor and its clients run as nobody, in a
        // runtime folder of nobody's; this process (root) can still reach its socket.
        if (::chown(name, 65534, 65534) != 0 || ::chmod(name, 0700) != 0) return;
        std::ofstream(*sFolder / "config") << "xwayland disable\n";
        sSway = asNobody({"/usr/bin/sway", "-c", (*sFolder / "config").string()},
                         {{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}});
        if (!waitForFile("wayland-1") || !waitForFile("sway-ipc.")) return;
        for (const auto& entry : std::filesystem::directory_iterator(*sFolder)) {
            if (entry.path().filename().string().starts_with("sway-ipc.")) ::setenv("SWAYSOCK", entry.path().c_str(), 1);
        }
        sFirst = asNobody({"/usr/bin/foot", "--app-id=first-app", "cat"}, {{"WAYLAND_DISPLAY", "wayland-1"}});
        sSecond = asNobody({"/usr/bin/foot", "--app-id=second-app", "cat"}, {{"WAYLAND_DISPLAY", "wayland-1"}});
        sReady = focus("first-app") && focus("second-app");
    }
    static void TearDownTestSuite()
    {
        delete sFirst;
        delete sSecond;
        delete sSway;
        sFirst = sSecond = sSway = nullptr;
        if (sFolder) std::filesystem::remove_all(*sFolder);
        delete sFolder;
        sFolder = nullptr;
    }
    void SetUp() override
    {
        if (sSkip) GTEST_SKIP() << sSkip;
        ASSERT_TRUE(sReady) << (sSway ? sSway->output() : std::string("no runtime folder"));
    }

    static ChildProcess* asNobody(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env)
    {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups"});
        env.emplace_back("XDG_RUNTIME_DIR", sFolder->string());
        env.emplace_back("HOME", sFolder->string());
        return new ChildProcess(argv, env);
    }
    // Waits, on the folder's changes, at most 30 seconds for a file whose name starts so.
    static bool waitForFile(const std::string& prefix)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, sFolder->c_str(), IN_CREATE | IN_MOVED_TO);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool found = false;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(*sFolder)) {
                if (entry.path().filename().string().starts_with(prefix)) found = true;
            }
            pollfd fd{watch, POLLIN, 0};
            if (!found && ::poll(&fd, 1, 500) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {
                }
            }
        }
        ::close(watch);
        return found;
    }
    // swaymsg retries while the client has not mapped its window yet (bounded).
    static bool focus(const std::string& appId)
    {
        for (int attempt = 0; attempt < 150; ++attempt) {
            if (command("swaymsg '[app_id=" + appId + "] focus'")) return true;
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 200);
        }
        return false;
    }

    static const char* sSkip;
    static std::filesystem::path* sFolder;
    static ChildProcess* sSway;
    static ChildProcess* sFirst;
    static ChildProcess* sSecond;
    static bool sReady;
};

const char* SwayDesktopTest::sSkip = nullptr;
std::filesystem::path* SwayDesktopTest::sFolder = nullptr;
ChildProcess* SwayDesktopTest::sSway = nullptr;
ChildProcess* SwayDesktopTest::sFirst = nullptr;
ChildProcess* SwayDesktopTest::sSecond = nullptr;
bool SwayDesktopTest::sReady = false;

TEST_F(SwayDesktopTest, TheSourceReportsTheActivatedToplevelsAppId)
{
    sc::focus::WlrFocusSource source((*sFolder / "wayland-1").string());
    FocusReports reports(source);
    ASSERT_TRUE(reports.started()) << reports.error();
    EXPECT_TRUE(reports.waitFor("second-app")) << reports.latest();
    ASSERT_TRUE(focus("first-app"));
    EXPECT_TRUE(reports.waitFor("first-app")) << reports.latest();
    ASSERT_TRUE(focus("second-app"));
    EXPECT_TRUE(reports.waitFor("second-app")) << reports.latest();
}

TEST_F(SwayDesktopTest, TheAgentSwitchesTheMouseToTheRulesProfileAndBack)
{
    followEndToEnd("wlroots", {{"WAYLAND_DISPLAY", (*sFolder / "wayland-1").string()}, {"DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "sway"}},
                   "FIRST-APP", "second-app", [](const std::string& id) { return focus(id == "FIRST-APP" ? "first-app" : id); });
}

// ---- KDE and GNOME: each its compositor, session bus and runtime folder ----

// A desktop run for the test alone: its runtime folder, buses, compositor and two clients, all
// taken down with it.
struct PrivateDesktop {
    ~PrivateDesktop()
    {
        first.reset();
        second.reset();
        compositor.reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
        bus.reset();
        systemBus.reset();
    }
    // Makes the runtime folder (private to this user); false when it cannot.
    bool makeFolder(const char* prefix)
    {
        std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!::mkdtemp(name.data())) return false;
        folder = name;
        return true;
    }
    // For a fixture's SetUp: skips or fails the case when the desktop is not there.
    void check()
    {
        if (!skip.empty()) GTEST_SKIP() << skip;
        if (!ready && compositor) compositor->stop();
        ASSERT_TRUE(ready) << fault << "\n" << (compositor ? compositor->output() : std::string());
    }

    std::string skip;
    std::string fault = "no runtime folder";
    std::unique_ptr<sc::script::test::PrivateSessionBus> systemBus;
    std::unique_ptr<sc::script::test::PrivateSessionBus> bus;
    std::filesystem::path folder;
    std::unique_ptr<ChildProcess> compositor;
    std::unique_ptr<ChildProcess> first;
    std::unique_ptr<ChildProcess> second;
    bool ready = false;
};

// Retries `line` (through sh) until it succeeds; 30 s at most.
bool retried(const std::string& line)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (command("sh -c '" + line + "'")) return true;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 200);
    }
    return false;
}

// ---- KDE: kwin_wayland --virtual ----

class KWinDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDesktop = std::make_unique<PrivateDesktop>();
        PrivateDesktop& desktop = *sDesktop;
        if (std::system("command -v kwin_wayland >/dev/null && command -v gdbus >/dev/null") != 0) {
            desktop.skip = "kwin_wayland or gdbus is not installed";
            return;
        }
        // KWin on a bus of its own: no other test's stand-in of KWin answers for it.
        desktop.bus = std::make_unique<sc::script::test::PrivateSessionBus>();
        if (desktop.bus->address().empty()) {
            desktop.skip = "no session bus of the test's own";
            return;
        }
        if (!desktop.makeFolder("swiftcrest-kwin")) return;
        // A copy carries no file capabilities: where the capability bounding set lacks the
        // cap_sys_resource Debian's binary asks for (containers) it would not even start, and
        // KWin does without it.
        std::error_code copied;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", desktop.folder / "kwin_wayland", copied);
        if (copied) return;
        desktop.compositor = std::make_unique<ChildProcess>(
            std::vector<std::string>{(desktop.folder / "kwin_wayland").string(), "--virtual", "--no-lockscreen", "--socket",
                                     "wayland-kwin", "--width", "800", "--height", "600"},
            std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", desktop.folder.string()},
                                                             {"HOME", desktop.folder.string()},
                                                             {"XDG_CONFIG_HOME", (desktop.folder / "config").string()},
                                                             {"DISPLAY", ""},
                                                             {"WAYLAND_DISPLAY", ""}});
        if (!retried(kScripting + "isScriptLoaded none")) {
            desktop.fault = "KWin's scripting interface did not answer";
            return;
        }
        // Each new window takes the focus: one after the other, each seen in front before the
        // next starts, since two starting together may map in either order.
        sc::focus::KWinFocusSource source(desktop.folder);
        FocusReports reports(source);
        desktop.first = client("first-app");
        desktop.ready = reports.started() && reports.waitFor("first-app");
        if (desktop.ready) {
            desktop.second = client("second-app");
            desktop.ready = reports.waitFor("second-app");
        }
        if (!desktop.ready) desktop.fault = "the windows were not seen in front in turn: " + reports.error() + reports.latest();
    }
    static void TearDownTestSuite() { sDesktop.reset(); }
    void SetUp() override { sDesktop->check(); }

    static std::unique_ptr<ChildProcess> client(const std::string& appId)
    {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{FOCUS_TEST_WINDOW_PATH, appId},
            std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", sDesktop->folder.string()},
                                                             {"WAYLAND_DISPLAY", "wayland-kwin"},
                                                             {"QT_QPA_PLATFORM", "wayland"}});
    }
    // A KWin script activates the window titled `appId` (KWin 6 and 5 name the calls apart).
    static bool activate(const std::string& appId)
    {
        const auto script = sDesktop->folder / "activate.js";
        std::ofstream(script) << "var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                                 "for (var i = 0; i < windows.length; ++i) {\n"
                                 "    if (windows[i].caption !== \"" << appId << "\") continue;\n"
                                 "    if (workspace.activeWindow !== undefined) workspace.activeWindow = windows[i];\n"
                                 "    else workspace.activeClient = windows[i];\n"
                                 "}\n";
        command(kScripting + "unloadScript swiftcrest-activate");
        return command(kScripting + "loadScript " + script.string() + " swiftcrest-activate") && command(kScripting + "start");
    }

    static inline const std::string kScripting =
        "gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.";
    static inline std::unique_ptr<PrivateDesktop> sDesktop;
};

TEST_F(KWinDesktopTest, TheScriptReportsTheActivatedWindowsClass)
{
    sc::focus::KWinFocusSource source(sDesktop->folder);
    FocusReports reports(source);
    ASSERT_TRUE(reports.started()) << reports.error();
    ASSERT_TRUE(activate("first-app"));
    EXPECT_TRUE(reports.waitFor("first-app")) << reports.latest();
    ASSERT_TRUE(activate("second-app"));
    EXPECT_TRUE(reports.waitFor("second-app")) << reports.latest();
}

TEST_F(KWinDesktopTest, TheAgentSwitchesTheMouseToTheRulesProfileAndBack)
{
    followEndToEnd("KDE", {{"WAYLAND_DISPLAY", (sDesktop->folder / "wayland-kwin").string()}, {"DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "KDE"},
                    {"XDG_RUNTIME_DIR", sDesktop->folder.string()}},
                   "first-app", "second-app", [](const std::string& id) { return activate(id); });
}

// ---- GNOME: gnome-shell --headless ----

class GnomeDesktopTest : public ::testing::Test {
protected:
    static constexpr const char* kExtension = "swiftcrest-focus@swiftcrest.org";
    static constexpr const char* kTestExtension = "swiftcrest-focus-test@swiftcrest.org";

    static void SetUpTestSuite()
    {
        sDesktop = std::make_unique<PrivateDesktop>();
        PrivateDesktop& desktop = *sDesktop;
        if (std::system("command -v gnome-shell >/dev/null && command -v foot >/dev/null && command -v gdbus >/dev/null") != 0) {
            desktop.skip = "gnome-shell, foot or gdbus is not installed";
            return;
        }
        // The shell wants a system bus to reach (logind and the rest it does without): one of the
        // test's own, made first, so the session bus made next replaces it in this process's
        // environment and hands it back when it goes.
        desktop.systemBus = std::make_unique<sc::script::test::PrivateSessionBus>();
        desktop.bus = std::make_unique<sc::script::test::PrivateSessionBus>();
        if (desktop.systemBus->address().empty() || desktop.bus->address().empty()) {
            desktop.skip = "no buses of the test's own";
            return;
        }
        if (!desktop.makeFolder("swiftcrest-gnome")) return;
        // Both extensions where the shell looks for a user's own; the settings in memory, so
        // enabling them touches no one's dconf.
        const auto extensions = desktop.folder / "data" / "gnome-shell" / "extensions";
        std::error_code copied;
        std::filesystem::create_directories(extensions, copied);
        std::filesystem::copy(SWIFTCREST_SOURCE_DIR "/resources/gnome-shell/swiftcrest-focus@swiftcrest.org",
                              extensions / kExtension, copied);
        std::filesystem::copy(SWIFTCREST_SOURCE_DIR "/tests/platform/focus/swiftcrest-focus-test@swiftcrest.org",
                              extensions / kTestExtension, copied);
        if (copied) {
            desktop.fault = "the extensions could not be copied: " + copied.message();
            return;
        }
        desktop.compositor = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                     "800x600", "--wayland-display=wayland-gnome"},
            std::vector<std::pair<std::string, std::string>>{
                {"XDG_RUNTIME_DIR", desktop.folder.string()}, {"HOME", desktop.folder.string()},
                {"XDG_CONFIG_HOME", (desktop.folder / "config").string()},
                {"XDG_DATA_HOME", (desktop.folder / "data").string()}, {"GSETTINGS_BACKEND", "memory"},
                {"DBUS_SYSTEM_BUS_ADDRESS", desktop.systemBus->address()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                {"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}});
        if (!retried(kShell + "Extensions.ListExtensions")) {
            desktop.fault = "GNOME Shell's extensions interface did not answer";
            return;
        }
        if (!command(kShell + "Extensions.EnableExtension " + kExtension) ||
            !command(kShell + "Extensions.EnableExtension " + kTestExtension)) {
            desktop.fault = "the extensions could not be enabled";
            return;
        }
        desktop.first = client("first-app");
        desktop.second = client("second-app");
        desktop.ready = retried(activation("first-app")) && retried(activation("second-app"));
        if (!desktop.ready) desktop.fault = "the windows could not be activated";
    }
    static void TearDownTestSuite() { sDesktop.reset(); }
    void SetUp() override { sDesktop->check(); }

    static std::unique_ptr<ChildProcess> client(const std::string& appId)
    {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/foot", "--app-id=" + appId, "--title=" + appId, "cat"},
            std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", sDesktop->folder.string()},
                                                             {"WAYLAND_DISPLAY", "wayland-gnome"}});
    }
    // The command line that has the test extension activate the window titled `title`; it
    // succeeds only when the window was there.
    static std::string activation(const std::string& title)
    {
        return "gdbus call --session -d org.swiftcrest.FocusTest -o /org/swiftcrest/FocusTest -m "
               "org.swiftcrest.FocusTest.Activate " + title + " | grep -q true";
    }
    static bool activate(const std::string& title) { return command("sh -c '" + activation(title) + "'"); }

    static inline const std::string kShell = "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.";
    static inline std::unique_ptr<PrivateDesktop> sDesktop;
};

TEST_F(GnomeDesktopTest, TheExtensionReportsTheFocusedWindowsClass)
{
    sc::focus::GnomeFocusSource source;
    FocusReports reports(source);
    ASSERT_TRUE(reports.started()) << reports.error();
    ASSERT_TRUE(activate("first-app"));
    EXPECT_TRUE(reports.waitFor("first-app")) << reports.latest();
    ASSERT_TRUE(activate("second-app"));
    EXPECT_TRUE(reports.waitFor("second-app")) << reports.latest();
}

TEST_F(GnomeDesktopTest, TheAgentSwitchesTheMouseToTheRulesProfileAndBack)
{
    followEndToEnd("GNOME", {{"WAYLAND_DISPLAY", (sDesktop->folder / "wayland-gnome").string()}, {"DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                   "first-app", "second-app", [](const std::string& id) { return activate(id); });
}

} // namespace
