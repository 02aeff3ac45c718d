#include "DaemonProcess.h"
#include "RawClient.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/SocketServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::SocketServer;

namespace {

constexpr int kWaitMs = 10000;

// How far the daemon's peak memory may grow while a client floods it: the 8 MiB output cap, the
// replies being built, and the allocator's slack. Sanitized builds keep freed memory aside
// (AddressSanitizer's quarantine) or shadow what is used (ThreadSanitizer), so theirs is looser;
// without the cap the daemon grows by about 180 MiB in this test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kGrowthBoundKiB = 128 * 1024;
#else
constexpr long kGrowthBoundKiB = 48 * 1024;
#endif

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
long statusKiB(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return -1;
}

// User and system CPU time of `pid`, in clock ticks.
long cpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it start with the state (field 3).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The reply to one request; empty when none came.
Ref<OSDictionary> exchange(RawClient& client, const char* op, RequestFields fields = {})
{
    static std::int64_t seq = 0;
    EXPECT_TRUE(client.send(requestFrame(op, ++seq, fields))) << op;
    auto reply = client.receive(kWaitMs);
    EXPECT_NE(reply, nullptr) << op;
    if (!reply) return make<OSDictionary>();
    EXPECT_EQ(reply->getAs<OSNumber>("seq")->int64Value(), seq) << op;
    return reply;
}

int statusOf(const OSDictionary& reply)
{
    auto* status = reply.getAs<OSNumber>("status");
    return status ? status->int32Value() : -1;
}

Ref<OSDictionary> call(RawClient& client, const char* op, RequestFields fields = {})
{
    auto reply = exchange(client, op, fields);
    EXPECT_EQ(statusOf(*reply), kIOReturnSuccess) << op;
    return reply;
}

// A simulated mouse that has received `count` control requests of 60000 bytes each: its
// "simRequests" reply carries them all, so a few bytes of request make a large reply.
Ref<OSObject> mouseWithRequests(RawClient& client, int count)
{
    auto mouse = Ref<OSObject>::retain(call(client, "simAttach")->get("mouse"));
    auto matching = make<OSDictionary>();
    matching->set("IOProviderClass", make<OSString>("IOUSBDevice"));
    auto found = call(client, "match", {{"matching", matching}});
    auto* handles = found->getAs<OSArray>("handles");
    EXPECT_TRUE(handles && handles->count() == 1);
    if (!handles || handles->count() != 1) return mouse;
    auto device = Ref<OSObject>::retain(handles->at(0));
    call(client, "usbOpen", {{"handle", device}});
    const std::vector<std::uint8_t> payload(60000, 0xA5);
    for (int i = 0; i < count; ++i) {
        call(client, "usbRequest",
             {{"handle", device}, {"requestType", OSNumber::int64(0x40)}, {"request", OSNumber::int64(1)},
              {"value", OSNumber::int64(0)}, {"index", OSNumber::int64(0)}, {"length", OSNumber::int64(60000)},
              {"data", make<OSData>(std::span<const std::uint8_t>(payload))}});
    }
    return mouse;
}

struct TemporaryFolder {
    TemporaryFolder()
    {
        char name[] = "/tmp/swiftcrest-driverd-path-XXXXXX";
        if (::mkdtemp(name)) path = name;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

int boundSocket(const std::string& path, bool listening)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        (listening && ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(DaemonLimits, OnlyAStaleSocketIsReplacedAtTheSocketPath)
{
    struct Case {
        const char* what;
        std::function<int(const std::string& path)> make; // a descriptor to keep open meanwhile, or -1
        const char* refusal;                               // null: the daemon serves there
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) { return -1; }, nullptr},
        {"a stale socket", [](const std::string& p) { ::close(boundSocket(p, false)); return -1; }, nullptr},
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "a document"; return -1; },
         "is not a socket"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); return -1; },
         "is not a socket"},
        {"a link to a file",
         [](const std::string& p) {
             std::ofstream(p + ".target") << "a document";
             std::filesystem::create_symlink(p + ".target", p);
             return -1;
         },
         "is not a socket"},
        {"a live socket", [](const std::string& p) { return boundSocket(p, true); }, "already serves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const std::string path = folder.path / "registry.sock";
        const int keep = c.make(path);
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, {.socket = path, .maxDescriptors = 0, .arguments = {}});
        if (!c.refusal) {
            EXPECT_TRUE(daemon.running()) << daemon.diagnostics();
            EXPECT_EQ(daemon.stop(), 0);
        } else {
            EXPECT_FALSE(daemon.running());
            EXPECT_NE(daemon.stop(), 0);
            EXPECT_NE(daemon.diagnostics().find(c.refusal), std::string::npos) << daemon.diagnostics();
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "it is still there";
            EXPECT_TRUE(existed && after.st_ino == before.st_ino && after.st_mode == before.st_mode);
            if (S_ISREG(after.st_mode) || S_ISLNK(after.st_mode)) {
                std::ifstream document(path); // through the link to its target
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(document), {}), "a document");
            }
        }
        if (keep >= 0) ::close(keep);
    }
}

