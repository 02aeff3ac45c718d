// The socket transport against a scripted daemon on a private socket: every reply reaches its
// own call, whatever the order of the replies, and every event reaches the handler in the order
// sent, also between replies.
#include "platform/core/KernelValues.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::SocketTransport;

namespace {

using namespace std::chrono_literals;

// One client at a time on a socket in a fresh folder; the test reads its requests and writes
// replies and events as it likes. Every read is bounded.
class ScriptedDaemon {
public:
    ScriptedDaemon()
    {
        char pattern[] = "/tmp/swiftcrest-transport-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path_ = folder_ + "/registry.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(listenFd_, 1);
    }
    ~ScriptedDaemon()
    {
        if (clientFd_ >= 0) ::close(clientFd_);
        ::close(listenFd_);
        std::filesystem::remove_all(folder_);
    }

    const std::string& path() const { return path_; }
    void accept() { clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC); }
    void hangUp()
    {
        ::close(clientFd_);
        clientFd_ = -1;
    }

    // The next request, or null when none comes within 5 s.
    Ref<OSDictionary> request()
    {
        while (!decoder_.hasMessage()) {
            pollfd fd{clientFd_, POLLIN, 0};
            if (::poll(&fd, 1, 5000) != 1) return nullptr;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(clientFd_, buffer, sizeof(buffer), 0);
            if (n <= 0 || !decoder_.feed({buffer, static_cast<std::size_t>(n)})) return nullptr;
        }
        return decoder_.takeMessage();
    }

    void reply(const OSDictionary& request, std::int64_t value)
    {
        auto reply = make<OSDictionary>();
        reply->set("seq", OSNumber::int64(request.getAs<OSNumber>("seq")->int64Value()));
        reply->set("status", OSNumber::int64(0));
        reply->set("value", OSNumber::int64(value));
        write(*reply);
    }

    void event(std::int64_t number)
    {
        auto event = make<OSDictionary>();
        event->set("event", make<OSString>("interest"));
        event->set("notification", OSNumber::int64(number));
        write(*event);
    }

private:
    void write(const OSDictionary& message)
    {
        const auto frame = sc::iokit::encodeFrame(message);
        ASSERT_EQ(::send(clientFd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    std::string folder_;
    std::string path_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    sc::iokit::FrameDecoder decoder_;
};

// The events the handler has seen, by notification number.
class Events {
public:
    void add(const Ref<OSDictionary>& event)
    {
        std::lock_guard lock(mutex_);
        numbers_.push_back(event->getAs<OSNumber>("notification")->int64Value());
        changed_.notify_all();
    }
    std::vector<std::int64_t> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return numbers_.size() >= count; });
        return numbers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> numbers_;
};

std::int64_t valueOf(const Ref<OSDictionary>& reply)
{
    return reply ? reply->getAs<OSNumber>("value")->int64Value() : -1;
}

TEST(SocketTransport, RepliesReachTheirCallsAndEventsKeepTheirOrder)
{
    ScriptedDaemon daemon;
    SocketTransport transport(daemon.path());
    ASSERT_TRUE(transport.connected()) << transport.error();
    daemon.accept();
    Events events;
    transport.setEventHandler([&](const Ref<OSDictionary>& event) { events.add(event); });

    // An event while nobody calls.
    daemon.event(1);
    EXPECT_EQ(events.waitFor(1), (std::vector<std::int64_t>{1}));

    // Two calls from two threads; their replies come in reverse order, with events before,
    // between and after them.
    auto request = make<OSDictionary>();
    request->set("op", make<OSString>("ping"));
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::thread one([&] { first = valueOf(transport.call(*request)); });
    auto a = daemon.request();
    std::thread two([&] { second = valueOf(transport.call(*request)); });
    auto b = daemon.request();
    ASSERT_TRUE(a && b);
    daemon.event(2);
    daemon.reply(*b, 20);
    daemon.event(3);
    daemon.reply(*a, 10);
    daemon.event(4);
    one.join();
    two.join();
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 20);

