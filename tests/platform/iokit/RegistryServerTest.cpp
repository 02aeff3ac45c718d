/*
 * Tests RegistryServer, which answers request dictionaries against the simulated kernel's
 * registry. Each Client connects, sends dictionaries carrying an op name, a sequence number and
 * fields, and collects event dictionaries pushed through its connection callback. The fixture
 * binds CountingDriver to each attached simulated mouse. The tests cover per-client counted
 * handles, property sets that have reached their target by the reply, matching and interest
 * notifications, exclusive USB opens and posted HID events. Interest notifications, USB opens and
 * held keys go with a connection when it disconnects.
 */
#include "CountingDriver.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/RegistryServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryServer;

namespace {

constexpr UInt32 kVendor = 0xF05C;
constexpr UInt32 kProduct = 0x5C01;

// One client of the server: requests by name, events collected as they come.
struct Client {
    // The callback can run on another thread, as in the arming race below where registerService
    // fires it, so events are appended under the mutex that takeEvents also takes.
    Client(RegistryServer& s) : server(s)
    {
        connection = server.connect([this](const Ref<OSDictionary>& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }
    // Destroying a Client disconnects it, which the tests use to model a client going away with a
    // device open or keys held.
    ~Client() { server.disconnect(connection); }

    // Each request gets the next sequence number, and the reply must echo it back, so a reply
    // meant for another request fails here.
    Ref<OSDictionary> call(const char* op, std::initializer_list<std::pair<const char*, Ref<OSObject>>> fields = {})
    {
        auto request = make<OSDictionary>();
        request->set("op", make<OSString>(op));
        request->set("seq", OSNumber::int64(++seq));
        for (const auto& [k, v] : fields) request->set(k, v);
        auto reply = server.handle(*connection, *request);
        EXPECT_EQ(reply->getAs<OSNumber>("seq")->int64Value(), seq);
        return reply;
    }
    static IOReturn status(const Ref<OSDictionary>& reply) { return reply->getAs<OSNumber>("status")->int32Value(); }
    // Reads the reply's handles array as unsigned numbers. It returns an empty list when the reply
    // has no such array, as for a terminate notification with nothing terminated yet.
    static std::vector<std::uint32_t> handles(const Ref<OSDictionary>& reply)
    {
        std::vector<std::uint32_t> out;
        if (auto* a = reply->getAs<OSArray>("handles")) {
            for (const auto& h : a->elements()) out.push_back(OSDynamicCast(OSNumber, h.get())->unsigned32BitValue());
        }
        return out;
    }
    std::vector<Ref<OSDictionary>> takeEvents()
    {
        std::lock_guard lock(mutex);
        // Swaps the collected events out under the lock, leaving the list empty for the next take.
        return std::exchange(events, {});
    }

    RegistryServer& server;
    std::shared_ptr<RegistryServer::Connection> connection;
    std::int64_t seq = 0;
    std::mutex mutex;
    std::vector<Ref<OSDictionary>> events;
};

Ref<OSObject> num(std::int64_t v) { return OSNumber::int64(v); }
Ref<OSObject> str(const char* s) { return make<OSString>(s); }
Ref<OSObject> matchingFor(const char* className)
{
    return IORegistry::serviceMatching(className);
}
// Matches the mouse's IOUSBDevice by class and by the same vendor and product the personality
// uses.
Ref<OSObject> mouseMatching()
{
    auto m = IORegistry::serviceMatching("IOUSBDevice");
    m->set("idVendor", OSNumber::int32(kVendor));
    m->set("idProduct", OSNumber::int32(kProduct));
    return m;
}

struct ServerFixture : ::testing::Test {
    // The personality is added before any mouse is attached, so every attachMouse binds a
    // CountingDriver.
    ServerFixture() { kernel.addDriverPersonality("CountingDriver", kVendor, kProduct); }
    ~ServerFixture() override
    {
        for (auto& d : devices) kernel.detachUsbDevice(d.get());
    }
    void attachMouse(sc::devices::SimulatedMouse& mouse)
    {
        devices.push_back(kernel.attachUsbDevice(kVendor, kProduct, 0x100, &mouse));
    }
    Ref<CountingDriver> driver()
    {
        auto found = kernel.registry().copyMatchingServices(*IORegistry::serviceMatching("CountingDriver"));
        // With two mice attached the latest driver is taken; with none registered the result is
        // null.
        return found.empty() ? nullptr : sc::core::dynamicCast<CountingDriver>(found.back());
    }

    // Member order matters. The kernel is given a pointer to output and the server is built from
    // the kernel, so each is declared after what it uses. The destructor detaches every attached
    // mouse before the members are destroyed.
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    RegistryServer server{kernel};
    std::vector<Ref<IOUSBDevice>> devices;
};

} // namespace

TEST_F(ServerFixture, HandlesBelongToOneClientAndAreCounted)
{
    sc::devices::SimulatedMouse mouse;
    attachMouse(mouse);
    Client a(server), b(server);
    auto found = Client::handles(a.call("match", {{"matching", matchingFor("CountingDriver")}}));
    ASSERT_EQ(found.size(), 1u);
    const std::uint32_t h = found[0];

    auto props = a.call("properties", {{"handle", num(h)}});
    ASSERT_EQ(Client::status(props), kIOReturnSuccess);
    EXPECT_EQ(props->getAs<OSDictionary>("properties")->getAs<OSNumber>("idVendor")->unsigned32BitValue(), kVendor);

    // b never received h: the handle names nothing for it.
    EXPECT_EQ(Client::status(b.call("properties", {{"handle", num(h)}})), kIOReturnBadArgument);
    // A handle given as a string is refused like an unknown one.
    EXPECT_EQ(Client::status(a.call("properties", {{"handle", str("x")}})), kIOReturnBadArgument);

    // Two references (match twice), so two releases.
    EXPECT_EQ(Client::handles(a.call("match", {{"matching", matchingFor("CountingDriver")}})), found);
    EXPECT_EQ(Client::status(a.call("release", {{"handle", num(h)}})), kIOReturnSuccess);
    EXPECT_EQ(Client::status(a.call("properties", {{"handle", num(h)}})), kIOReturnSuccess);
    EXPECT_EQ(Client::status(a.call("release", {{"handle", num(h)}})), kIOReturnSuccess);
    EXPECT_EQ(Client::status(a.call("properties", {{"handle", num(h)}})), kIOReturnBadArgument);
    EXPECT_EQ(Client::status(a.call("release", {{"handle", num(h)}})), kIOReturnBadArgument);
    // An op the server does not know is refused with kIOReturnUnsupported rather than a
    // bad-argument status.
    EXPECT_EQ(Client::status(a.call("frobnicate")), kIOReturnUnsupported);
}

TEST_F(ServerFixture, APropertySetHasReachedTheDriverWhenTheReplyComes)
{
    sc::devices::SimulatedMouse mouse;
    attachMouse(mouse);
    Client a(server);
    const auto h = Client::handles(a.call("match", {{"matching", matchingFor("CountingDriver")}})).at(0);
    auto properties = make<OSDictionary>();
    properties->set("Sensitivity", OSNumber::int32(0xA0000));
    EXPECT_EQ(Client::status(a.call("setProperties", {{"handle", num(h)}, {"properties", properties}})),
              kIOReturnSuccess);
    // The count is read right after the reply with no wait, so the set must already have run on
    // the driver.
    EXPECT_EQ(driver()->sets, 1);
    EXPECT_TRUE(sc::core::isEqual(driver()->lastSet.get(), properties.get()));

    // On the HID system the parameters change.
    const auto hid = Client::handles(a.call("match", {{"matching", matchingFor("IOHIDSystem")}})).at(0);
    auto parameters = make<OSDictionary>();
    parameters->set("HIDPointerButtonMode", OSNumber::int32(1));
    EXPECT_EQ(Client::status(a.call("setProperties", {{"handle", num(hid)}, {"properties", parameters}})),
              kIOReturnSuccess);
    // Set on the HID system, the value is read back nested under HIDParameters in its properties.
    auto reply = a.call("properties", {{"handle", num(hid)}});
    auto* read = reply->getAs<OSDictionary>("properties");
    EXPECT_EQ(read->getAs<OSDictionary>("HIDParameters")->getAs<OSNumber>("HIDPointerButtonMode")->int32Value(), 1);
}

TEST_F(ServerFixture, MatchingNotificationsStartWithWhatIsThereAndFollowChanges)
{
    sc::devices::SimulatedMouse first, second;
    attachMouse(first);
    Client a(server);
    // A first-match notification's reply already lists the one mouse attached. Its notification id
    // is the one later events carry.
    auto added = a.call("addMatchingNotification", {{"type", str("IOServiceFirstMatch")}, {"matching", mouseMatching()}});
    ASSERT_EQ(Client::status(added), kIOReturnSuccess);
    EXPECT_EQ(Client::handles(added).size(), 1u);
    // A terminate notification starts with no handles, since nothing matching has gone yet.
    auto removed = a.call("addMatchingNotification", {{"type", str("IOServiceTerminate")}, {"matching", mouseMatching()}});
    EXPECT_TRUE(Client::handles(removed).empty());
    EXPECT_EQ(Client::status(a.call("addMatchingNotification",
                                    {{"type", str("IOServiceSometimes")}, {"matching", mouseMatching()}})),
              kIOReturnUnsupported);

    // Attaching the second mouse fires the first-match notification once and the terminate
    // notification not at all.
    attachMouse(second);
    auto events = a.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getAs<OSString>("event")->value(), "matched");
    EXPECT_EQ(events[0]->getAs<OSNumber>("notification")->int64Value(),
              added->getAs<OSNumber>("notification")->int64Value());

