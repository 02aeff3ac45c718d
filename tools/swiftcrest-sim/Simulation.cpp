#include "Simulation.h"

#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "Daemon/SensDrawer.h"
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "ValueText.h"
#include "common/ApplicationRules.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/MainBundle.h"
#include "platform/core/RunLoop.h"
#include "platform/devices/MouseReport.h"
#include "platform/focus/FocusSourceChoice.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/prefs/PreferenceLocation.h"
#include "platform/script/RecordingScriptRunner.h"
#include "platform/session/Session.h"
#include "tools/swiftcrest-replay/ReplayText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sc::tools {
namespace {

using core::Ref;

// Largest report the report command accepts.
constexpr std::size_t kMaxReportBytes = 64;
// Profiles are numbered 0 to kProfileCount inclusive, which the error messages give as 0 to 5.
constexpr int kProfileCount = 5;
using devices::kMouseButtonBits;
using devices::kProfileButtonBit;
// The media commands' scripts among the agent's resources.
constexpr const char* kMediaScripts[] = {"Play",        "Stop",        "NextTrack", "PrevTrack",
                                         "NextChapter", "PrevChapter", "Repeat",    "Shuffle"};

Ref<core::String> cfString(std::string_view text) { return core::make<core::String>(std::string(text)); }

// line is a copy, so taking its first word leaves the caller's line intact. These commands either
// only send a mouse report or run the loop themselves.
bool isReportOrWait(std::string_view line)
{
    const std::string_view command = nextWord(line);
    return command == "wait" || command == "move" || command == "press" || command == "release" || command == "wheel" ||
           command == "report" || command == "profile-button";
}

// Both bounds are inclusive: "5" passes for 0 to 5, and "6" gives no value.
std::optional<std::int64_t> parseInRange(std::string_view text, std::int64_t low, std::int64_t high)
{
    auto value = parseInteger(text);
    return value && *value >= low && *value <= high ? value : std::nullopt;
}

// "500ms", "15s", "2m", "1h"; a decimal amount is allowed ("1.5s").
std::optional<core::Duration> parseDuration(std::string_view text)
{
    // The unit starts at the first character that is neither a digit nor a dot. A line with no
    // amount ("s") or no unit ("15") is refused.
    const std::size_t unit = text.find_first_not_of("0123456789.");
    if (unit == 0 || unit == std::string_view::npos) return std::nullopt;
    double amount = 0;
    // The amount must be used up exactly, so "1.2.3s" fails on its second dot.
    auto [end, ec] = std::from_chars(text.data(), text.data() + unit, amount);
    if (ec != std::errc{} || end != text.data() + unit || !std::isfinite(amount)) return std::nullopt;
    const std::string_view suffix = text.substr(unit);
    double seconds = 0;
    // "500ms" gives 0.5 seconds and "2m" gives 120.
    if (suffix == "ms") seconds = amount / 1000;
    else if (suffix == "s") seconds = amount;
    else if (suffix == "m") seconds = amount * 60;
    else if (suffix == "h") seconds = amount * 3600;
    else return std::nullopt;
    // A year of virtual time is more than any scenario needs.
    if (seconds > 366.0 * 24 * 3600) return std::nullopt;
    return core::durationFromSeconds(seconds);
}

// An integer, a real with a dot, or for ButtonMappings the hex list of swiftcrest-replay.
Ref<core::Object> parsePrefsValue(std::string_view key, std::string_view text, std::string& error)
{
    // ButtonMappings is always an array, even with a single item.
    if (key == "ButtonMappings") return parseMappings(text, error);
    // A dot picks the real reading: "1.5" becomes a float64 and "2" an int64. "1e3" has no dot and
    // fails as an integer.
    if (text.find('.') != std::string_view::npos) {
        double real = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), real);
        if (ec == std::errc{} && end == text.data() + text.size() && std::isfinite(real)) return OSNumber::float64(real);
    } else if (auto integer = parseInteger(text)) {
        return OSNumber::int64(*integer);
    }
    error = "value of " + std::string(key) + " is not an integer or a real: \"" + std::string(text) + "\"";
    return nullptr;
}

