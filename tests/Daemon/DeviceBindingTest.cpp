/*
 * Tests how the agent's Application binds a mouse's driver, using AgentFixture's kernel and USB
 * mice. The cases cover binding at start, binding after refused exclusive opens, mice coming and
 * going in either order, and FindSwiftcrest and RegisterForDeviceNotif called directly. Each test
 * drives the fixture with attach, detach, startAgent and runFor. It then checks
 * Application::Swiftcrest(), the stored firmware version and what the agent prints to stdout or
 * stderr.
 */
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/CallBacks.h"
#include "Daemon/Preferences.h"
#include "common/HidUtils.h"

#include <gmock/gmock.h>

namespace {

struct DeviceBindingTest : AgentFixture {
    // Read when the fixture is built, before any startAgent call.
    Application* app = Application::GetApp();
};

} // namespace

TEST_F(DeviceBindingTest, AMouseAttachedBeforeStartIsBoundAtOnce)
{
    // The second argument comes back as the stored firmware version: 0x0124 is 292.
    auto& mouse = attach(2, 0x0124);
    ::testing::internal::CaptureStdout();
    startAgent();
    // Binding a mouse already present prints exactly this one line during start.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CallBacks:385 DeviceAddedNotifProc: app->RegisterForDeviceNotif()\n");
    EXPECT_EQ(app->Swiftcrest(), drivers().at(0));
    EXPECT_EQ(storedFirmwareVersion(), 292);
    EXPECT_FALSE(SwiftcrestIsV1());
    EXPECT_EQ(settingsWords(mouse).size(), 1u);
    auto requests = mouse.receivedRequests();
    ASSERT_FALSE(requests.empty());
    // The first request the mouse receives is a device-to-host class request (0xA1) with bRequest
    // 0x01, wValue 5 and a length of 2.
    EXPECT_EQ(requests[0].requestType, 0xA1);
    EXPECT_EQ(requests[0].request, 0x01);
    EXPECT_EQ(requests[0].value, 5);
    EXPECT_EQ(requests[0].length, 2);
}

