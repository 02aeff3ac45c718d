// swiftcrest-driverd as the machine's service (--system), on a socket of the test's and with a
// stand-in logind on a bus of the test's own: the settings word again after waking, and two
// users taking turns at the seat.
#include "DaemonProcess.h"
#include "PrivateSessionBus.h"
#include "RawClient.h"
#include "StandInLogind.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/HidEventOutput.h"
#include "platform/iokit/IORegistry.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryClient;

namespace {

constexpr const char* kDriverClass = "com_kavri_driver_KavriSwiftcrestDusklineDriver";
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

using Words = std::vector<std::vector<std::uint8_t>>;

// The settings a user's agent pushes, with the profile number that tells whose they are.
Ref<OSDictionary> settings(int profile)
{
    auto d = make<OSDictionary>();
    for (auto [key, value] : {std::pair{"DeviceVersion", 2}, {"Resolution", 1}, {"PollingRate", 2},
                              {"GlowLogoOn", 1}, {"ScrollLightOn", 1}, {"ProfileNumber", profile}}) {
        d->set(key, OSNumber::int32(value));
    }
    return d;
}

// A connection of one user, as that user's agent would hold it.
class UserClient {
public:
    UserClient(const std::string& path, uid_t uid) : client_(path, uid) {}
    bool connected() const { return client_.connected(); }

    // The reply's status (-1: no reply within 5 s); events on the way are passed over.
    IOReturn call(const char* op, RequestFields fields = {})
    {
        const std::int64_t seq = ++seq_;
        if (!client_.send(requestFrame(op, seq, fields))) return -1;
        for (int guard = 0; guard < 100; ++guard) {
            auto message = client_.receive(5000);
            if (!message) return -1;
            auto* replySeq = message->getAs<OSNumber>("seq");
            if (replySeq && replySeq->int64Value() == seq) {
                last_ = message;
                return message->getAs<OSNumber>("status")->int32Value();
            }
        }
        return -1;
    }
    Ref<OSObject> field(const char* key) const { return Ref<OSObject>::retain(last_ ? last_->get(key) : nullptr); }
    Ref<OSObject> first(const char* className)
    {
        if (call("match", {{"matching", IORegistry::serviceMatching(className)}}) != kIOReturnSuccess) return nullptr;
        auto* handles = OSDynamicCast(OSArray, field("handles").get());
        return handles && handles->count() ? Ref<OSObject>::retain(handles->getObject(0)) : nullptr;
    }
    IOReturn push(int profile) { return call("setProperties", {{"handle", first(kDriverClass)}, {"properties", settings(profile)}}); }
    IOReturn post(HidEvent::Kind kind, int key)
    {
        if (!connect_) {
            call("serviceOpen", {{"handle", first("IOHIDSystem")}, {"type", OSNumber::int32(1)}});
            connect_ = field("connect");
        }
        return call("hidPostEvent", {{"connect", connect_}, {"kind", OSNumber::int32(static_cast<int>(kind))},
                                     {"keyCode", OSNumber::int32(key)}});
    }

private:
    RawClient client_;
    std::int64_t seq_ = 100;
    Ref<OSDictionary> last_;
    Ref<OSObject> connect_;
};

struct ServiceFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().empty()) << bus.error();
        logind = std::make_unique<sc::session::test::StandInLogind>(bus.address());
        ASSERT_TRUE(logind->error().empty()) << logind->error();
        logind->activate("c1", kAlice);
        // The daemon takes the test's bus for the system bus.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        DaemonProcess::Options options;
        options.arguments = {"--system"};
        options.captureOutput = true;
        daemon = std::make_unique<DaemonProcess>(SWIFTCREST_DRIVERD_PATH, options);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ASSERT_TRUE(daemon->running()) << daemon->diagnostics();
        ASSERT_TRUE(daemon->waitForDiagnostics("uid 1000 has the active session on seat0")) << daemon->diagnostics();
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon->socketPath());
        ASSERT_TRUE(transport->connected()) << transport->error();
        sc::iokit::setRegistryTransport(transport);
        mouse = Ref<OSObject>::retain(control("simAttach", {{"hardwareVersion", OSNumber::int32(2)}})->get("mouse"));
    }
    void TearDown() override
    {
        sc::iokit::setRegistryTransport(nullptr);
        // A clean exit: also no sanitizer's report in the daemon.
        if (daemon && daemon->pid() > 0) {
            EXPECT_EQ(daemon->stop(), 0) << daemon->diagnostics();
        }
    }

    static Ref<OSDictionary> control(const char* op, RegistryClient::Fields fields)
    {
        IOReturn status;
        auto reply = RegistryClient::shared().call(op, fields, status);
        EXPECT_EQ(status, kIOReturnSuccess) << op;
        return reply ? reply : make<OSDictionary>();
    }
    // The settings words the mouse received so far.
    Words words()
    {
        Words words;
        const auto reply = control("simRequests", {{"mouse", mouse}});
        auto* requests = reply->getAs<OSArray>("requests");
        for (const auto& r : requests ? requests->elements() : std::vector<Ref<OSObject>>{}) {
            auto* request = OSDynamicCast(OSDictionary, r.get());
            if (request->getAs<OSNumber>("request")->int64Value() != 0x09) continue;
            auto bytes = request->getAs<OSData>("data")->bytes();
            words.emplace_back(bytes.begin(), bytes.end());
        }
        return words;
    }

    sc::script::test::PrivateSessionBus bus;
    std::unique_ptr<sc::session::test::StandInLogind> logind;
    std::unique_ptr<DaemonProcess> daemon;
    Ref<OSObject> mouse;
};

} // namespace