// Synchronizing first makes the copy show the latest stored values. The Copy call hands over its
// reference, which adopt takes without adding another. Callers check for null.
Ref<core::Dictionary> storedDomain()
{
    const auto domain = cfString(kPrefsDomain);
    CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    return Ref<core::Dictionary>::adopt(const_cast<core::Dictionary*>(
        CFPreferencesCopyMultiple(nullptr, domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost)));
}

} // namespace

// fLog writes to the capture's original standard output, so its own lines bypass the capture. The
// agent's captured output comes back through it as "agent out:" or "agent err:" lines.
Simulation::Simulation(std::filesystem::path home)
    : fHome(std::move(home))
    , fCapture([this](bool isError, std::string_view line) {
        const std::string stream = isError ? "agent err:" : "agent out:";
        fLog.line(line.empty() ? stream : stream + " " + std::string(line));
    })
    , fLog(fCapture.originalOut(), fClock)
{
    // The clock is installed first, so timers made by the later steps run on virtual time. The
    // home is set up before anything reads preferences.
    core::setCurrentClock(&fClock);
    setUpHome();
    startDaemon();
    fSession = std::make_shared<session::ScriptedSessionSource>(session::SessionState{});
    session::setSessionSource(fSession);
    focus::setFocusSource(fFocus);
    prefs::DistributedNotificationCenter::defaultCenter().setTransport(
        std::make_unique<prefs::NotificationInProcessTransport>());
    graphics::setMainDisplay(std::make_shared<graphics::HeadlessDisplay>());
    // The user switch always reports success without changing the process's user; the destructor
    // puts ::setuid back.
    Application::GetApp()->SetUserSwitch([](uid_t) { return 0; });
    setUpMediaScripts();
    observeEverything();
}