TEST_F(DeviceBindingTest, ExclusiveAccessIsRetriedOnceASecond)
{
    startAgent();
    struct Case {
        unsigned refusals;
        const char* printed;
        std::int64_t firmware;
    };
    // With 3 refusals the fourth open succeeds after three one-second sleeps. With 9 the agent
    // gives up after five sleeps and prints the open error, yet the firmware version 0x0300 is
    // still stored.
    const Case cases[] = {
        {3,
         "error:1, Exclusive access err, sleeping on it\n\n"
         "error:2, Exclusive access err, sleeping on it\n\n"
         "error:3, Exclusive access err, sleeping on it\n\n",
         0x0300},
        {9,
         "error:1, Exclusive access err, sleeping on it\n\n"
         "error:2, Exclusive access err, sleeping on it\n\n"
         "error:3, Exclusive access err, sleeping on it\n\n"
         "error:4, Exclusive access err, sleeping on it\n\n"
         "error:5, Exclusive access err, sleeping on it\n\n"
         "error:-536870203, unable to open device\n\n",
         0x0300},
    };
    for (const auto& c : cases) {
        // The refusal count is set to 0 after each case, so one case's refusals do not reach the
        // next.
        server.refuseNextUsbOpens(c.refusals);
        const auto before = clock.now();
        ::testing::internal::CaptureStderr();
        attach(2, 0x0300);
        runFor(0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.refusals;
        // The sleeps advance the fixture clock even though runFor(0) asks for no time: min(9, 5)
        // gives 5 s for the second case.
        EXPECT_EQ(clock.now() - before, std::chrono::seconds(std::min(c.refusals, 5u))) << c.refusals;
        EXPECT_EQ(storedFirmwareVersion(), c.firmware) << c.refusals;
        server.refuseNextUsbOpens(0);
    }
}

TEST_F(DeviceBindingTest, TwoMiceAttachedAndDetachedInEitherOrder)
{
    startAgent();
    // Each pass ends with both mice detached and nothing bound, so the second pass starts from the
    // same state.
    for (bool laterFirst : {true, false}) {
        SCOPED_TRACE(laterFirst ? "the later mouse goes first" : "the earlier mouse goes first");
        auto& first = attach(2, 0x0101);
        runFor(0);
        const io_service_t firstDriver = drivers().back();
        EXPECT_EQ(app->Swiftcrest(), firstDriver);
        EXPECT_EQ(storedFirmwareVersion(), 0x0101);

        auto& second = attach(2, 0x0202);
        runFor(0);
        const io_service_t secondDriver = drivers().back();
        EXPECT_EQ(app->Swiftcrest(), secondDriver) << "the new mouse takes over";
        EXPECT_EQ(storedFirmwareVersion(), 0x0202);

        // The newest mouse is bound. Detaching it falls back to the remaining one, while detaching
        // the other leaves the binding as it is.
        if (laterFirst) {
            detach(second);
            runFor(0);
            EXPECT_EQ(app->Swiftcrest(), firstDriver);
            EXPECT_EQ(storedFirmwareVersion(), 0x0101);
            detach(first);
        } else {
            detach(first);
            runFor(0);
            EXPECT_EQ(app->Swiftcrest(), secondDriver) << "the current mouse stays";
            EXPECT_EQ(storedFirmwareVersion(), 0x0202);
            detach(second);
        }
        runFor(0);
        EXPECT_EQ(app->Swiftcrest(), IO_OBJECT_NULL);
        // With no mouse bound the stored firmware version reads 0.
        EXPECT_EQ(storedFirmwareVersion(), 0);
    }
}

TEST_F(DeviceBindingTest, DriversWithOtherIdentifiersAreNeverTaken)
{
    // A device the personality binds although it carries other identifiers.
    kernel.addDriverPersonality(RecordingDriver::gMetaClass.getClassName(), 0x1234, 0x5678);
    auto device = kernel.attachUsbDevice(0x1234, 0x5678, 0x0100, nullptr);
    ASSERT_EQ(drivers().size(), 1u);
    EXPECT_EQ(FindSwiftcrest(0, false), IO_OBJECT_NULL);
    EXPECT_EQ(FindSwiftcrest(0, true), IO_OBJECT_NULL);
    EXPECT_TRUE(SwiftcrestIsV1());
    kernel.detachUsbDevice(device.get());
}

TEST_F(DeviceBindingTest, FindSwiftcrestKeepsOrPassesOverTheCurrentDriver)
{
    // No agent is started here, so FindSwiftcrest is tested on its own over three drivers, all[2]
    // being the last one.
    attach();
    attach();
    attach();
    const auto all = drivers();
    ASSERT_EQ(all.size(), 3u);
    struct Case {
        io_service_t current;
        bool keep;
        io_service_t expected;
    };
    // With keep false the result is the last driver unless that one is current, in which case it
    // is the one before (current all[2] gives all[1]). With keep true a nonzero current is
    // returned as it is, and 0 falls back to the last driver.
    for (auto [current, keep, expected] : {Case{0, false, all[2]}, {all[0], false, all[2]}, {all[2], false, all[1]},
                                           {all[1], true, all[1]}, {all[0], true, all[0]}, {0, true, all[2]}}) {
        const io_service_t found = FindSwiftcrest(current, keep);
        EXPECT_EQ(found, expected) << current << (keep ? " kept" : " passed over");
        IOObjectRelease(found);
    }
}

TEST_F(DeviceBindingTest, EachDriverIsRegisteredForItsMessagesOnce)
{
    startAgent();
    attach();
    runFor(0);
    ::testing::internal::CaptureStdout();
    // Repeated calls for the driver already bound print nothing.
    app->RegisterForDeviceNotif();
    app->RegisterForDeviceNotif();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // With the binding cleared to 0, the call only prints that it cannot register.
    app->SetSwiftcrest(0);
    ::testing::internal::CaptureStdout();
    app->RegisterForDeviceNotif();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to register driver notif proc because fSwiftcrest is NULL\n");
}
