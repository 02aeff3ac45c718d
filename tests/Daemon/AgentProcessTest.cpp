// The agent as a user starts it, against a real swiftcrest-driverd --simulate, on the session
// bus scripts/test.sh provides.
#include "AgentRig.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

using sc::core::make;

namespace {

// A stored domain whose current profile 2 asks for 900 dpi at 125 Hz, both lights on.
void storeProfile(const std::filesystem::path& file)
{
    auto profile = make<OSDictionary>();
    for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                              {"ProfileNumber", 2}}) {
        profile->set(key, OSNumber::int32(value));
    }
    auto profiles = make<OSArray>();
    for (int i = 0; i < 6; ++i) profiles->append(i == 2 ? profile : make<OSDictionary>());
    auto domain = make<OSDictionary>();
    domain->set("ProfileNumber", OSNumber::int32(2));
    domain->set("ProfileArray", profiles);
    std::string error;
    ASSERT_TRUE(sc::core::writePropertyListFile(file, domain.get(), error)) << error;
}

// That profile as the driver packs it: polling, resolution, profile number, lights.
const std::vector<std::uint8_t> kStoredWord{0x03, 0x03, 0x02, 0x03};
// The defaults: 500 Hz, 1800 dpi, profile 1, both lights.
const std::vector<std::uint8_t> kDefaultWord{0x02, 0x02, 0x01, 0x03};

using Words = std::vector<std::vector<std::uint8_t>>;

} // namespace

TEST(AgentProcessTest, ANewUsersAgentWritesItsDomainAndBindsTheMouse)
{
    AgentRig rig;
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    rig.startAgent();
    auto mouse = rig.attachMouse(0x0124);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0124)) << rig.agent->output();
    auto read = sc::core::readPropertyListFileAs<OSDictionary>(rig.domainFile());
    auto* domain = OSDynamicCast(OSDictionary, read.value.get());
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
    EXPECT_EQ(domain->getAs<OSArray>("ProfileArray")->count(), 6u);
    EXPECT_EQ(rig.settingsWords(mouse), Words{kDefaultWord});
    EXPECT_TRUE(rig.agent->waitForOutput("CallBacks:385 DeviceAddedNotifProc: app->RegisterForDeviceNotif()"));
    EXPECT_EQ(rig.agent->stop(), 0);
}

TEST(AgentProcessTest, TheStoredProfileReachesTheMouseAgainAfterTheDaemonRestarts)
{
    AgentRig rig;
    storeProfile(rig.domainFile());
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    rig.startAgent();
    auto mouse = rig.attachMouse(0x0201);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0201)) << rig.agent->output();
    EXPECT_EQ(rig.settingsWords(mouse), Words{kStoredWord});

    rig.stopDaemon();
    ASSERT_TRUE(rig.waitForFirmwareVersion(0)) << "its mouse went with the daemon\n" << rig.agent->output();
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    auto again = rig.attachMouse(0x0202);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0202)) << rig.agent->output();
    EXPECT_EQ(rig.settingsWords(again), Words{kStoredWord});

    EXPECT_EQ(rig.agent->stop(), 0) << rig.agent->output();
    const auto& out = rig.agent->output();
    const std::string lost = "registry connection lost";
    EXPECT_NE(out.find(lost), std::string::npos) << out;
    EXPECT_EQ(out.find(lost), out.rfind(lost)) << "reported once:\n" << out;
}

// The road of one event across the processes: button 5 of a mouse with the default profile
// (show all windows) reaches the OS as that command's chord, pressed and released.
TEST(AgentProcessTest, ButtonFiveOfTheDefaultProfileIsTheShowAllWindowsChordAtTheOsOutput)
{
    AgentRig rig;
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    rig.startAgent();
    auto mouse = rig.attachMouse(0x0124);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0124)) << rig.agent->output();
    const std::size_t before = rig.daemon->output().size();

    ASSERT_TRUE(rig.sendReport(mouse, {0x08, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.sendReport(mouse, {0x00, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.agent->waitForOutput("messageType: 0001049600 [0x00100400]")) << rig.agent->output();
    ASSERT_TRUE(rig.daemon->waitForOutput("flags 0x0\nflags 0x0", 10000, before)) << rig.daemon->output();

    EXPECT_EQ(rig.daemon->output().substr(before), "flags 0x100000\nflags 0x0\nflags 0x0\n");
    EXPECT_EQ(rig.agent->stop(), 0) << rig.agent->output();
}
