#pragma once

// The agent's world in one process: a kernel with the (recording) driver personality on the
// in-process registry, the in-process notification transport, a virtual clock, and a fresh
// preference folder per test.
#include "RecordingDriver.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/prefs/Notification.h"
#include "platform/focus/ScriptedFocusSource.h"
#include "platform/session/ScriptedSessionSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class AgentFixture : public ::testing::Test {
protected:
    AgentFixture();
    ~AgentFixture() override;

    // A simulated mouse appears on the USB bus (and the driver on it).
    sc::devices::SimulatedMouse& attach(int hardwareVersion = 2, UInt16 firmwareVersion = 0x0100);
    void detach(sc::devices::SimulatedMouse& mouse);
    // One input report of `mouse`, through its driver to the HID system and the agent's queue.
    void sendReport(const sc::devices::SimulatedMouse& mouse, std::span<const std::uint8_t> report);

    // swiftcrest-driverd goes and comes back: the agent's connection goes (the registry releases
    // what its posted events held), the mice go with the daemon unheard by the agent, which then
    // hears of the loss, and the daemon returns with the same mice attached anew.
    void restartDaemon();

    // Runs what is ready on the current run loop, advancing the virtual clock by at most `seconds`.
    void runFor(double seconds);

    // The domain as stored on disk (null when there is no file).
    sc::core::Ref<OSDictionary> storedDomain() const;
    void writeDomain(const OSDictionary& domain) const;
    std::filesystem::path domainFile() const;

    // The HID system's current "HIDParameters" value under `key`, as a number (null when absent).
    sc::core::Ref<OSNumber> hidParameter(const char* key) const;
    // The last dictionary a driver received (fails the test when there is none).
    sc::core::Ref<OSDictionary> lastDriverSet() const;
    // Every settings word (SET_REPORT payload) `mouse` received, in order.
    static std::vector<std::vector<std::uint8_t>> settingsWords(const sc::devices::SimulatedMouse& mouse);

    // The agent started as Run starts it, up to its event loop.
    void startAgent();
    // The driver instances in registry order (handles of this process, released by the fixture).
    std::vector<io_service_t> drivers();
    // The FirmwareVersion the domain holds (-1 when absent).
    std::int64_t storedFirmwareVersion() const;

    // Notifications heard on "KavriSwiftcrest" (any object), in order.
    std::vector<sc::prefs::Notification> heard;

    sc::core::VirtualClock clock;
    std::shared_ptr<sc::session::ScriptedSessionSource> session = std::make_shared<sc::session::ScriptedSessionSource>();
    // The application in front; nothing is until a test says so.
    std::shared_ptr<sc::focus::ScriptedFocusSource> focus = std::make_shared<sc::focus::ScriptedFocusSource>();
    std::filesystem::path folder;
    // What reaches the OS: the mouse's buttons and motion and the agent's synthetic events.
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    sc::iokit::RegistryServer server{kernel};
    std::vector<io_service_t> held;
    std::vector<std::pair<std::unique_ptr<sc::devices::SimulatedMouse>, sc::core::Ref<IOUSBDevice>>> mice;
};
