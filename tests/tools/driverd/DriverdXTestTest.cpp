// swiftcrest-driverd with --output xtest on a private Xvfb: what the agent posts and what the
// mouse reports arrive at the X server as real input.
#include "DaemonProcess.h"
#include "XRecordObserver.h"
#include "XvfbServer.h"
#include "Daemon/AdvancedCommands.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

using sc::core::make;
using sc::iokit::RegistryClient;
using Event = XRecordObserver::Event;
using Events = std::vector<Event>;

namespace {

// Event types that the recorded key events are compared against.
constexpr std::uint8_t kPress = XCB_KEY_PRESS, kRelease = XCB_KEY_RELEASE;

struct DriverdXTestFixture : ::testing::Test {
    void SetUp() override
    {
        // Xvfb starts as a member; the observer then records the input that arrives at its
        // display.
        ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
        observer = std::make_unique<XRecordObserver>(xvfb.display().c_str());
        ASSERT_TRUE(observer->recording());
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        // "--output xtest" makes the daemon inject input into the X server, which the observer
        // sees.
        daemon = std::make_unique<DaemonProcess>(SWIFTCREST_DRIVERD_PATH, DaemonProcess::Options{.socket = {}, .maxDescriptors = 0, .arguments = {"--output", "xtest"}});
        ASSERT_TRUE(daemon->running()) << daemon->diagnostics();
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon->socketPath());
        ASSERT_TRUE(transport->connected());
        sc::iokit::setRegistryTransport(transport);
    }
    void TearDown() override
    {
        sc::iokit::setRegistryTransport(nullptr);
        // daemon is null when SetUp failed before creating it; otherwise it must stop with status
        // 0.
        if (daemon) {
            EXPECT_EQ(daemon->stop(), 0);
        }
    }

    XvfbServer xvfb{1280, 1024};
    std::unique_ptr<XRecordObserver> observer;
    std::unique_ptr<DaemonProcess> daemon;
};

} // namespace

TEST_F(DriverdXTestFixture, ChordsAndMediaKeysOfTheAgentReachTheXServer)
{
    DoAdvancedCommand(0x1100); // copy: Control + C
    // Exactly four events: the first key is pressed first and released last, so it surrounds the
    // second key.
    EXPECT_EQ(observer->take(4), (Events{{kPress, 37}, {kPress, 54}, {kRelease, 54}, {kRelease, 37}}));
    DoAdvancedCommand(0x2900); // full screenshot: Shift + Print
    EXPECT_EQ(observer->take(4), (Events{{kPress, 50}, {kPress, 107}, {kRelease, 107}, {kRelease, 50}}));
    DoAdvancedCommand(0x2B00); // overview: a Super tap
    // A tap is a single key pressed and then released with nothing else in between.
    EXPECT_EQ(observer->take(2), (Events{{kPress, 133}, {kRelease, 133}}));
    DoAdvancedCommand(0x3A00); // mute
    EXPECT_EQ(observer->take(2), (Events{{kPress, 121}, {kRelease, 121}}));
}

TEST_F(DriverdXTestFixture, MouseReportsReachTheXServer)
{
    IOReturn status;
    auto attached = RegistryClient::shared().call("simAttach", {}, status);
    ASSERT_EQ(status, kIOReturnSuccess);
    auto mouse = sc::core::Ref<OSObject>::retain(attached->get("mouse"));
    // A report with button byte 0x01 and then one with 0x00, sent one at a time, give a press and
    // then a release.
    for (std::uint8_t buttons : {std::uint8_t{0x01}, std::uint8_t{0x00}}) {
        const std::uint8_t report[8] = {buttons, 0, 0, 0, 0, 0, 0, 0};
        RegistryClient::shared().call(
            "simReport", {{"mouse", mouse}, {"report", make<OSData>(std::span<const std::uint8_t>(report))}}, status);
        ASSERT_EQ(status, kIOReturnSuccess);
    }
    // take(2) expects exactly these two button events, in this order.
    EXPECT_EQ(observer->take(2), (Events{{XCB_BUTTON_PRESS, 1}, {XCB_BUTTON_RELEASE, 1}}));
}

TEST(DriverdXTestOutput, WithoutADisplayTheDaemonRefusesToStart)
{
    ::setenv("DISPLAY", ":9999", 1);
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, {.socket = {}, .maxDescriptors = 0, .arguments = {"--output", "xtest"}});
    EXPECT_FALSE(daemon.running());
    EXPECT_NE(daemon.diagnostics().find("cannot open the X display :9999"), std::string::npos) << daemon.diagnostics();
    EXPECT_EQ(daemon.stop(), 1);

    // An unknown output mode exits with status 2, which is not the status of the display failure.
    DaemonProcess unknown(SWIFTCREST_DRIVERD_PATH, {.socket = {}, .maxDescriptors = 0, .arguments = {"--output", "paper"}});
    EXPECT_FALSE(unknown.running());
    EXPECT_EQ(unknown.stop(), 2);
}
