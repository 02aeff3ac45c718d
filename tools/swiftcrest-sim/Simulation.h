#pragma once

// The whole system in one process on the virtual clock: the registry with simulated mice and the
// driver, the agent, the in-process notification center, a preference store in a home of its
// own, a scripted login session. A scenario drives it one command per line; everything that
// happens is printed as it happens (EventLog).
#include "EventLog.h"
#include "PostedEventLog.h"
#include "StdioCapture.h"
#include "platform/core/CFRunLoop.h"
#include "platform/core/Clock.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/focus/ScriptedFocusSource.h"
#include "platform/session/ScriptedSessionSource.h"

#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace sc::tools {

class Simulation {
public:
    // `home` empty: a fresh temporary home, removed at the end.
    explicit Simulation(std::filesystem::path home);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Runs every line; the exit status: 1 when any line was bad, else 0.
    int run(std::istream& in);

private:
    struct Mouse {
        std::unique_ptr<devices::SimulatedMouse> device;
        core::Ref<IOUSBDevice> entry;
        core::Ref<IOService> driver; // null when no driver took the device
        IOService::InterestToken driverToken = 0;
        std::uint8_t buttons = 0;
    };
    enum class AgentState { Stopped, WaitingForLogin, Starting, Running };

    // The home folder (made when none was given) and the preferences' place in it; a home that
    // cannot be made ends the program with status 2.
    void setUpHome();
    void setUpMediaScripts();
    // Every observer whose news becomes a line of the log.
    void observeEverything();

    // Empty when the command ran, else why it could not be parsed.
    std::string execute(std::string_view line);
    std::string doLogin(std::string_view arguments);
    std::string doSession(std::string_view arguments);
    std::string doAgent(std::string_view arguments);
    std::string doMouse(std::string_view arguments);
    std::string doButton(std::string_view command, std::string_view arguments);
    std::string doReport(std::string_view command, std::string_view arguments);
    std::string doWait(std::string_view arguments);
    std::string doPrefs(std::string_view arguments);
    std::string doPrefsSet(std::string_view arguments);
    std::string doHid(std::string_view arguments);
    std::string doFocus(std::string_view arguments);
    std::string doDaemon(std::string_view arguments);

    // The daemon's registry, its HID system observed, and the agent's connection to it.
    void startDaemon();
    // swiftcrest-driverd goes and comes back: the agent loses the registry and finds it again,
    // with every mouse attached anew.
    void restartDaemon();

    void attachMouse(const std::string& name, const devices::SimulatedMouseIdentity& identity);
    // The mouse's device appears on the registry's bus, and its driver with it.
    void plugIn(Mouse& mouse);
    void detachMouse(Mouse& mouse);
    const std::string* mouseNameOfDriver(IOService* driver) const;
    // The login wait of the agent's Run, one poll per timer firing.
    static void agentTimerFired(CFRunLoopTimerRef timer, void* info);
    void scheduleAgentTimer(double delaySeconds);
    void cancelAgentTimer();
    void stopAgent();
    // Runs what is ready without moving the clock.
    void settle();
    // Moves the clock from one due timer to the next, running what each brings.
    void runFor(core::Duration duration);

    core::VirtualClock fClock;
    std::filesystem::path fHome;
    bool fOwnHome = false;
    StdioCapture fCapture;
    EventLog fLog;
    PostedEventLog fPosted{fLog};
    // The daemon's side, made anew when it restarts.
    std::unique_ptr<iokit::Kernel> fKernel;
    std::unique_ptr<iokit::RegistryServer> fServer;
    std::shared_ptr<session::ScriptedSessionSource> fSession;
    // The application in front: none until a scenario says "focus".
    std::shared_ptr<focus::ScriptedFocusSource> fFocus = std::make_shared<focus::ScriptedFocusSource>();
    std::map<std::string, Mouse, std::less<>> fMice;
    AgentState fAgent = AgentState::Stopped;
    CFRunLoopTimerRef fAgentTimer = nullptr;
    // A driver sent the agent a message: its delivery waits on the run loop.
    bool fDriverSpoke = false;
};

} // namespace sc::tools
