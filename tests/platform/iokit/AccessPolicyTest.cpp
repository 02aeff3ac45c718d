// Who may do what through the registry: clients of several users against one server, with the
// login manager's answers scripted by the test.
#include "CountingDriver.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/AccessPolicy.h"
#include "platform/iokit/RegistryServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::AccessPolicy;
using sc::iokit::RegistryServer;

namespace {

constexpr UInt32 kVendor = 0xF05C;
constexpr UInt32 kProduct = 0x5C01;
constexpr uid_t kServiceUid = 990;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

Ref<OSObject> num(std::int64_t v) { return OSNumber::int64(v); }

// One user's connection: requests by name, driver messages counted as they come.
class Peer {
public:
    Peer(RegistryServer& server, uid_t uid) : server_(server)
    {
        connection_ = server_.connect(
            [this](const Ref<OSDictionary>& event) {
                auto* kind = event->getAs<OSString>("event");
                std::lock_guard lock(mutex_);
                if (kind && kind->value() == "interest") ++messages_;
            },
            uid);
    }
    ~Peer() { server_.disconnect(connection_); }

    Ref<OSDictionary> call(const char* op, std::initializer_list<std::pair<const char*, Ref<OSObject>>> fields = {})
    {
        auto request = make<OSDictionary>();
        request->set("op", make<OSString>(op));
        for (const auto& [key, value] : fields) request->set(key, value);
        return server_.handle(*connection_, *request);
    }
    IOReturn status(const char* op, std::initializer_list<std::pair<const char*, Ref<OSObject>>> fields = {})
    {
        return call(op, fields)->getAs<OSNumber>("status")->int32Value();
    }
    // The first entry of a class, as a handle of this connection (0: none).
    std::uint32_t find(const char* className)
    {
        const auto reply = call("match", {{"matching", IORegistry::serviceMatching(className)}});
        auto* handles = reply->getAs<OSArray>("handles");
        return handles && handles->count() ? OSDynamicCast(OSNumber, handles->getObject(0))->unsigned32BitValue() : 0;
    }
    IOReturn post(std::uint32_t connect, HidEvent::Kind kind, int key)
    {
        return status("hidPostEvent", {{"connect", num(connect)}, {"kind", num(static_cast<int>(kind))},
                                       {"keyCode", num(key)}});
    }
    int messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    RegistryServer& server_;
    std::shared_ptr<RegistryServer::Connection> connection_;
    std::mutex mutex_;
    int messages_ = 0;
};

// A server with one mouse, whose login manager says what the test says.
struct PolicyFixture : ::testing::Test {
    PolicyFixture()
    {
        kernel.addDriverPersonality("CountingDriver", kVendor, kProduct);
        device = kernel.attachUsbDevice(kVendor, kProduct, 0x100, &mouse);
        policy.setActiveUser(kAlice);
        server.setAccessPolicy(&policy);
    }
    ~PolicyFixture() override { kernel.detachUsbDevice(device.get()); }

    // The login manager's answer when asked afresh.
    std::optional<uid_t> loginManagerSays = kAlice;
    int questions = 0;
    AccessPolicy policy{kServiceUid, [this] {
                            ++questions;
                            return loginManagerSays;
                        }};
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    RegistryServer server{kernel};
    sc::devices::SimulatedMouse mouse;
    Ref<IOUSBDevice> device;
};

} // namespace

TEST(AccessPolicy, OperationsThatOnlyLookAreReadTheRestAct)
{
    for (const char* op : {"ping", "match", "properties", "addMatchingNotification", "addInterestNotification",
                           "removeNotification", "release", "usbClose", "serviceClose", "hidGetAcceleration"}) {
        EXPECT_EQ(AccessPolicy::accessFor(op), AccessPolicy::Access::Read) << op;
    }
    for (const char* op : {"setProperties", "usbOpen", "usbRequest", "serviceOpen", "hidPostEvent",
                           "hidSetAcceleration", "simAttach", "", "anythingNew"}) {
        EXPECT_EQ(AccessPolicy::accessFor(op), AccessPolicy::Access::Act) << op;
    }
}