void Simulation::setUpHome()
{
    std::error_code error;
    if (fHome.empty()) {
        char name[] = "/tmp/swiftcrest-sim-XXXXXX";
        // mkdtemp fills in the X's and creates the folder. fOwnHome lets the destructor delete
        // only a home made here.
        if (::mkdtemp(name)) {
            fHome = name;
            fOwnHome = true;
        } else {
            error = std::error_code(errno, std::generic_category());
        }
    }
    // The preference store takes only an absolute configuration folder.
    if (!error) fHome = std::filesystem::absolute(fHome, error);
    const auto config = fHome / ".config";
    // create_directories also makes the home itself when it is missing. .config is only named
    // here, not created.
    if (!error) std::filesystem::create_directories(fHome / "Resources", error);
    if (error) {
        std::fprintf(fCapture.originalErr(), "swiftcrest-sim: cannot make the home %s: %s\n",
                     fHome.empty() ? "under /tmp" : fHome.c_str(), error.message().c_str());
        // Without a home the simulation cannot run, so it reports on the original standard error
        // and exits with status 2.
        std::exit(2);
    }
    ::setenv("HOME", fHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Whatever user logs in, the preferences live in this home.
    prefs::setUserConfigDirectoryResolver([config](std::string_view) { return std::optional(config); });
}

void Simulation::setUpMediaScripts()
{
    // The media scripts as empty files the recording runner stands in for: each run is logged
    // and reports that a player took the command.
    const auto resources = fHome / "Resources";
    // Each media script gets an empty file at its resource path and an outcome of true, so every
    // run counts as handled.
    auto runner = std::make_shared<script::RecordingScriptRunner>();
    for (const char* name : kMediaScripts) {
        const auto path = resources / (std::string(name) + ".scpt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file) std::fclose(file);
        runner->setOutcome(path.string(), script::NSAppleEventDescriptor::descriptorWithBoolean(true));
    }
    // Runs are logged by file stem, for example "script Play".
    runner->setRunObserver(
        [this](const std::string& path) { fLog.line("script " + std::filesystem::path(path).stem().string()); });
    // The bundle's resource folder points at these files, so the agent finds its scripts there.
    core::setMainBundleResourceDirectory(resources.string());
    script::setScriptRunner(runner);
}

void Simulation::startDaemon()
{
    // Events posted into the HID system go to fPosted.
    fKernel = std::make_unique<iokit::Kernel>(IOWorkQueue::Mode::Inline, &fPosted);
    fServer = std::make_unique<iokit::RegistryServer>(*fKernel);
    // The personality ties the driver class to the Swiftcrest vendor and product IDs.
    fKernel->addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                  kSwiftcrestVendorID, kSwiftcrestProductID);
    // Reports handed on by a driver are logged under the name of the mouse below it, or "?" when
    // none is found.
    fKernel->hidSystem()->setReportObserver([this](IOService* sender, std::span<const std::uint8_t> report) {
        const std::string* name = mouseNameOfDriver(sender);
        fLog.line("os " + (name ? *name : std::string("?")) + " report " + hex(report));
    });
    fKernel->hidSystem()->setParameterObserver(
        [this](const char* key, OSObject* value) { fLog.line("hid " + std::string(key) + " " + valueText(value)); });
    // The agent reaches the registry through an in-process transport bound to this server.
    iokit::setRegistryTransport(std::make_shared<iokit::InProcessTransport>(*fServer));
}

void Simulation::restartDaemon()
{
    fLog.line("daemon restart");
    // The agent's connection goes first, and with it, by the daemon's own release, whatever the
    // agent's posted events still held; then the mice with their drivers, unheard by the agent.
    iokit::setRegistryTransport(nullptr);
    // detachMouse keeps each entry in fMice, so the same mice can be plugged into the new kernel
    // below.
    for (auto& [name, mouse] : fMice) detachMouse(mouse);
    fKernel->hidSystem()->setReportObserver(nullptr);
    fKernel->hidSystem()->setParameterObserver(nullptr);
    fServer.reset();
    fKernel.reset();
    // The agent hears of the loss on its run loop, as its link to the daemon tells it.
    Application* app = Application::GetApp();
    // Only a running agent is told of the loss and the return.
    if (fAgent == AgentState::Running) app->RegistryLost();
    startDaemon();
    // Replugging gives each mouse a new entry, driver and interest handler in the new kernel.
    for (auto& [name, mouse] : fMice) plugIn(mouse);
    if (fAgent == AgentState::Running) app->RegistryReturned();
}

void Simulation::observeEverything()
{
    prefs::DistributedNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const prefs::Notification& n) {
            // Each notification is logged as "notify OBJECT key=value ...", with "-" when there is
            // no object text.
            std::string text = "notify " + n.objectText().value_or("-");
            if (n.userInfo) {
                for (const auto& [key, value] : n.userInfo->entries()) text += " " + key + "=" + valueText(value.get());
            }
            fLog.line(text);
        },
        std::nullopt, std::nullopt);
    // Values are shown with one decimal each and joined by commas, for example "overlay show
    // 3.0,4.5".
    SensDrawer::SetObserver({[this](const double values[], unsigned count) {
                                 std::string text = "overlay show ";
                                 char value[32];
                                 for (unsigned i = 0; i < count; ++i) {
                                     std::snprintf(value, sizeof value, "%s%.1f", i ? "," : "", values[i]);
                                     text += value;
                                 }
                                 fLog.line(text);
                             },
                             [this] { fLog.line("overlay hide"); }});
}

Simulation::~Simulation()
{
    // The agent is stopped first, while the daemon and mice it may still talk to still exist.
    stopAgent();
    for (auto& [name, mouse] : fMice) detachMouse(mouse);
    fMice.clear();
    // The remaining steps undo the constructor's installs, roughly in reverse.
    fKernel->hidSystem()->setReportObserver(nullptr);
    fKernel->hidSystem()->setParameterObserver(nullptr);
    prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    iokit::setRegistryTransport(nullptr);
    session::setSessionSource(nullptr);
    focus::setFocusSource(nullptr);
    script::setScriptRunner(nullptr);
    core::setMainBundleResourceDirectory({});
    SensDrawer::SetObserver({});
    graphics::setMainDisplay(nullptr);
    prefs::setUserConfigDirectoryResolver(nullptr);
    Application::GetApp()->SetUserSwitch(::setuid);
    std::fflush(fCapture.originalOut());
    // The clock is removed last, after the final output is flushed.
    core::setCurrentClock(nullptr);
    if (fOwnHome && !fHome.empty()) {
        // Errors while removing the home are ignored.
        std::error_code ignored;
        std::filesystem::remove_all(fHome, ignored);
    }
}