    // Detaching fires only the terminate notification.
    kernel.detachUsbDevice(devices.back().get());
    devices.pop_back();
    events = a.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getAs<OSString>("event")->value(), "terminated");

    a.call("removeNotification", {{"notification", num(added->getAs<OSNumber>("notification")->int64Value())}});
    // Once the first-match notification is removed, attaching again raises nothing, because the
    // still-armed terminate notification ignores arrivals.
    attachMouse(second);
    EXPECT_TRUE(a.takeEvents().empty());
}

// An entry appears on one thread just as a first-match notification is armed on another, a
// little later each time, many times over: each time the notification hears of the entry exactly once, in its reply if the
// entry was there, else in an event. Arming and taking the entries already there must happen at
// one moment, or an entry appearing in between is reported twice (reply and event) or not at all.
TEST_F(ServerFixture, AMatchingNotificationHearsOnceOfAnEntryAppearingAsItIsArmed)
{
    constexpr int kRounds = 3000;
    Client a(server);
    // Both threads start each phase together; bounded, so a thread that never comes ends the test.
    std::atomic<int> arrived{0};
    // A two-thread barrier: phase p is passed once arrived reaches 2*(p+1). Both threads meet the
    // same phases in the same order, so phase 3 waits for a count of 8. After 200,000,000 spins it
    // gives up rather than hang, yielding every 1024 spins.
    auto meet = [&arrived](int phase) {
        arrived.fetch_add(1);
        for (long spins = 0; arrived.load() < 2 * (phase + 1) && spins < 200'000'000; ++spins) {
            if (spins % 1024 == 1023) std::this_thread::yield();
        }
    };
    // Each round's notification matches only the entry carrying its own Round, so entries from
    // other rounds cannot be heard.
    auto matchingFor = [](int round) {
        auto matching = IORegistry::serviceMatching("IOService");
        matching->set("Round", OSNumber::int32(round));
        return matching;
    };
    // The registering thread fills each slot before its second meeting of a round and this thread
    // reads it after, which keeps each entry alive until it is terminated.
    std::vector<Ref<IOService>> entries(kRounds);
    std::thread registering([&] {
        for (int round = 0; round < kRounds; ++round) {
            auto entry = make<IOService>();
            entry->setProperty("Round", OSNumber::int32(round).get());
            // Attaching happens before the first meeting. Only registerService, after the delay,
            // is timed against the arming.
            entry->attach(kernel.registry().root());
            meet(2 * round);
            // The entry appears at a different moment of the arming each round.
            std::atomic<int> spin{0};
            // The delay grows with the round and repeats every 100 rounds: round 57 spins 57*20 =
            // 1140 times, round 157 the same, and round 100 not at all.
            while (spin.fetch_add(1, std::memory_order_relaxed) < (round % 100) * 20) {
            }
            kernel.registry().registerService(entry.get());
            entries[static_cast<std::size_t>(round)] = entry;
            meet(2 * round + 1);
        }
    });
    int twice = 0;
    int missed = 0;
    for (int round = 0; round < kRounds; ++round) {
        meet(2 * round);
        auto added = a.call("addMatchingNotification",
                            {{"type", str("IOServiceFirstMatch")}, {"matching", matchingFor(round)}});
        meet(2 * round + 1);
        // After the second meeting, registerService has returned on the other thread. The entry's
        // handle is counted from the reply and from every event, and exactly one of them must
        // carry it.
        auto heard = Client::handles(added);
        for (const auto& event : a.takeEvents()) {
            for (auto h : Client::handles(event)) heard.push_back(h);
        }
        if (heard.size() > 1) ++twice;
        if (heard.empty()) ++missed;
        a.call("removeNotification", {{"notification", num(added->getAs<OSNumber>("notification")->int64Value())}});
        kernel.registry().terminate(entries[static_cast<std::size_t>(round)].get());
    }
    registering.join();
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(missed, 0);
}