TEST_F(PolicyFixture, EachUserMayDoWhatItsPlaceAllows)
{
    struct Row {
        const char* who;
        uid_t uid;
        bool acts;
    };
    // Alice's session is the active one; Bob's is on the seat but not active; uid 1002 has no
    // session there at all (a remote login, a system user).
    const Row rows[] = {
        {"root", 0, true}, {"service user", kServiceUid, true}, {"active session", kAlice, true},
        {"inactive session", kBob, false}, {"no session", 1002, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who);
        Peer peer(server, row.uid);
        const IOReturn act = row.acts ? kIOReturnSuccess : kIOReturnNotPrivileged;
        const std::uint32_t driver = peer.find("CountingDriver");
        ASSERT_NE(driver, 0u); // find
        EXPECT_EQ(peer.status("properties", {{"handle", num(driver)}}), kIOReturnSuccess); // read
        auto settings = make<OSDictionary>();
        settings->set("Resolution", num(1));
        EXPECT_EQ(peer.status("setProperties", {{"handle", num(driver)}, {"properties", settings}}), act); // set
        EXPECT_EQ(peer.status("usbOpen", {{"handle", num(peer.find("IOUSBDevice"))}}), act);               // open
        EXPECT_EQ(peer.status("usbClose", {{"handle", num(peer.find("IOUSBDevice"))}}),
                  row.acts ? kIOReturnSuccess : kIOReturnNotOpen);
        auto opened = peer.call("serviceOpen", {{"handle", num(peer.find("IOHIDSystem"))}, {"type", num(1)}});
        EXPECT_EQ(opened->getAs<OSNumber>("status")->int32Value(), act); // open
        const auto* connect = opened->getAs<OSNumber>("connect");
        EXPECT_EQ(peer.post(connect ? connect->unsigned32BitValue() : 0x2001, HidEvent::Kind::KeyDown, 0x31), act); // post
        if (row.acts) {
            EXPECT_EQ(peer.post(connect->unsigned32BitValue(), HidEvent::Kind::KeyUp, 0x31), act);
        }
    }
    // Only the refusals asked the login manager again, once each: a user may have become active
    // since its last word.
    EXPECT_EQ(questions, 2 * 4);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"key 0x31 down flags 0x0", "key 0x31 up flags 0x0",
                                                            "key 0x31 down flags 0x0", "key 0x31 up flags 0x0",
                                                            "key 0x31 down flags 0x0", "key 0x31 up flags 0x0"}));
}

// Alice holds a key and has the mouse open when Bob's session becomes active: her key goes up,
// the mouse is Bob's to open, her further posts are refused and the driver's messages go to Bob
// alone; once her session is active again she acts again.
TEST_F(PolicyFixture, TheActiveSessionMovingReleasesWhatThePreviousUserHeld)
{
    Peer alice(server, kAlice);
    Peer bob(server, kBob);
    const auto aliceHid = alice.call("serviceOpen", {{"handle", num(alice.find("IOHIDSystem"))}, {"type", num(1)}})
                              ->getAs<OSNumber>("connect")
                              ->unsigned32BitValue();
    ASSERT_EQ(alice.post(aliceHid, HidEvent::Kind::KeyDown, 0x08), kIOReturnSuccess);
    ASSERT_EQ(alice.status("usbOpen", {{"handle", num(alice.find("IOUSBDevice"))}}), kIOReturnSuccess);
    const std::uint32_t aliceDriver = alice.find("CountingDriver");
    const std::uint32_t bobDriver = bob.find("CountingDriver");
    ASSERT_EQ(alice.status("addInterestNotification", {{"handle", num(aliceDriver)}, {"type", make<OSString>("IOGeneralInterest")}}),
              kIOReturnSuccess);
    ASSERT_EQ(bob.status("addInterestNotification", {{"handle", num(bobDriver)}, {"type", make<OSString>("IOGeneralInterest")}}),
              kIOReturnSuccess);
    auto echo = make<OSDictionary>();
    echo->set("Echo", num(0x300));
    ASSERT_EQ(alice.status("setProperties", {{"handle", num(aliceDriver)}, {"properties", echo}}), kIOReturnSuccess);
    EXPECT_EQ(alice.messages(), 1);
    EXPECT_EQ(bob.messages(), 0);
    output.takeLines();

    loginManagerSays = kBob;
    policy.setActiveUser(kBob); // logind's word
    EXPECT_EQ(output.takeLines(), std::vector<std::string>{"key 0x08 up flags 0x0"});
    EXPECT_EQ(alice.post(aliceHid, HidEvent::Kind::KeyDown, 0x09), kIOReturnNotPrivileged);
    EXPECT_EQ(alice.status("setProperties", {{"handle", num(aliceDriver)}, {"properties", echo}}), kIOReturnNotPrivileged);
    EXPECT_EQ(bob.status("usbOpen", {{"handle", num(bob.find("IOUSBDevice"))}}), kIOReturnSuccess);
    EXPECT_EQ(bob.status("setProperties", {{"handle", num(bobDriver)}, {"properties", echo}}), kIOReturnSuccess);
    EXPECT_EQ(bob.messages(), 1);
    EXPECT_EQ(alice.messages(), 1);
    EXPECT_TRUE(output.takeLines().empty());

    // Alice's agent hears of her session before the daemon does: asked afresh, logind says so,
    // and what Bob held goes as his session is left.
    const auto bobHid = bob.call("serviceOpen", {{"handle", num(bob.find("IOHIDSystem"))}, {"type", num(1)}})
                            ->getAs<OSNumber>("connect")
                            ->unsigned32BitValue();
    ASSERT_EQ(bob.post(bobHid, HidEvent::Kind::KeyDown, 0x38), kIOReturnSuccess);
    loginManagerSays = kAlice;
    EXPECT_EQ(alice.post(aliceHid, HidEvent::Kind::KeyDown, 0x09), kIOReturnSuccess);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"key 0x38 down flags 0x0", "key 0x38 up flags 0x0",
                                                            "key 0x09 down flags 0x0"}));
    EXPECT_EQ(bob.post(bobHid, HidEvent::Kind::KeyUp, 0x38), kIOReturnNotPrivileged);
    EXPECT_EQ(policy.activeUser(), kAlice);
}
