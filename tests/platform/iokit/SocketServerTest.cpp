// The socket server in this process, its events written from the threads they happen on.
#include "CountingDriver.h"
#include "RawClient.h"
#include "platform/core/KernelValues.h"
#include "platform/devices/LogOutput.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/SocketServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using sc::core::make;
using sc::core::Ref;

namespace {

// Events from two threads at once to a client that falls behind: the first half is sent while
// it reads nothing, more than its socket takes, so some go out from the senders' threads and the
// rest wait for the poll thread; the second half is sent while it catches up. It gets every event,
// whole, each thread's in the order sent.
TEST(SocketServer, EventsFromManyThreadsToAClientBehindReachItWholeAndInOrder)
{
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, nullptr);
    sc::iokit::RegistryServer registry(kernel);
    sc::iokit::SocketServer server(registry);
    char pattern[] = "/tmp/swiftcrest-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "registry.sock").string();
    ASSERT_EQ(server.listen(path), "");
    std::thread serving([&] { server.serve(); });

    RawClient client(path);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(requestFrame("match", 1, {{"matching", IORegistry::serviceMatching("IOHIDSystem")}})));
    auto matched = client.receive(5000);
    ASSERT_TRUE(matched);
    auto* handles = matched->getAs<OSArray>("handles");
    ASSERT_TRUE(handles && handles->count() == 1);
    ASSERT_TRUE(client.send(requestFrame("addInterestNotification", 2,
                                         {{"handle", Ref<OSObject>::retain(handles->elements()[0].get())},
                                          {"type", make<OSString>("IOGeneralInterest")}})));
    auto registered = client.receive(5000);
    ASSERT_TRUE(registered && registered->getAs<OSNumber>("status")->int64Value() == 0);

    constexpr UInt32 kPerThread = 4000; // about 0.4 MB of events each
    auto send = [&](UInt32 from, UInt32 to) {
        std::vector<std::thread> senders;
        for (UInt32 thread = 1; thread <= 2; ++thread) {
            senders.emplace_back([&kernel, thread, from, to] {
                for (UInt32 i = from; i < to; ++i) kernel.hidSystem()->messageClients(thread << 16 | i);
            });
        }
        return senders;
    };
    for (auto& sender : send(0, kPerThread / 2)) sender.join();
    auto catchingUp = send(kPerThread / 2, kPerThread);

    std::map<UInt32, UInt32> next; // per thread, the next message expected
    bool inOrder = true;
    UInt32 received = 0;
    for (; received < 2 * kPerThread; ++received) {
        auto event = client.receive(5000);
        if (!event) break;
        const auto message = event->getAs<OSNumber>("message")->unsigned32BitValue();
        if ((message & 0xFFFF) != next[message >> 16]++) inOrder = false;
    }
    for (auto& sender : catchingUp) sender.join();
    EXPECT_EQ(received, 2 * kPerThread) << "every event arrives, whole";
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(next[2], kPerThread);

    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
}

