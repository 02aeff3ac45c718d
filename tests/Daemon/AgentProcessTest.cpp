// The agent as a user starts it, against a real swiftcrest-driverd --simulate, on the session
// bus scripts/test.sh provides.
#include "AgentRig.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

using sc::core::make;

namespace {

// A stored domain whose current profile is `number`, the others empty.
void storeCurrentProfile(const std::filesystem::path& file, int number, const sc::core::Ref<OSDictionary>& profile)
{
    auto profiles = make<OSArray>();
    for (int i = 0; i < 6; ++i) profiles->append(i == number ? profile : make<OSDictionary>());
    auto domain = make<OSDictionary>();
    domain->set("ProfileNumber", OSNumber::int32(number));
    domain->set("ProfileArray", profiles);
    std::string error;
    ASSERT_TRUE(sc::core::writePropertyListFile(file, domain.get(), error)) << error;
}

// A stored domain whose current profile 2 asks for 900 dpi at 125 Hz, both lights on.
void storeProfile(const std::filesystem::path& file)
{
    auto profile = make<OSDictionary>();
    for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                              {"ProfileNumber", 2}}) {
        profile->set(key, OSNumber::int32(value));
    }
    storeCurrentProfile(file, 2, profile);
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

// A key held when swiftcrest-driverd restarts: the agent lets it go with the daemon (whose own
// release covers the desktop), so its repeat never reaches the next daemon, and the key works
// there as before.
TEST(AgentProcessTest, AKeyHeldWhenTheDaemonRestartsRepeatsNoMore)
{
    AgentRig rig;
    // Button 4 (input 3) the key F5 (virtual key code 96).
    auto mappings = make<OSArray>();
    for (std::vector<std::uint8_t> item : {std::vector<std::uint8_t>{0}, {1}, {8}, {3, '9', '6'}, {0}, {10}, {11}}) {
        mappings->append(make<OSData>(std::move(item)));
    }
    auto profile = make<OSDictionary>();
    profile->set("ButtonMappings", mappings);
    storeCurrentProfile(rig.domainFile(), 1, profile);

    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    rig.startAgent();
    auto mouse = rig.attachMouse(0x0201);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0201)) << rig.agent->output();
    const std::vector<std::uint8_t> button4{0x10, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> none(8, 0);
    ASSERT_TRUE(rig.sendReport(mouse, button4));
    ASSERT_TRUE(rig.daemon->waitForOutput("key 0x60 down repeat")) << rig.daemon->output();

    rig.stopDaemon();
    ASSERT_TRUE(rig.waitForFirmwareVersion(0)) << rig.agent->output();
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    auto again = rig.attachMouse(0x0202);
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0202)) << rig.agent->output();
    ASSERT_TRUE(rig.sendReport(again, button4));
    ASSERT_TRUE(rig.sendReport(again, none));
    ASSERT_TRUE(rig.daemon->waitForOutput("key 0x60 up flags 0x0\nflags 0x0\n")) << rig.daemon->output();

    const std::string& out = rig.daemon->output();
    EXPECT_EQ(out.find("repeat"), std::string::npos) << out;
    EXPECT_NE(out.find("key 0x60 down flags 0x0\nflags 0x0\nkey 0x60 up flags 0x0\nflags 0x0\n"), std::string::npos)
        << out;
    EXPECT_EQ(rig.agent->stop(), 0) << rig.agent->output();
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