TEST_F(ServerFixture, InterestNotificationsCarryEveryMessageWord)
{
    sc::devices::SimulatedMouse mouse;
    attachMouse(mouse);
    Client a(server);
    const auto h = Client::handles(a.call("match", {{"matching", matchingFor("CountingDriver")}})).at(0);
    auto reply = a.call("addInterestNotification", {{"handle", num(h)}, {"type", str("IOGeneralInterest")}});
    ASSERT_EQ(Client::status(reply), kIOReturnSuccess);
    driver()->messageClients(0x00100300);
    auto events = a.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getAs<OSString>("event")->value(), "interest");
    // The message word comes through unchanged, together with the handle the interest was armed
    // on.
    EXPECT_EQ(events[0]->getAs<OSNumber>("message")->unsigned32BitValue(), 0x00100300u);
    EXPECT_EQ(events[0]->getAs<OSNumber>("handle")->unsigned32BitValue(), h);

    server.disconnect(a.connection); // a client that is gone hears nothing more
    driver()->messageClients(1);
    EXPECT_TRUE(a.takeEvents().empty());
}

TEST_F(ServerFixture, UsbDevicesOpenForOneClientAtATime)
{
    sc::devices::SimulatedMouseIdentity identity;
    identity.firmwareVersion = 0x0124;
    sc::devices::SimulatedMouse mouse(identity);
    attachMouse(mouse);
    auto a = std::make_unique<Client>(server);
    Client b(server);
    const auto ha = Client::handles(a->call("match", {{"matching", mouseMatching()}})).at(0);
    const auto hb = Client::handles(b.call("match", {{"matching", mouseMatching()}})).at(0);

    auto firmware = [&](Client& c, std::uint32_t h) {
        return c.call("usbRequest", {{"handle", num(h)}, {"requestType", num(0xA1)}, {"request", num(1)},
                                     {"value", num(5)}, {"index", num(0)}, {"length", num(2)}});
    };
    // A control request on a device the client has not opened is refused with kIOReturnNotOpen.
    EXPECT_EQ(Client::status(firmware(*a, ha)), kIOReturnNotOpen);
    EXPECT_EQ(Client::status(a->call("usbOpen", {{"handle", num(ha)}})), kIOReturnSuccess);
    // While a holds the device open, b's open is refused even though b has its own handle to it.
    EXPECT_EQ(Client::status(b.call("usbOpen", {{"handle", num(hb)}})), kIOReturnExclusiveAccess);
    auto reply = firmware(*a, ha);
    ASSERT_EQ(Client::status(reply), kIOReturnSuccess);
    // The firmware version comes back as 0x01 then 0x24, the same bytes the mouse answers
    // directly.
    EXPECT_EQ(reply->getAs<OSData>("data")->bytes()[0], 0x01);
    EXPECT_EQ(reply->getAs<OSData>("data")->bytes()[1], 0x24);

    a.reset(); // a goes away with the device open: the device is free again
    EXPECT_EQ(Client::status(b.call("usbOpen", {{"handle", num(hb)}})), kIOReturnSuccess);
    EXPECT_EQ(Client::status(b.call("usbClose", {{"handle", num(hb)}})), kIOReturnSuccess);

    // The next two opens are refused as though another client held the device, and the third
    // succeeds.
    server.refuseNextUsbOpens(2);
    EXPECT_EQ(Client::status(b.call("usbOpen", {{"handle", num(hb)}})), kIOReturnExclusiveAccess);
    EXPECT_EQ(Client::status(b.call("usbOpen", {{"handle", num(hb)}})), kIOReturnExclusiveAccess);
    EXPECT_EQ(Client::status(b.call("usbOpen", {{"handle", num(hb)}})), kIOReturnSuccess);
}