TEST(DaemonLimits, AClientThatStopsReadingIsDisconnectedAndTheDaemonStaysSmall)
{
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH);
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    RawClient setup(daemon.socketPath());
    ASSERT_TRUE(setup.connected());

    const auto mouse = mouseWithRequests(setup, 15); // replies of about 0.9 MiB

    // 200 such requests, about 180 MiB of replies, and never a read.
    const long rssBefore = statusKiB(daemon.pid(), "VmRSS:");
    RawClient silent(daemon.socketPath());
    std::vector<std::uint8_t> requests;
    for (int i = 1; i <= 200; ++i) {
        auto frame = requestFrame("simRequests", i, {{"mouse", mouse}});
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(silent.send(requests));
    // Building 8 MiB of replies takes a sanitized daemon on a busy machine a while.
    EXPECT_TRUE(silent.waitForHangUp(6 * kWaitMs)) << "the daemon hangs up on a client that stopped reading";
    EXPECT_TRUE(daemon.waitForDiagnostics("stopped reading")) << daemon.diagnostics();
    const long grown = statusKiB(daemon.pid(), "VmHWM:") - rssBefore;
    EXPECT_LT(grown, kGrowthBoundKiB) << "KiB beyond what it used before; it may hold "
                                      << SocketServer::kMaxPendingOutput << " bytes for a client";

    call(setup, "ping"); // the others are still served
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

TEST(DaemonLimits, AReplyTooLargeForAFrameIsRefusedNotLost)
{
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH);
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    RawClient client(daemon.socketPath());
    const auto mouse = mouseWithRequests(client, 20); // 1.2 MB of requests to list
    EXPECT_EQ(statusOf(*exchange(client, "simRequests", {{"mouse", mouse}})), kIOReturnNoSpace);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

TEST(DaemonLimits, AClientThatKeepsSendingWaitsItsTurn)
{
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH);
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    // The busy client hears of every USB device that arrives: where that event falls among its
    // replies shows how much of its input the daemon took before it served the other client.
    RawClient busy(daemon.socketPath());
    auto matching = make<OSDictionary>();
    matching->set("IOProviderClass", make<OSString>("IOUSBDevice"));
    call(busy, "addMatchingNotification",
         {{"type", make<OSString>("IOServiceFirstMatch")}, {"matching", matching}});
    const int room = 1024 * 1024;
    ASSERT_EQ(::setsockopt(busy.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof(room)), 0);
    std::vector<std::uint8_t> pings;
    const std::size_t pingSize = requestFrame("ping", 100000).size();
    constexpr int kPings = 4000;
    for (int i = 0; i < kPings; ++i) {
        auto frame = requestFrame("ping", 100000 + i);
        pings.insert(pings.end(), frame.begin(), frame.end());
    }
    RawClient other(daemon.socketPath());

    // Both clients' requests wait in their sockets before the daemon takes any.
    ASSERT_TRUE(daemon.pause());
    EXPECT_TRUE(busy.send(pings));
    EXPECT_TRUE(other.send(requestFrame("simAttach", 1)));
    daemon.resume();

    int repliesBeforeEvent = -1;
    int replies = 0;
    for (int guard = 0; guard <= kPings && (replies < kPings || repliesBeforeEvent < 0); ++guard) {
        auto message = busy.receive(kWaitMs);
        ASSERT_NE(message, nullptr);
        if (message->contains("event")) {
            repliesBeforeEvent = replies;
        } else {
            ++replies;
        }
    }
    ASSERT_GE(repliesBeforeEvent, 0);
    EXPECT_LE(static_cast<std::size_t>(repliesBeforeEvent), SocketServer::kReadPerTurn / pingSize)
        << "the other client was served after at most one turn's input of the busy one";
    auto attached = other.receive(kWaitMs);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->getAs<OSNumber>("status")->int32Value(), kIOReturnSuccess);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

TEST(DaemonLimits, OutOfDescriptorsTheDaemonWaitsWithoutSpinningThenServes)
{
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, {.socket = {}, .maxDescriptors = 16, .arguments = {}});
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    std::vector<std::unique_ptr<RawClient>> clients;
    // Connections until the backlog is full: the last ones wait there, unaccepted.
    for (int i = 0; i < 64; ++i) {
        auto client = std::make_unique<RawClient>(daemon.socketPath());
        if (!client->connected()) break;
        clients.push_back(std::move(client));
    }
    ASSERT_LT(clients.size(), 64u) << "the backlog never filled";
    EXPECT_TRUE(daemon.waitForDiagnostics("cannot take a new client")) << daemon.diagnostics();

    // The last client waits in the backlog: no answer, and the daemon stays idle meanwhile.
    RawClient& waiting = *clients.back();
    ASSERT_TRUE(waiting.send(requestFrame("ping", 1)));
    const long before = cpuTicks(daemon.pid());
    EXPECT_EQ(waiting.receive(1000), nullptr) << "no descriptor for it yet";
    const long spent = cpuTicks(daemon.pid()) - before;
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 5) << "clock ticks of CPU in one second of waiting";

    // Once the others leave, it is served.
    for (std::size_t i = 0; i + 1 < clients.size(); ++i) clients[i]->close();
    auto reply = waiting.receive(kWaitMs);
    ASSERT_NE(reply, nullptr) << daemon.diagnostics();
    EXPECT_EQ(reply->getAs<OSNumber>("status")->int32Value(), kIOReturnSuccess);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}
