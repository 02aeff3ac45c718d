#include "platform/iokit/IORegistry.h"
#include "platform/iokit/IOUSBDevice.h"
#include "platform/iokit/IOWorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using sc::core::make;
using sc::core::Ref;

TEST(Registry, MatchesByClassNameIncludingSuperClassesAndByProperties)
{
    IORegistry registry;
    auto plain = make<IOService>();
    auto device = make<IOUSBDevice>();
    device->setProperty("idVendor", OSNumber::int32(0xF05C).get());
    for (IOService* e : {static_cast<IOService*>(plain.get()), static_cast<IOService*>(device.get())}) {
        e->attach(registry.root());
        registry.registerService(e);
    }

    EXPECT_EQ(registry.copyMatchingServices(*IORegistry::serviceMatching("IOService")).size(), 2u);
    auto byClass = registry.copyMatchingServices(*IORegistry::serviceMatching("IOUSBDevice"));
    ASSERT_EQ(byClass.size(), 1u);
    EXPECT_EQ(byClass[0].get(), device.get());

    auto matching = IORegistry::serviceMatching("IOUSBDevice");
    matching->set("idVendor", OSNumber::int64(0xF05C)); // widths differ, values agree
    EXPECT_EQ(registry.copyMatchingServices(*matching).size(), 1u);
    matching->set("idVendor", OSNumber::int32(0xF05D));
    EXPECT_TRUE(registry.copyMatchingServices(*matching).empty());
    EXPECT_TRUE(registry.copyMatchingServices(*IORegistry::serviceMatching("NoSuchClass")).empty());

    EXPECT_EQ(registry.findEntry(device->getRegistryEntryID()).get(), device.get());
    EXPECT_EQ(registry.findEntry(0), nullptr);
}

TEST(Registry, NotifiesFirstMatchAndTerminateAndTerminatesLoneClients)
{
    IORegistry registry;
    std::vector<std::string> heard;
    registry.addListener(IORegistry::Notification::FirstMatch, IORegistry::serviceMatching("IOUSBDevice"),
                         [&](IOService*) { heard.push_back("device appeared"); });
    registry.addListener(IORegistry::Notification::Terminate, IORegistry::serviceMatching("IOService"),
                         [&](IOService* e) { heard.push_back(e->isKindOf("IOUSBDevice") ? "device gone" : "client gone"); });

    auto shared = make<IOService>(); // has the root as a second provider: survives
    shared->attach(registry.root());
    registry.registerService(shared.get());
    auto device = make<IOUSBDevice>();
    device->attach(registry.root());
    registry.registerService(device.get());
    auto lone = make<IOService>();
    lone->attach(device.get());
    registry.registerService(lone.get());
    shared->attach(device.get());

    registry.terminate(device.get());
    EXPECT_EQ(heard, (std::vector<std::string>{"device appeared", "client gone", "device gone"}));
    EXPECT_EQ(lone->getProvider(), nullptr);
    EXPECT_EQ(shared->copyProviders().size(), 1u);
    EXPECT_EQ(registry.copyMatchingServices(*IORegistry::serviceMatching("IOService")).size(), 1u);
}

TEST(Registry, AttachRefusesALoop)
{
    auto a = make<IOService>();
    auto b = make<IOService>();
    ASSERT_TRUE(b->attach(a.get()));
    EXPECT_FALSE(a->attach(b.get()));
    EXPECT_FALSE(a->attach(a.get()));
    b->detach(a.get());
}

TEST(WorkQueue, RunsWorkInOrderOneAtATime)
{
    for (auto mode : {IOWorkQueue::Mode::Threaded, IOWorkQueue::Mode::Inline}) {
        IOWorkQueue queue(mode);
        std::vector<int> order; // touched only on the queue
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        for (int i = 0; i < 100; ++i) {
            queue.runAsync([&, i] {
                if (inside.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                inside.fetch_sub(1);
            });
        }
        std::size_t seen = 0;
        queue.runSync([&] { seen = order.size(); }); // runs after everything queued before it
        EXPECT_EQ(seen, 100u);
        EXPECT_FALSE(overlapped);
        bool nested = false;
        queue.runSync([&] { queue.runSync([&] { nested = true; }); }); // no wait for itself
        EXPECT_TRUE(nested);
    }
}

// A synchronous item may run on its caller's thread when the queue is idle, and so may an
// asynchronous one given with runHereOrAsync; with callers of every kind on several threads,
// items still never overlap and each caller's stay in order.
TEST(WorkQueue, SyncCallersOnManyThreadsStayOneAtATime)
{
    IOWorkQueue queue(IOWorkQueue::Mode::Threaded);
    int total = 0; // touched only on the queue, so a race here is the thread sanitizer's to see
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> outOfOrder{false};
    auto item = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++total;
        inside.fetch_sub(1);
    };
    std::vector<std::thread> callers;
    // Per caller: whether it queues an item before each synchronous one, and how.
    enum class Before { Nothing, Async, HereOrAsync };
    const Before kinds[] = {Before::Async, Before::Nothing, Before::HereOrAsync, Before::Nothing, Before::HereOrAsync};
    for (Before kind : kinds) {
        callers.emplace_back([&, kind] {
            for (int i = 0; i < 500; ++i) {
                int queued = 0; // written on the queue, read back by the sync item after it
                if (kind == Before::Async) queue.runAsync([&queued, &item] { item(); ++queued; });
                if (kind == Before::HereOrAsync) queue.runHereOrAsync([&queued, &item] { item(); ++queued; });
                queue.runSync([&] {
                    item();
                    if (kind != Before::Nothing && queued != 1) outOfOrder = true;
                });
            }
        });
    }
    for (auto& caller : callers) caller.join();
    int seen = 0;
    queue.runSync([&] { seen = total; });
    EXPECT_EQ(seen, 5 * 500 + 3 * 500);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(outOfOrder);
}