int Simulation::run(std::istream& in)
{
    bool allGood = true;
    std::string text;
    unsigned number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string_view line = trim(text);
        // Comments and blank lines still count toward line numbers, but they skip settling.
        if (line.empty() || line.front() == '#') continue;
        const std::string error = execute(line);
        // A report of the mouse only needs the run loop when its driver spoke to the agent, and a
        // wait has run it after every timer: long captures stay fast.
        if (!isReportOrWait(line) || fDriverSpoke) settle();
        // The flag is reset after every line, so one driver message forces only one settle.
        fDriverSpoke = false;
        if (error.empty()) continue;
        allGood = false;
        // Output is flushed before the error is written, so the error follows the lines logged
        // before it.
        std::fflush(fCapture.originalOut());
        std::fprintf(fCapture.originalErr(), "error %u: %s\n", number, error.c_str());
    }
    std::fflush(fCapture.originalOut());
    return allGood ? 0 : 1;
}

std::string Simulation::execute(std::string_view line)
{
    const std::string_view command = nextWord(line);
    if (command == "login") return doLogin(line);
    if (command == "session") return doSession(line);
    if (command == "agent") return doAgent(line);
    if (command == "mouse") return doMouse(line);
    if (command == "press" || command == "release" || command == "profile-button") return doButton(command, line);
    if (command == "wheel" || command == "move" || command == "report") return doReport(command, line);
    if (command == "wait") return doWait(line);
    if (command == "prefs") return doPrefs(line);
    if (command == "hid") return doHid(line);
    if (command == "focus") return doFocus(line);
    if (command == "daemon") return doDaemon(line);
    return "unknown command \"" + std::string(command) + "\"";
}

std::string Simulation::doLogin(std::string_view arguments)
{
    const std::string_view user = nextWord(arguments);
    // The UID must be 0 to 0x7FFFFFFF, and nothing may follow it.
    const auto uid = parseInRange(nextWord(arguments), 0, 0x7FFFFFFF);
    if (user.empty() || !uid || !arguments.empty()) return "login needs USER UID";
    fSession->setState({true, std::string(user), static_cast<uid_t>(*uid), true});
    return {};
}

std::string Simulation::doSession(std::string_view arguments)
{
    if (arguments == "active") {
        fSession->activate();
    } else if (arguments == "inactive") {
        fSession->deactivate();
    } else {
        return "session needs active or inactive";
    }
    return {};
}

std::string Simulation::doFocus(std::string_view arguments)
{
    if (arguments.empty()) return "focus needs APP_ID [INSTANCE] or none";
    if (arguments == "none") {
        // none focuses an empty application.
        fFocus->focus({});
        return {};
    }
    focus::FocusedApplication application;
    while (!arguments.empty()) application.ids.emplace_back(nextWord(arguments));
    // All words are gathered before the count is checked, so three or more words are refused as a
    // whole.
    if (application.ids.size() > 2) return "focus needs APP_ID [INSTANCE] or none";
    fFocus->focus(std::move(application));
    return {};
}

std::string Simulation::doAgent(std::string_view arguments)
{
    if (arguments == "start") {
        // Refused unless Stopped, which includes the time spent waiting for login.
        if (fAgent != AgentState::Stopped) return "the agent is already running";
        fAgent = AgentState::WaitingForLogin;
        // Calling the handler directly makes the first login check happen now instead of a second
        // later.
        agentTimerFired(nullptr, this);
        return {};
    }
    if (arguments == "quit") {
        if (fAgent == AgentState::Stopped) return "no agent is running";
        stopAgent();
        return {};
    }
    return "agent needs start or quit";
}