TEST_F(ServiceFixture, AfterWakingEveryMouseGetsItsSettingsWordAgain)
{
    UserClient self(daemon->socketPath(), ::geteuid());
    ASSERT_TRUE(self.connected());
    ASSERT_EQ(self.push(3), kIOReturnSuccess);
    const Words first = words();
    ASSERT_EQ(first.size(), 1u);

    logind->prepareForSleep(true); // going to sleep changes nothing
    logind->prepareForSleep(false);
    ASSERT_TRUE(daemon->waitForDiagnostics("the system woke up")) << daemon->diagnostics();
    // The same settings again send nothing themselves; their reply comes after the driver's
    // queue has run what the wake-up put on it.
    ASSERT_EQ(self.push(3), kIOReturnSuccess);
    EXPECT_EQ(words(), (Words{first[0], first[0]}));
}

// Alice's session is active, then Bob's, then Alice's again: each time the mouse gets the
// active user's profile from that user's connection, the other user's is refused, and the key
// Alice held when she left goes up.
TEST_F(ServiceFixture, TwoUsersTakingTurnsAtTheSeatEachGetTheirOwnProfile)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as two other users";
    // The service's socket is for every user; its folder must let them reach it.
    std::filesystem::permissions(std::filesystem::path(daemon->socketPath()).parent_path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec);
    UserClient alice(daemon->socketPath(), kAlice);
    UserClient bob(daemon->socketPath(), kBob);
    ASSERT_TRUE(alice.connected() && bob.connected());

    EXPECT_EQ(alice.push(1), kIOReturnSuccess);
    EXPECT_EQ(alice.post(HidEvent::Kind::KeyDown, 0x08), kIOReturnSuccess);
    EXPECT_EQ(bob.push(2), kIOReturnNotPrivileged);
    EXPECT_TRUE(daemon->waitForOutput("key 0x08 down"));

    logind->activate("c2", kBob);
    ASSERT_TRUE(daemon->waitForDiagnostics("uid 1001 has the active session")) << daemon->diagnostics();
    EXPECT_TRUE(daemon->waitForOutput("key 0x08 up")) << daemon->output();
    EXPECT_EQ(alice.post(HidEvent::Kind::KeyDown, 0x09), kIOReturnNotPrivileged);
    EXPECT_EQ(alice.push(1), kIOReturnNotPrivileged);
    EXPECT_EQ(bob.push(2), kIOReturnSuccess);

    // Alice's agent may hear of her session before the daemon does: it is let in either way.
    logind->activate("c1", kAlice);
    EXPECT_EQ(alice.push(1), kIOReturnSuccess);
    const Words sent = words();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0][2], 1); // the profile number's byte
    EXPECT_EQ(sent[1][2], 2);
    EXPECT_EQ(sent[2], sent[0]);
    EXPECT_EQ(daemon->output().find("key 0x09"), std::string::npos);
}

// A user's own daemon never falls back to a fixed path in a shared folder.
TEST(DriverdSocketPath, WithoutARuntimeFolderTheUsersDaemonRefusesToGuess)
{
    const std::string command = std::string("env -u XDG_RUNTIME_DIR -u SWIFTCREST_REGISTRY_SOCKET ") +
                                SWIFTCREST_DRIVERD_PATH + " --simulate 2>&1";
    std::FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, run)) said += buffer;
    const int status = ::pclose(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
    EXPECT_NE(said.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << said;
}