    daemon.event(5);
    EXPECT_EQ(events.waitFor(5), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

    // An event just ahead of a reply.
    std::thread answer([&] {
        if (auto r = daemon.request()) {
            daemon.event(6);
            daemon.reply(*r, 7);
        }
    });
    EXPECT_EQ(valueOf(transport.call(*request)), 7);
    answer.join();
    EXPECT_EQ(events.waitFor(6).back(), 6);
}

TEST(SocketTransport, ALostDaemonEndsTheWaitingCallAndIsReportedOnce)
{
    ScriptedDaemon daemon;
    SocketTransport transport(daemon.path());
    ASSERT_TRUE(transport.connected());
    daemon.accept();
    std::mutex mutex;
    std::condition_variable told;
    int lost = 0;
    transport.setLostHandler([&] {
        std::lock_guard lock(mutex);
        ++lost;
        told.notify_all();
    });
    auto request = make<OSDictionary>();
    request->set("op", make<OSString>("ping"));
    std::thread hangUp([&] {
        daemon.request();
        daemon.hangUp();
    });
    EXPECT_EQ(transport.call(*request), nullptr);
    hangUp.join();
    EXPECT_FALSE(transport.connected());
    EXPECT_EQ(transport.call(*request), nullptr);
    // The reader thread tells of the loss; the waiting call may have returned before it does.
    std::unique_lock lock(mutex);
    told.wait_for(lock, 5s, [&] { return lost > 0; });
    EXPECT_EQ(lost, 1);
}

TEST(SocketTransport, TrustsOnlyADaemonOfRootThisUserOrTheServiceUser)
{
    struct Case {
        uid_t daemon;
        uid_t self;
        std::optional<uid_t> service;
        bool trusted;
    };
    const Case cases[] = {
        {0, 1000, 990, true},             // the system service started as root
        {990, 1000, 990, true},           // the system service under its own user
        {1000, 1000, 990, true},          // the user's own daemon (--simulate, --socket)
        {1001, 1000, 990, false},         // another user's socket where this one looks
        {990, 1000, std::nullopt, false}, // no service user on this machine: nobody stands for it
        {1000, 0, std::nullopt, false},   // root's programs trust no ordinary user's daemon
    };
    for (const auto& c : cases) {
        const auto refusal = SocketTransport::refusalOf(c.daemon, c.self, c.service);
        EXPECT_EQ(refusal.empty(), c.trusted) << c.daemon << " for " << c.self << ": " << refusal;
    }
}

// Another user's process listens where this one looks for the daemon (the socket planted
// first); the transport hangs up without sending a byte and says why.
TEST(SocketTransport, RefusesADaemonOfAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    char pattern[] = "/tmp/swiftcrest-planted-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string path = folder + "/driverd.sock";
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t planter = ::fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        ::close(done[1]); // the test's end: its closing says the test is done
        // A numeric user of no account: the kernel's credentials are all that count.
        if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0) ::_exit(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
            ::_exit(2);
        }
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // Until the test is done; whatever a client sent would be waiting unread.
        pollfd wait{done[0], POLLIN, 0};
        ::poll(&wait, 1, 10000);
        char buffer[64];
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        ::_exit(client >= 0 && ::recv(client, buffer, sizeof buffer, 0) > 0 ? 4 : 0);
    }
    ::close(ready[1]);
    pollfd started{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&started, 1, 5000), 1);
    {
        SocketTransport transport(path);
        EXPECT_FALSE(transport.connected());
        EXPECT_NE(transport.error().find("it runs as uid 54321"), std::string::npos) << transport.error();
    }
    ::close(done[1]);
    int status = -1;
    ::waitpid(planter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the planted daemon heard something: " << status;
    ::close(ready[0]);
    ::close(done[0]);
    std::filesystem::remove_all(folder);
}

} // namespace