void Simulation::agentTimerFired(CFRunLoopTimerRef, void* info)
{
    // Moves the agent through its start: while WaitingForLogin it polls each second. Once logged
    // in it becomes Starting, and the next tick calls Start, which leaves it Running or Stopped.
    // With "login" before "agent start", Start runs after one virtual second.
    auto& sim = *static_cast<Simulation*>(info);
    // The previous timer is freed before a new one is made. With no timer, as on the direct call,
    // this does nothing.
    sim.cancelAgentTimer();
    Application* app = Application::GetApp();
    if (sim.fAgent == AgentState::WaitingForLogin) {
        // As Run: poll once a second until logged in, then one more second before starting.
        if (app->IsLoggedIn()) sim.fAgent = AgentState::Starting;
        // Rescheduled both while still waiting and after the switch to Starting.
        sim.scheduleAgentTimer(1.0);
    } else if (sim.fAgent == AgentState::Starting) {
        // A failed Start leaves the agent Stopped, and no further timer is scheduled.
        sim.fAgent = app->Start() ? AgentState::Running : AgentState::Stopped;
    }
}

void Simulation::scheduleAgentTimer(double delaySeconds)
{
    // info carries this into the callback. The null retain and release callbacks mean the timer
    // does not own the simulation.
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    // An interval of 0 makes a one-shot timer.
    fAgentTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + delaySeconds, 0, 0, 0,
                                       agentTimerFired, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), fAgentTimer, kCFRunLoopDefaultMode);
}

void Simulation::cancelAgentTimer()
{
    if (!fAgentTimer) return;
    CFRunLoopTimerInvalidate(fAgentTimer);
    // Invalidating takes the timer off the run loop; the release balances the Create.
    CFRelease(fAgentTimer);
    fAgentTimer = nullptr;
}

void Simulation::stopAgent()
{
    cancelAgentTimer();
    // Terminate is called only for an agent that started. settle then runs whatever its quitting
    // left on the run loop.
    if (fAgent == AgentState::Running) Application::GetApp()->Terminate();
    fAgent = AgentState::Stopped;
    settle();
}

std::string Simulation::doMouse(std::string_view arguments)
{
    const std::string_view verb = nextWord(arguments);
    const std::string name(nextWord(arguments));
    // Every verb needs a NAME.
    if (name.empty()) return "mouse " + std::string(verb) + " needs a NAME";
    if (verb == "attach") {
        // Names must be unique among attached mice.
        if (fMice.contains(name)) return "a mouse named " + name + " is already attached";
        devices::SimulatedMouseIdentity identity;
        identity.vendorID = kSwiftcrestVendorID;
        identity.productID = kSwiftcrestProductID;
        // Options are KEY=VALUE with a 16-bit value: version (1 or 2), firmware, vid and pid. vid
        // and pid override the Swiftcrest defaults set above.
        while (!arguments.empty()) {
            const std::string_view option = nextWord(arguments);
            const std::size_t equals = option.find('=');
            const std::string_view key = option.substr(0, equals);
            const auto value = equals == std::string_view::npos ? std::nullopt
                                                                : parseInRange(option.substr(equals + 1), 0, 0xFFFF);
            if (!value) return "mouse attach: \"" + std::string(option) + "\" is not KEY=VALUE with a 16-bit value";
            if (key == "version") {
                if (*value != 1 && *value != 2) return "mouse attach: version is 1 or 2";
                identity.hardwareVersion = static_cast<int>(*value);
            } else if (key == "firmware") identity.firmwareVersion = static_cast<UInt16>(*value);
            else if (key == "vid") identity.vendorID = static_cast<UInt32>(*value);
            else if (key == "pid") identity.productID = static_cast<UInt32>(*value);
            else return "mouse attach: unknown option \"" + std::string(option) + "\"";
        }
        attachMouse(name, identity);
        return {};
    }
    auto it = fMice.find(name);
    if (verb == "detach") {
        // The mouse is unplugged and then dropped from fMice.
        if (it == fMice.end()) return "no mouse named " + name;
        detachMouse(it->second);
        fMice.erase(it);
        return {};
    }
    if (verb == "exclusive") {
        // The registry refuses the next opens of whichever mouse is opened: in a scenario, the
        // one attached next (it may not be attached yet).
        const auto count = parseInRange(nextWord(arguments), 0, 1000);
        if (!count || !arguments.empty()) return "mouse exclusive needs NAME N (0 to 1000)";
        // The refusal count is kept by the server for whichever mouse opens next. NAME is not
        // looked up, only required.
        fServer->refuseNextUsbOpens(static_cast<unsigned>(*count));
        return {};
    }
    return "mouse needs attach, detach or exclusive";
}

