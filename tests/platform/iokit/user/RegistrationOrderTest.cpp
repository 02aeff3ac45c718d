#include "platform/core/KernelValues.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using sc::core::make;
using sc::core::Ref;

namespace {

using namespace std::chrono_literals;

// A registry whose replies to notification registrations leave when the test says: it numbers
// each registration as it arrives, then holds the reply of any number in `held` until released.
class ScriptedTransport final : public sc::iokit::RegistryTransport {
public:
    Ref<OSDictionary> call(const OSDictionary& request) override
    {
        auto reply = make<OSDictionary>();
        reply->set("status", OSNumber::int64(kIOReturnSuccess));
        const auto* op = request.getAs<OSString>("op");
        if (!op || !op->value().starts_with("add")) return reply;
        std::unique_lock lock(mutex_);
        const std::uint32_t number = ++registered_;
        reply->set("notification", OSNumber::int64(number));
        reply->set("handles", make<OSArray>());
        changed_.notify_all();
        // Bounded: a test that never releases fails instead of hanging.
        changed_.wait_for(lock, 10s, [&] { return !held_.contains(number); });
        return reply;
    }
    void setEventHandler(EventHandler handler) override
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    void hold(std::uint32_t number)
    {
        std::lock_guard lock(mutex_);
        held_.insert(number);
    }
    void release(std::uint32_t number)
    {
        std::lock_guard lock(mutex_);
        held_.erase(number);
        changed_.notify_all();
    }
    bool waitForRegistrations(std::uint32_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return registered_ >= count; });
    }
    // An event from the registry, on the calling thread as a reader thread would deliver it.
    void matched(std::uint32_t notification, io_object_t entry)
    {
        auto event = make<OSDictionary>();
        event->set("event", make<OSString>("matched"));
        event->set("notification", OSNumber::int64(notification));
        auto handles = make<OSArray>();
        handles->append(OSNumber::int64(entry));
        event->set("handles", handles);
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        handler(event);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t registered_ = 0;
    std::set<std::uint32_t> held_;
    EventHandler handler_;
};

std::vector<io_object_t> drain(io_iterator_t iterator)
{
    std::vector<io_object_t> out;
    for (int guard = 0; guard < 100; ++guard) {
        const io_object_t next = IOIteratorNext(iterator);
        if (!next) break;
        out.push_back(next);
    }
    return out;
}

void ignore(void*, io_iterator_t) {}

struct RegistrationOrderTest : ::testing::Test {
    RegistrationOrderTest() { sc::iokit::setRegistryTransport(registry); }
    ~RegistrationOrderTest() override
    {
        sc::iokit::setRegistryTransport(nullptr);
        IONotificationPortDestroy(port);
    }
    kern_return_t add(io_iterator_t& iterator)
    {
        return IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"),
                                                ignore, nullptr, &iterator);
    }

    std::shared_ptr<ScriptedTransport> registry = std::make_shared<ScriptedTransport>();
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
};

} // namespace

TEST_F(RegistrationOrderTest, AnEventOvertakingItsReplyIsKeptWhileALaterRegistrationCompletesFirst)
{
    // Thread one registers first and gets notification 1, but its reply is slow; the second
    // registration (2) completes, then the registry reports an arrival for 1.
    registry->hold(1);
    io_iterator_t first = 0, second = 0;
    kern_return_t firstStatus = kIOReturnError;
    std::thread slow([&] { firstStatus = add(first); });
    ASSERT_TRUE(registry->waitForRegistrations(1));
    ASSERT_EQ(add(second), KERN_SUCCESS);
    registry->matched(1, 0x1005);
    registry->release(1);
    slow.join();

    ASSERT_EQ(firstStatus, KERN_SUCCESS);
    EXPECT_EQ(drain(first), std::vector<io_object_t>{0x1005}) << "the arrival belongs to the first registration";
    EXPECT_TRUE(drain(second).empty());
}

TEST_F(RegistrationOrderTest, EventsOfEndedNotificationsAreDroppedOnceNoRegistrationWaits)
{
    io_iterator_t ended = 0, live = 0;
    ASSERT_EQ(add(ended), KERN_SUCCESS);
    IOObjectRelease(ended); // notification 1 ends
    // An event for it that was already on its way, while registration 2 waits for its reply.
    registry->hold(2);
    std::thread slow([&] { add(live); });
    ASSERT_TRUE(registry->waitForRegistrations(2));
    registry->matched(1, 0x1007);
    registry->release(2);
    slow.join();
    EXPECT_TRUE(drain(live).empty()) << "an ended notification's event is no one else's";
}