TEST_F(ServerFixture, PostedEventsReachTheOsAndAccelerationIsKept)
{
    Client a(server);
    const auto hid = Client::handles(a.call("match", {{"matching", matchingFor("IOHIDSystem")}})).at(0);
    // Only open type 1 gives a connection here; type 0 is refused.
    EXPECT_EQ(Client::status(a.call("serviceOpen", {{"handle", num(hid)}, {"type", num(0)}})), kIOReturnUnsupported);
    auto opened = a.call("serviceOpen", {{"handle", num(hid)}, {"type", num(1)}});
    ASSERT_EQ(Client::status(opened), kIOReturnSuccess);
    // The connect object is retained from the reply because later requests name the connection by
    // it.
    auto connect = Ref<OSObject>::retain(opened->get("connect"));

    a.call("hidPostEvent", {{"connect", connect}, {"kind", num(static_cast<int>(HidEvent::Kind::KeyDown))},
                            {"keyCode", num(8)}, {"flags", num(0x20000)}});
    EXPECT_EQ(output.takeLines(), std::vector<std::string>{"key 0x08 down flags 0x20000"});
    // An event kind outside HidEvent::Kind, here 99, is refused.
    EXPECT_EQ(Client::status(a.call("hidPostEvent", {{"connect", connect}, {"kind", num(99)}})), kIOReturnBadArgument);

    a.call("hidSetAcceleration", {{"connect", connect}, {"key", str("HIDMouseAcceleration")},
                                  {"value", OSNumber::float64(0.6875)}});
    auto read = a.call("hidGetAcceleration", {{"connect", connect}, {"key", str("HIDMouseAcceleration")}});
    // 0.6875 is 11/16 and so exact in binary, which lets the value read back be compared for exact
    // equality.
    EXPECT_EQ(read->getAs<OSNumber>("value")->doubleValue(), 0.6875);

    a.call("serviceClose", {{"connect", connect}});
    // After serviceClose, the connect object no longer names a connection.
    EXPECT_EQ(Client::status(a.call("hidGetAcceleration", {{"connect", connect}, {"key", str("HIDMouseAcceleration")}})),
              kIOReturnBadArgument);
}