void Simulation::attachMouse(const std::string& name, const devices::SimulatedMouseIdentity& identity)
{
    Mouse mouse;
    mouse.device = std::make_unique<devices::SimulatedMouse>(identity);
    // Requests log as "usb NAME", followed by the same hex fields as swiftcrest-replay.
    mouse.device->setRequestObserver([this, name](const devices::ReceivedDeviceRequest& r) {
        char text[64];
        std::snprintf(text, sizeof text, " %02x %02x %04x %04x %04x ", r.requestType, r.request, r.value, r.index,
                      r.length);
        fLog.line("usb " + name + text + (r.data.empty() ? std::string("-") : hex(r.data)) +
                  (r.result == kIOReturnSuccess ? " ok" : " fail"));
    });
    // plugIn works on the element stored in fMice, not on the local mouse it was moved from.
    plugIn(fMice.emplace(name, std::move(mouse)).first->second);
}

void Simulation::plugIn(Mouse& mouse)
{
    const auto& identity = mouse.device->identity();
    // The entry registers the device with the current kernel under its identity's IDs and release
    // number.
    mouse.entry = fKernel->attachUsbDevice(identity.vendorID, identity.productID, identity.releaseNumber,
                                           mouse.device.get());
    IOUSBDevice* entry = mouse.entry.get();
    // Reports the simulated device sends go straight into its registry entry.
    mouse.device->setReportSink([entry](std::span<const std::uint8_t> bytes) { entry->deliverInputReport(bytes); });
    mouse.driver = Ref<IOService>::retain(entry->getClient());
    // The token stays 0 when the entry has no client driver, and then no handler is installed.
    mouse.driverToken = 0;
    if (mouse.driver) {
        // Any message from this driver marks fDriverSpoke, so run settles the loop after the
        // report that caused it.
        mouse.driverToken = mouse.driver->addInterestHandler([this](IOService*, UInt32, void*) { fDriverSpoke = true; });
    }
}

void Simulation::detachMouse(Mouse& mouse)
{
    // The handler is removed before the device is detached from the kernel.
    if (mouse.driver) mouse.driver->removeInterestHandler(mouse.driverToken);
    mouse.device->setReportSink(nullptr);
    fKernel->detachUsbDevice(mouse.entry.get());
}

const std::string* Simulation::mouseNameOfDriver(IOService* driver) const
{
    // The driver sits on its USB device, a level or two down.
    for (IOService* provider = driver ? driver->getProvider() : nullptr; provider; provider = provider->getProvider()) {
        for (const auto& [name, mouse] : fMice) {
            if (mouse.entry.get() == provider) return &name;
        }
    }
    return nullptr;
}

std::string Simulation::doButton(std::string_view command, std::string_view arguments)
{
    auto it = fMice.find(nextWord(arguments));
    if (it == fMice.end()) return std::string(command) + ": no such mouse";
    Mouse& mouse = it->second;
    if (command == "profile-button") {
        if (arguments != "down" && arguments != "up") return "profile-button needs NAME down|up";
        // Sets or clears only the profile-button bit and keeps every other held button.
        mouse.buttons = arguments == "down" ? static_cast<std::uint8_t>(mouse.buttons | kProfileButtonBit) : static_cast<std::uint8_t>(mouse.buttons & ~kProfileButtonBit);
    } else {
        const auto button = parseInRange(arguments, 1, 5);
        if (!button) return std::string(command) + " needs NAME B (B 1 to 5)";
        // Buttons 1 to 5 map to their bits through kMouseButtonBits.
        const std::uint8_t bit = kMouseButtonBits[*button - 1];
        mouse.buttons = static_cast<std::uint8_t>(command == "press" ? mouse.buttons | bit : mouse.buttons & ~bit);
    }
    // Every press and release sends a full report holding all buttons still held.
    mouse.device->sendReport(devices::mouseReport(mouse.buttons));
    return {};
}