// A mouse whose requests hang until the test lets them go (at most 10 s, so a failing test
// still ends). Device-to-host requests get 0x01 0x02.
class HangingMouse final : public UsbDeviceBackend {
public:
    IOReturn deviceRequest(IOUSBDevRequest& request, UInt32, UInt32) override
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; })) return kIOReturnTimeout;
        if ((request.bmRequestType & 0x80) && request.pData && request.wLength >= 2) {
            static_cast<UInt8*>(request.pData)[0] = 0x01;
            static_cast<UInt8*>(request.pData)[1] = 0x02;
            request.wLenDone = 2;
        }
        return kIOReturnSuccess;
    }
    bool waitUntilEntered(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= count; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

class AnsweringMouse final : public UsbDeviceBackend {
public:
    IOReturn deviceRequest(IOUSBDevRequest&, UInt32, UInt32) override { return kIOReturnSuccess; }
};

std::int64_t numberIn(const Ref<OSDictionary>& message, const char* key)
{
    auto* value = message ? message->getAs<OSNumber>(key) : nullptr;
    return value ? value->int64Value() : -1;
}

Ref<OSObject> handleOf(RawClient& client, std::int64_t seq, const char* className, UInt32 product)
{
    auto matching = IORegistry::serviceMatching(className);
    matching->set("idProduct", OSNumber::int32(product));
    if (!client.send(requestFrame("match", seq, {{"matching", matching}}))) return nullptr;
    auto reply = client.receive(5000);
    auto* handles = reply ? reply->getAs<OSArray>("handles") : nullptr;
    return handles && handles->count() == 1 ? Ref<OSObject>::retain(handles->elements()[0].get()) : nullptr;
}

// A mouse that stops answering holds up only what waits on it: its client's device request
// and property set (whose driver passes a request on) are answered once it answers, and its own
// reports wait without holding up whoever hands them on, while the poll thread goes on serving
// that client's other calls, a second client's, and a second mouse's property sets, events and
// reports.
TEST(SocketServer, AMouseThatStopsAnsweringHoldsUpOnlyItsOwnRequests)
{
    constexpr UInt32 kVendor = 0xF05C;
    constexpr UInt32 kHung = 0x5C01;
    constexpr UInt32 kFine = 0x5C02;
    HangingMouse hung;
    AnsweringMouse fine;
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, nullptr);
    kernel.addDriverPersonality("CountingDriver", kVendor, kHung);
    kernel.addDriverPersonality("CountingDriver", kVendor, kFine);
    auto hungDevice = kernel.attachUsbDevice(kVendor, kHung, 0x100, &hung);
    auto fineDevice = kernel.attachUsbDevice(kVendor, kFine, 0x100, &fine);
    auto fineDrivers = kernel.registry().copyMatchingServices(*IORegistry::serviceMatching("CountingDriver"));
    Ref<CountingDriver> fineDriver;
    for (const auto& driver : fineDrivers) {
        if (driver->getProvider() == fineDevice.get()) fineDriver = sc::core::dynamicCast<CountingDriver>(driver);
    }
    ASSERT_TRUE(fineDriver);

    sc::iokit::RegistryServer registry(kernel);
    sc::iokit::SocketServer server(registry);
    char pattern[] = "/tmp/swiftcrest-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "registry.sock").string();
    ASSERT_EQ(server.listen(path), "");
    std::thread serving([&] { server.serve(); });

    RawClient waiting(path);
    auto device = handleOf(waiting, 1, "IOUSBDevice", kHung);
    auto driver = handleOf(waiting, 2, "CountingDriver", kHung);
    ASSERT_TRUE(device && driver);
    ASSERT_TRUE(waiting.send(requestFrame("usbOpen", 3, {{"handle", device}})));
    ASSERT_EQ(numberIn(waiting.receive(5000), "status"), 0);
    // The agent's firmware request, a property set the driver passes on, then a call of no mouse.
    ASSERT_TRUE(waiting.send(requestFrame("usbRequest", 4,
                                          {{"handle", device}, {"requestType", OSNumber::int32(0xA1)},
                                           {"request", OSNumber::int32(0x01)}, {"value", OSNumber::int32(5)},
                                           {"index", OSNumber::int32(0)}, {"length", OSNumber::int32(2)}})));
    auto settings = make<OSDictionary>();
    settings->set("Request", OSNumber::int32(1));
    ASSERT_TRUE(waiting.send(requestFrame("setProperties", 5, {{"handle", driver}, {"properties", settings}})));
    ASSERT_TRUE(waiting.send(requestFrame("ping", 6)));
    ASSERT_TRUE(hung.waitUntilEntered(1));
    auto pong = waiting.receive(5000);
    EXPECT_EQ(numberIn(pong, "seq"), 6) << "the same client's other calls go on";

    RawClient other(path);
    auto fineHandle = handleOf(other, 1, "CountingDriver", kFine);
    ASSERT_TRUE(fineHandle);
    ASSERT_TRUE(other.send(requestFrame("addInterestNotification", 2,
                                        {{"handle", fineHandle}, {"type", make<OSString>("IOGeneralInterest")}})));
    ASSERT_EQ(numberIn(other.receive(5000), "status"), 0);
    const std::uint8_t report[] = {0x01, 0x00, 0x05, 0x00};
    fineDevice->deliverInputReport(report);
    auto echo = make<OSDictionary>();
    echo->set("Echo", OSNumber::int32(7));
    ASSERT_TRUE(other.send(requestFrame("setProperties", 3, {{"handle", fineHandle}, {"properties", echo}})));
    std::set<std::int64_t> heard; // event messages and reply numbers
    for (int i = 0; i < 2; ++i) {
        auto message = other.receive(5000);
        if (!message) break;
        heard.insert(message->get("event") ? numberIn(message, "message") : 1000 + numberIn(message, "seq"));
    }
    EXPECT_EQ(heard, (std::set<std::int64_t>{7, 1003})) << "the other mouse's event and the set's reply";
    int reports = 0;
    fineDriver->runAction([&] { reports = fineDriver->reports; });
    EXPECT_EQ(reports, 1) << "the other mouse's report reached its driver";

    // A report of the silent mouse waits its turn on its driver's queue; the thread that hands it
    // on (the bus's event thread) does not wait for it, nor for the mouse.
    hungDevice->deliverInputReport(report);
    Ref<CountingDriver> hungDriver;
    for (const auto& entry : kernel.registry().copyMatchingServices(*IORegistry::serviceMatching("CountingDriver"))) {
        if (entry->getProvider() == hungDevice.get()) hungDriver = sc::core::dynamicCast<CountingDriver>(entry);
    }
    ASSERT_TRUE(hungDriver);

    // Once the mouse answers, the waiting client hears of both.
    hung.release();
    std::map<std::int64_t, Ref<OSDictionary>> late;
    for (int i = 0; i < 2; ++i) {
        auto reply = waiting.receive(5000);
        if (!reply) break;
        late[numberIn(reply, "seq")] = reply;
    }
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(numberIn(late[4], "status"), 0);
    auto* data = late[4]->getAs<OSData>("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::vector<std::uint8_t>(data->bytes().begin(), data->bytes().end()),
              (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(numberIn(late[5], "status"), 0);
    hungDriver->runAction([&] { reports = hungDriver->reports; });
    EXPECT_EQ(reports, 1) << "the silent mouse's report reached its driver once it answered";

    kernel.detachUsbDevice(hungDevice.get());
    kernel.detachUsbDevice(fineDevice.get());
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
}


// The OS input as log lines, for a test to wait on (bounded) while the poll thread works.
class WaitingLog final : public HidEventOutput {
public:
    void emit(const HidEvent& event) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(sc::devices::LogOutput::describe(event));
        changed_.notify_all();
    }
    // The lines once there are at least `count`, or what came within the bound.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A client whose connection breaks off mid-chord (replies unread, so its end resets the
// connection, as when the process is killed) leaves no key or modifier held on the desktop,
// and a second client's held key is left alone.
TEST(SocketServer, AClientCutOffMidChordLeavesNothingHeld)
{
    WaitingLog output;
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, &output);
    sc::iokit::RegistryServer registry(kernel);
    sc::iokit::SocketServer server(registry);
    char pattern[] = "/tmp/swiftcrest-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "registry.sock").string();
    ASSERT_EQ(server.listen(path), "");
    std::thread serving([&] { server.serve(); });

    auto post = [](RawClient& client, std::int64_t seq, const Ref<OSObject>& connect, HidEvent::Kind kind, int keyCode,
                   std::uint32_t flags = 0) {
        return client.send(hidPostFrame(seq, connect, static_cast<int>(kind), keyCode, flags));
    };
    RawClient other(path);
    const auto otherConnect = openHidConnect(other);
    ASSERT_TRUE(otherConnect);
    ASSERT_TRUE(post(other, 3, otherConnect, HidEvent::Kind::KeyDown, 0x31));
    ASSERT_EQ(numberIn(other.receive(5000), "status"), 0);
    {
        RawClient dying(path);
        const auto connect = openHidConnect(dying);
        ASSERT_TRUE(connect);
        ASSERT_TRUE(post(dying, 3, connect, HidEvent::Kind::FlagsChanged, 0, 0x40000));
        ASSERT_TRUE(post(dying, 4, connect, HidEvent::Kind::KeyDown, 0x08));
        ASSERT_EQ(output.waitFor(3).size(), 3u);
    }
    EXPECT_EQ(output.waitFor(5), (std::vector<std::string>{"key 0x31 down flags 0x0", "flags 0x40000",
                                                           "key 0x08 down flags 0x40000", "key 0x08 up flags 0x40000",
                                                           "flags 0x0"}));
    ASSERT_TRUE(other.send(requestFrame("ping", 4)));
    EXPECT_EQ(numberIn(other.receive(5000), "seq"), 4) << "the other client is served on";
    EXPECT_EQ(output.waitFor(5).size(), 5u) << "its key is still down";

    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
}

} // namespace
