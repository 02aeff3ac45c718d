// The agent as a user starts it, against a real swiftcrest-driverd --simulate, on the session
// bus scripts/test.sh provides.
#include "ChildProcess.h"
#include "platform/core/KernelValues.h"
#include "platform/core/PropertyList.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryClient;

namespace {

struct AgentProcessTest : ::testing::Test {
    AgentProcessTest()
    {
        char name[] = "/tmp/swiftcrest-agent-test-XXXXXX";
        folder = ::mkdtemp(name);
        config = folder / "config";
        std::filesystem::create_directories(config);
        socket = (folder / "registry.sock").string();
    }
    ~AgentProcessTest() override
    {
        sc::iokit::setRegistryTransport(nullptr);
        agent.reset();
        daemon.reset();
        std::filesystem::remove_all(folder);
    }

    void startDaemon()
    {
        daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{SWIFTCREST_DRIVERD_PATH, "--simulate", "--socket", socket},
            std::vector<std::pair<std::string, std::string>>{});
        ASSERT_TRUE(daemon->waitForOutput("serving")) << daemon->output();
        auto transport = std::make_shared<sc::iokit::SocketTransport>(socket);
        ASSERT_TRUE(transport->connected()) << transport->error();
        sc::iokit::setRegistryTransport(transport);
    }
    void startAgent()
    {
        agent = std::make_unique<ChildProcess>(
            std::vector<std::string>{SWIFTCREST_AGENT_PATH},
            std::vector<std::pair<std::string, std::string>>{{"SWIFTCREST_REGISTRY_SOCKET", socket},
                                                             {"XDG_CONFIG_HOME", config.string()}});
    }
    Ref<OSObject> attachMouse(int firmware)
    {
        IOReturn status;
        auto reply = RegistryClient::shared().call(
            "simAttach", {{"hardwareVersion", OSNumber::int64(2)}, {"firmwareVersion", OSNumber::int64(firmware)}},
            status);
        EXPECT_EQ(status, kIOReturnSuccess);
        return reply ? Ref<OSObject>::retain(reply->get("mouse")) : nullptr;
    }
    std::vector<std::vector<std::uint8_t>> settingsWords(const Ref<OSObject>& mouse)
    {
        IOReturn status;
        auto reply = RegistryClient::shared().call("simRequests", {{"mouse", mouse}}, status);
        std::vector<std::vector<std::uint8_t>> words;
        auto* requests = reply ? reply->getAs<OSArray>("requests") : nullptr;
        for (std::size_t i = 0; requests && i < requests->count(); ++i) {
            auto* request = OSDynamicCast(OSDictionary, requests->at(i));
            if (request->getAs<OSNumber>("requestType")->int64Value() != 0x21) continue;
            auto bytes = request->getAs<OSData>("data")->bytes();
            words.emplace_back(bytes.begin(), bytes.end());
        }
        return words;
    }
    std::filesystem::path domainFile() const { return config / "com.Kavri.SwiftcrestDuskline.plist"; }
    std::int64_t storedFirmwareVersion() const
    {
        auto read = sc::core::readPropertyListFileAs<OSDictionary>(domainFile());
        auto* domain = OSDynamicCast(OSDictionary, read.value.get());
        auto* version = domain ? domain->getAs<OSNumber>("FirmwareVersion") : nullptr;
        return version ? version->int64Value() : -1;
    }
    // The agent stores the firmware version after its push: waiting for it, on the folder's
    // changes, is waiting for the push.
    bool waitForFirmwareVersion(std::int64_t expected)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, config.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool found = false;
        while (!(found = storedFirmwareVersion() == expected)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{watch, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof(events)) > 0) {
                }
            }
        }
        ::close(watch);
        return found;
    }
    void storeProfile()
    {
        auto profile = make<OSDictionary>();
        for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1},
                                  {"ScrollLightOn", 1}, {"ProfileNumber", 2}}) {
            profile->set(key, OSNumber::int32(value));
        }
        auto profiles = make<OSArray>();
        for (int i = 0; i < 6; ++i) profiles->append(i == 2 ? profile : make<OSDictionary>());
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int32(2));
        domain->set("ProfileArray", profiles);
        std::string error;
        ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), domain.get(), error)) << error;
    }

    std::filesystem::path folder, config;
    std::string socket;
    std::unique_ptr<ChildProcess> daemon, agent;
};

// Resolution 1, 500 Hz... as the driver packs them: polling, resolution, profile, lights.
const std::vector<std::uint8_t> kStoredWord{0x03, 0x03, 0x02, 0x03};

} // namespace

TEST_F(AgentProcessTest, ANewUsersAgentWritesItsDomainAndBindsTheMouse)
{
    startDaemon();
    startAgent();
    auto mouse = attachMouse(0x0124);
    ASSERT_TRUE(waitForFirmwareVersion(0x0124)) << agent->output();
    auto read = sc::core::readPropertyListFileAs<OSDictionary>(domainFile());
    auto* domain = OSDynamicCast(OSDictionary, read.value.get());
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
    EXPECT_EQ(domain->getAs<OSArray>("ProfileArray")->count(), 6u);
    // The default profile: 500 Hz, 1800 dpi, both lights.
    EXPECT_EQ(settingsWords(mouse), (std::vector<std::vector<std::uint8_t>>{{0x02, 0x02, 0x00, 0x03}}));
    EXPECT_TRUE(agent->waitForOutput("DeviceAddedNotifProc: app->RegisterForDeviceNotif()"));
    EXPECT_EQ(agent->stop(), 0);
}

TEST_F(AgentProcessTest, TheStoredProfileReachesTheMouseAgainAfterTheDaemonRestarts)
{
    storeProfile();
    startDaemon();
    startAgent();
    auto mouse = attachMouse(0x0201);
    ASSERT_TRUE(waitForFirmwareVersion(0x0201)) << agent->output();
    EXPECT_EQ(settingsWords(mouse), std::vector<std::vector<std::uint8_t>>{kStoredWord});

    sc::iokit::setRegistryTransport(nullptr);
    EXPECT_EQ(daemon->stop(), 0);
    ASSERT_TRUE(waitForFirmwareVersion(0)) << "the agent noticed its mouse gone with the daemon\n" << agent->output();
    startDaemon();
    auto again = attachMouse(0x0202);
    ASSERT_TRUE(waitForFirmwareVersion(0x0202)) << agent->output();
    EXPECT_EQ(settingsWords(again), std::vector<std::vector<std::uint8_t>>{kStoredWord});

    EXPECT_EQ(agent->stop(), 0) << agent->output();
    const auto& out = agent->output();
    const std::string lost = "registry connection lost";
    EXPECT_EQ(out.find(lost), out.rfind(lost)) << "reported once:\n" << out;
}
