// The socket server in this process, its events written from the threads they happen on.
#include "RawClient.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/SocketServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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

} // namespace