std::string Simulation::doReport(std::string_view command, std::string_view arguments)
{
    auto it = fMice.find(nextWord(arguments));
    if (it == fMice.end()) return std::string(command) + ": no such mouse";
    Mouse& mouse = it->second;
    std::vector<std::uint8_t> report;
    if (command == "wheel") {
        const auto steps = parseInRange(arguments, -128, 127);
        if (!steps) return "wheel needs NAME N (-128 to 127)";
        // Wheel and move reports carry the held buttons, so scrolling or moving does not release
        // them.
        const auto bytes = devices::mouseReport(mouse.buttons, static_cast<std::int8_t>(*steps));
        report.assign(bytes.begin(), bytes.end());
    } else if (command == "move") {
        const auto dx = parseInRange(nextWord(arguments), -32768, 32767);
        const auto dy = parseInRange(nextWord(arguments), -32768, 32767);
        if (!dx || !dy || !arguments.empty()) return "move needs NAME DX DY (-32768 to 32767)";
        const auto bytes = devices::mouseReport(mouse.buttons, 0, static_cast<std::int16_t>(*dx), static_cast<std::int16_t>(*dy));
        report.assign(bytes.begin(), bytes.end());
    } else {
        auto bytes = parseHexBytes(arguments);
        if (!bytes || bytes->empty() || bytes->size() > kMaxReportBytes) return "report needs NAME and 1 to 64 hex bytes";
        report = std::move(*bytes);
        // The first byte of a raw report becomes the held-button state, so later press, move and
        // wheel reports continue from it.
        mouse.buttons = report[0];
    }
    mouse.device->sendReport(report);
    return {};
}

std::string Simulation::doWait(std::string_view arguments)
{
    const auto duration = parseDuration(arguments);
    if (!duration) return "wait needs a DURATION such as 500ms, 15s, 2m or 1h";
    runFor(*duration);
    return {};
}

std::string Simulation::doPrefs(std::string_view arguments)
{
    const std::string_view verb = nextWord(arguments);
    if (verb == "set") return doPrefsSet(arguments);
    const auto domain = cfString(kPrefsDomain);
    if (verb == "number") {
        const auto number = parseInteger(arguments);
        if (!number) return "prefs number needs an integer";
        // Writes ProfileNumber straight into the store. No notification is posted.
        CFPreferencesSetValue(cfString("ProfileNumber").get(), OSNumber::int64(*number).get(), domain.get(),
                              kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        return {};
    }
    if (verb == "post") {
        // The profile must be 0 to 5.
        const auto number = parseInRange(arguments, 0, kProfileCount);
        if (!number) return "prefs post needs PROFILE (0 to 5)";
        auto stored = storedDomain();
        auto* profiles = stored ? stored->getAs<core::Array>("ProfileArray") : nullptr;
        auto* profile = profiles ? core::dynamicCast<core::Dictionary>(profiles->at(static_cast<std::size_t>(*number)))
                                 : nullptr;
        if (!profile) return "the stored domain has no profile " + std::to_string(*number);
        // The notification carries a copy of the stored profile with ProfileNumber added. It is
        // posted under kNotificationName with the object "PrefsChange".
        auto userInfo = profile->copy();
        userInfo->set("ProfileNumber", OSNumber::int32(*number));
        prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName, "PrefsChange",
                                                                               userInfo.get());
        return {};
    }
    if (verb == "apps") {
        // The rules as the Applications dialog stores them, in order; none clears them.
        std::vector<ApplicationRule> rules;
        while (!arguments.empty()) {
            const std::string_view assignment = nextWord(arguments);
            const std::size_t equals = assignment.find('=');
            // "=3" is refused because its key is empty, and "App" because it has no '='.
            const auto profile = equals == std::string_view::npos ? std::nullopt : parseInteger(assignment.substr(equals + 1));
            if (equals == 0 || !profile) return "prefs apps needs APP_ID=PROFILE ...";
            rules.push_back({std::string(assignment.substr(0, equals)), static_cast<int>(*profile)});
        }
        // The rules are stored in the order given; "prefs apps" with no rules clears them.
        StoreApplicationRules(rules);
        return {};
    }
    if (verb == "dump") {
        if (!arguments.empty()) return "prefs dump takes no arguments";
        auto stored = storedDomain();
        // The root's empty path is skipped; each leaf logs as "prefs PATH VALUE".
        forEachLeaf("", stored.get(), [this](const std::string& path, const core::Object* leaf) {
            if (!path.empty()) fLog.line("prefs " + path + " " + valueText(leaf));
        });
        return {};
    }
    return "prefs needs set, number, post, apps or dump";
}