// A client that goes away mid-chord leaves nothing held: its key goes up and the modifier flags
// back to 0, while a second client's key stays down until that client goes.
TEST_F(ServerFixture, AClientThatGoesReleasesWhatItsPostedEventsHold)
{
    auto post = [](Client& client, const Ref<OSObject>& connect, HidEvent::Kind kind, int keyCode, int flags = 0) {
        client.call("hidPostEvent", {{"connect", connect}, {"kind", num(static_cast<int>(kind))},
                                     {"keyCode", num(keyCode)}, {"flags", num(flags)}});
    };
    auto open = [](Client& client) {
        const auto hid = Client::handles(client.call("match", {{"matching", matchingFor("IOHIDSystem")}})).at(0);
        return Ref<OSObject>::retain(client.call("serviceOpen", {{"handle", num(hid)}, {"type", num(1)}})->get("connect"));
    };
    auto a = std::make_unique<Client>(server);
    Client b(server);
    Client tidy(server);
    const auto connectA = open(*a);
    const auto connectB = open(b);
    const auto connectTidy = open(tidy);
    // b and a each leave something down. tidy presses and releases 0x24 itself, so it holds
    // nothing.
    post(b, connectB, HidEvent::Kind::KeyDown, 0x31);
    post(*a, connectA, HidEvent::Kind::FlagsChanged, 0, 0x100000);
    post(*a, connectA, HidEvent::Kind::KeyDown, 0x08);
    post(tidy, connectTidy, HidEvent::Kind::KeyDown, 0x24);
    post(tidy, connectTidy, HidEvent::Kind::KeyUp, 0x24);
    output.takeLines();

    server.disconnect(tidy.connection);
    EXPECT_EQ(output.takeLines(), std::vector<std::string>{}) << "it released everything itself";
    a.reset();
    // a's held key goes up still carrying a's flags 0x100000, then the flags return to 0, so b's
    // later release shows flags 0x0.
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"key 0x08 up flags 0x100000", "flags 0x0"}));
    server.disconnect(b.connection);
    EXPECT_EQ(output.takeLines(), std::vector<std::string>{"key 0x31 up flags 0x0"});
}