std::string Simulation::doPrefsSet(std::string_view arguments)
{
    // Every value is parsed before the store is read, so one bad value writes nothing.
    const auto number = parseInRange(nextWord(arguments), 0, kProfileCount);
    if (!number) return "prefs set needs PROFILE (0 to 5) and KEY=VALUE ...";
    if (arguments.empty()) return "prefs set needs at least one KEY=VALUE";
    std::vector<std::pair<std::string, Ref<core::Object>>> values;
    while (!arguments.empty()) {
        const std::string_view assignment = nextWord(arguments);
        const std::size_t equals = assignment.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return "expected KEY=VALUE, found \"" + std::string(assignment) + "\"";
        }
        std::string error;
        const std::string_view key = assignment.substr(0, equals);
        auto value = parsePrefsValue(key, assignment.substr(equals + 1), error);
        if (!value) return error;
        values.emplace_back(key, std::move(value));
    }
    auto stored = storedDomain();
    auto* profiles = stored ? stored->getAs<core::Array>("ProfileArray") : nullptr;
    auto* profile =
        profiles ? core::dynamicCast<core::Dictionary>(profiles->at(static_cast<std::size_t>(*number))) : nullptr;
    if (!profile) return "the stored domain has no profile " + std::to_string(*number);
    // The profile and the profile array are both copied. The changed profile replaces its slot,
    // and the whole array is written back and synchronized.
    auto changed = profile->copy();
    for (auto& [key, value] : values) changed->set(key, value);
    auto newProfiles = profiles->copy();
    newProfiles->replace(static_cast<std::size_t>(*number), changed);
    const auto domain = cfString(kPrefsDomain);
    CFPreferencesSetValue(cfString("ProfileArray").get(), newProfiles.get(), domain.get(), kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    return {};
}

std::string Simulation::doHid(std::string_view arguments)
{
    if (arguments != "dump") return "hid needs dump";
    // Logs every leaf of the HID system's parameters as "hid PATH VALUE".
    auto parameters = fKernel->hidSystem()->copyProperty(kIOHIDParametersKey);
    forEachLeaf("", parameters.get(), [this](const std::string& path, const core::Object* leaf) {
        if (!path.empty()) fLog.line("hid " + path + " " + valueText(leaf));
    });
    return {};
}

std::string Simulation::doDaemon(std::string_view arguments)
{
    if (arguments != "restart") return "daemon needs restart";
    restartDaemon();
    return {};
}

void Simulation::settle()
{
    auto& loop = core::RunLoop::current();
    // Runs zero-timeout passes until one handles nothing. The bound of 10000 passes only guards
    // against work that keeps re-queuing itself.
    for (int guard = 0; guard < 10000; ++guard) {
        if (loop.runOnce(core::Duration::zero()) != core::RunResult::Handled) break;
    }
}

void Simulation::runFor(core::Duration duration)
{
    // Example: "wait 2s" at 0 with the agent timer due at 1s. The clock jumps to 1s and settles,
    // the timer reschedules for 2s, the clock jumps to 2s and settles again, and the next timer
    // lies past the end.
    const auto end = fClock.now() + duration;
    auto& loop = core::RunLoop::current();
    // Each pass fires at least the timer that was due; the bound only guards against a loop
    // that makes no progress.
    for (long guard = 0; guard < 100'000'000; ++guard) {
        const auto next = loop.nextTimerFireTime();
        if (!next || *next > end) break;
        fClock.advanceTo(*next);
        settle();
    }
    // The clock ends exactly at the end time, even when no timer was due.
    fClock.advanceTo(end);
}

} // namespace sc::tools
