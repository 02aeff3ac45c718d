/*
 * Tests a driver daemon end to end from another process. Each fixture test starts the daemon
 * binary, points the registry transport at its socket, and drives the daemon through IOKit-style
 * calls and the "sim..." control operations. Notifications cross a process boundary, so callbacks
 * on a notification port fire only while runUntil turns this thread's run loop, for at most ten
 * seconds. RawClient connections and a forked child cover what the library transport never does:
 * bad frames, per-client exclusive opens, and a client killed mid-chord. TearDown clears the
 * shared transport, and the next test's SetUp installs one to its own daemon.
 */
#include "DaemonProcess.h"
#include "RawClient.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/HidEventOutput.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryClient;

namespace {

// Class name that the matching dictionaries use, both to find the driver's service and to watch
// for its termination.
constexpr const char* kDriverClass = "com_kavri_driver_KavriSwiftcrestDusklineDriver";

// Filled by the two callbacks through their refCon pointer; the test reads it between run-loop
// turns inside runUntil.
struct Heard {
    // Message words in the order they arrived; the test checks the first one.
    std::vector<UInt32> messages;
    // Number of objects drained from the termination iterator, summed over every drain.
    int terminated = 0;
};

// Interest callback: records each message word and ignores the service and argument pointers.
void onMessage(void* refCon, io_service_t, UInt32 message, void*)
{
    static_cast<Heard*>(refCon)->messages.push_back(message);
}

// Counts and releases each object the iterator yields. The loop stops at the first null or after
// 100 objects, so one drain is always bounded.
void onTerminated(void* refCon, io_iterator_t iterator)
{
    for (int guard = 0; guard < 100; ++guard) {
        const io_object_t gone = IOIteratorNext(iterator);
        if (!gone) break;
        ++static_cast<Heard*>(refCon)->terminated;
        IOObjectRelease(gone);
    }
}

// Runs the run loop until `done` or a real-time bound passes; events cross a process boundary.
template <class Done>
bool runUntil(Done done)
{
    // The deadline is real time. Because each runOnce waits at most 100 ms, a timeout overshoots
    // by about one turn. A false return lets callers ASSERT on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sc::core::RunLoop::current().runOnce(std::chrono::milliseconds(100));
    }
    return true;
}

// A failed status is recorded as a non-fatal failure tagged with the op name, and the reply is
// still returned to the caller.
Ref<OSDictionary> control(const char* op, RegistryClient::Fields fields)
{
    IOReturn status;
    auto reply = RegistryClient::shared().call(op, fields, status);
    EXPECT_EQ(status, kIOReturnSuccess) << op;
    return reply;
}

struct DriverdFixture : ::testing::Test {
    void SetUp() override
    {
        // An ASSERT in SetUp keeps the test body from running; the diagnostics say why the daemon
        // did not come up.
        ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon.socketPath());
        ASSERT_TRUE(transport->connected()) << transport->error();
        // Installs this connection as the process-wide registry transport that the test's registry
        // calls use, until TearDown clears it.
        sc::iokit::setRegistryTransport(transport);
    }
    void TearDown() override { sc::iokit::setRegistryTransport(nullptr); }

    // Starts as a member initializer, before SetUp runs, from the path the build defines.
    DaemonProcess daemon{SWIFTCREST_DRIVERD_PATH};
};

} // namespace

TEST_F(DriverdFixture, AClientDrivesTheDriverOfASimulatedMouseFromEndToEnd)
{
    struct stat info{};
    ASSERT_EQ(::stat(daemon.socketPath().c_str(), &info), 0);
    // Only the owner read and write bits may be set on the socket; any group or other bit fails
    // the check.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only this user may reach the registry";

    auto attached = control("simAttach", {{"hardwareVersion", OSNumber::int64(2)}, {"firmwareVersion", OSNumber::int64(0x0207)}});
    // The reply's "mouse" value names this simulated mouse in every later sim call; the test keeps
    // its own reference.
    const auto mouse = Ref<OSObject>::retain(attached->get("mouse"));

    Heard heard;
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    // Without the port's source on this thread's run loop, runUntil could never deliver either
    // callback.
    sc::core::RunLoop::current().addSource(IONotificationPortGetRunLoopSource(port));
    io_iterator_t terminated = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching(kDriverClass),
                                               onTerminated, &heard, &terminated),
              KERN_SUCCESS);
    // Drains the new iterator once. Nothing has terminated yet, so terminated stays 0 here, and
    // only the later detach is counted.
    onTerminated(&heard, terminated); // arm it

    io_iterator_t found = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverClass), &found), KERN_SUCCESS);
    // The first matching service is taken as the driver of the mouse just attached; the assertion
    // requires that there is one.
    const io_service_t driver = IOIteratorNext(found);
    ASSERT_NE(driver, IO_OBJECT_NULL);
    IOObjectRelease(found);
    io_object_t interest = 0;
    // Messages the driver sends to its clients now reach onMessage while the run loop turns.
    ASSERT_EQ(IOServiceAddInterestNotification(port, driver, kIOGeneralInterest, onMessage, &heard, &interest),
              KERN_SUCCESS);

    // Settings reach the mouse as one settings word before the call returns.
    auto settings = make<OSDictionary>();
    // Each pair becomes a 32-bit number property with the value as written.
    for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                              {"ProfileNumber", 2}, {"DeviceVersion", 2}}) {
        settings->set(key, OSNumber::int32(value));
    }
    // Every input a click: with map types the driver tells its clients of the profile button.
    auto mappings = make<OSArray>();
    // Seven entries of one zero byte each, one per input.
    for (int input = 0; input < 7; ++input) mappings->append(make<OSData>(std::vector<std::uint8_t>{0}));
    settings->set("ButtonMappings", mappings);
    // All properties are set in one call. The log check below requires exactly one request on the
    // mouse, so the driver must fold them into a single request.
    ASSERT_EQ(IORegistryEntrySetCFProperties(driver, settings.get()), KERN_SUCCESS);
    // Asks the daemon for the control requests the simulated mouse has received so far.
    auto log = control("simRequests", {{"mouse", mouse}});
    auto* requests = log->getAs<OSArray>("requests");
    ASSERT_NE(requests, nullptr);
    ASSERT_EQ(requests->count(), 1u);
    auto* word = OSDynamicCast(OSDictionary, requests->at(0));
    // The request's type, code and value must equal these numbers exactly.
    EXPECT_EQ(word->getAs<OSNumber>("requestType")->int64Value(), 0x21);
    EXPECT_EQ(word->getAs<OSNumber>("request")->int64Value(), 0x09);
    EXPECT_EQ(word->getAs<OSNumber>("value")->int64Value(), 0x0010);
    // The four data bytes the settings above must produce, compared byte for byte.
    const std::vector<std::uint8_t> expected{0x03, 0x03, 0x02, 0x03};
    EXPECT_EQ(std::vector<std::uint8_t>(word->getAs<OSData>("data")->bytes().begin(),
                                        word->getAs<OSData>("data")->bytes().end()),
              expected);

    // The profile button alone: the driver messages its clients, the word reaches our callback.
    const std::uint8_t profileButton[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    // An 8-byte report with only the top bit of the first byte set, and every other byte zero.
    control("simReport", {{"mouse", mouse}, {"report", make<OSData>(std::span<const std::uint8_t>(profileButton))}});
    // The message goes from the daemon to the port and then to the run loop, so the test waits for
    // it rather than reading it at once.
    ASSERT_TRUE(runUntil([&] { return !heard.messages.empty(); }));
    EXPECT_EQ(heard.messages.front(), 0xFFFFFF00u);

    // Detaching the mouse ends its driver, which the armed termination notification counts.
    control("simDetach", {{"mouse", mouse}});
    ASSERT_TRUE(runUntil([&] { return heard.terminated > 0; }));
    // Exactly one: no other object of this class terminated during the test.
    EXPECT_EQ(heard.terminated, 1);
    IOObjectRelease(driver);
    IONotificationPortDestroy(port);
    // stop() returns the daemon's exit status.
    EXPECT_EQ(daemon.stop(), 0) << "SIGTERM ends the daemon cleanly";
}

TEST_F(DriverdFixture, ABadFrameClosesOnlyThatConnection)
{
    RawClient bad(daemon.socketPath());
    ASSERT_TRUE(bad.connected());
    // A length far beyond the limit.
    const std::uint8_t header[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    // The daemon has to refuse on the header alone, without waiting for a body that never comes.
    ASSERT_TRUE(bad.send(header));
    EXPECT_TRUE(bad.waitForHangUp(10000)) << "the daemon hangs up on it";

    RawClient garbage(daemon.socketPath());
    // A length of 4 followed by four bytes that do not decode as a message.
    const std::uint8_t frame[8] = {0, 0, 0, 4, 'n', 'o', 'p', 'e'};
    ASSERT_TRUE(garbage.send(frame));
    EXPECT_TRUE(garbage.waitForHangUp(10000));

    // This client never noticed.
    mach_port_t master;
    // The fixture's own connection still gets an answer after both hang-ups.
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    // Waits for the daemon's log of the close, so the test knows the hang-ups came from that path.
    EXPECT_TRUE(daemon.waitForDiagnostics("closing a client")) << daemon.diagnostics();
}

TEST_F(DriverdFixture, ExclusiveOpenIsPerClientAndEndsWithTheClient)
{
    // Attaching a mouse provides an IOUSBDevice to match.
    control("simAttach", {});
    io_iterator_t found = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &found), KERN_SUCCESS);
    // A handle that is valid only on this client's connection.
    const io_service_t device = IOIteratorNext(found);
    IOObjectRelease(found);
    EXPECT_EQ(RegistryClient::shared().call("usbOpen", {{"handle", OSNumber::int64(device)}}), kIOReturnSuccess);

    {
        // A second program: our handle means nothing to it, and once it finds the device
        // itself the open is refused while we hold it.
        sc::iokit::SocketTransport other(daemon.socketPath());
        auto request = [&](const char* op, std::initializer_list<std::pair<const char*, Ref<OSObject>>> fields) {
            auto dictionary = make<OSDictionary>();
            dictionary->set("op", make<OSString>(op));
            for (const auto& [k, v] : fields) dictionary->set(k, v);
            return other.call(*dictionary);
        };
        auto status = [](const Ref<OSDictionary>& reply) { return reply->getAs<OSNumber>("status")->int32Value(); };
        // The same number sent over a second connection is refused, which shows that handles
        // belong to a connection.
        EXPECT_EQ(status(request("properties", {{"handle", OSNumber::int64(device)}})), kIOReturnBadArgument);
        auto matching = IOServiceMatching("IOUSBDevice");
        auto theirs = request("match", {{"matching", Ref<OSObject>::adopt(matching)}});
        auto* handles = theirs->getAs<OSArray>("handles");
        ASSERT_EQ(handles->count(), 1u);
        auto theirHandle = Ref<OSObject>::retain(handles->at(0));
        // The open has to fail with exactly this status while the first client holds the device.
        EXPECT_EQ(status(request("usbOpen", {{"handle", theirHandle}})), static_cast<IOReturn>(0xE00002C5));
    }

    // When this client goes, its open goes with it.
    sc::iokit::setRegistryTransport(nullptr);
    // A new connection finds the device itself, because handles from other connections mean
    // nothing to it.
    sc::iokit::SocketTransport third(daemon.socketPath());
    auto match = make<OSDictionary>();
    match->set("op", make<OSString>("match"));
    match->set("matching", Ref<OSObject>::adopt(IOServiceMatching("IOUSBDevice")));
    auto theirs = third.call(*match);
    auto open = make<OSDictionary>();
    open->set("op", make<OSString>("usbOpen"));
    open->set("handle", Ref<OSObject>::retain(theirs->getAs<OSArray>("handles")->at(0)));
    bool opened = false;
    // The daemon notices the hang-up on its own thread; ask again a bounded number of times.
    for (int attempt = 0; attempt < 1000 && !opened; ++attempt) {
        opened = third.call(*open)->getAs<OSNumber>("status")->int32Value() == kIOReturnSuccess;
    }
    EXPECT_TRUE(opened);
}

// A client killed between a key's press and its release, with a modifier set, leaves nothing
// held: the daemon releases what that client's events still hold, and nothing of a second
// client's, whose key goes up only when the daemon itself ends.
TEST(Driverd, AClientKilledMidChordLeavesNothingHeld)
{
    // "--output log" makes the daemon print each posted event as text, and captureOutput lets the
    // test read that text.
    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, {.socket = {},
                                                   .maxDescriptors = 0,
                                                   .arguments = {"--output", "log"},
                                                   .activationSocket = -1,
                                                   .simulate = true,
                                                   .captureOutput = true});
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    // The child reports over this pipe whether both of its events were acknowledged, before the
    // parent goes on.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The client that dies: Command held and key 0x08 pressed, then it waits to be killed
        // (at most 30 s, and not past this test's process).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        RawClient client(daemon.socketPath());
        const auto connect = openHidConnect(client);
        // Flags 0x100000 go first, then key 0x08 down. Both replies have to arrive so that the
        // daemon has handled both events before the child reports.
        const bool posted = connect &&
                            client.send(hidPostFrame(3, connect, static_cast<int>(HidEvent::Kind::FlagsChanged), 0, 0x100000)) &&
                            client.send(hidPostFrame(4, connect, static_cast<int>(HidEvent::Kind::KeyDown), 0x08)) &&
                            client.receive(5000) && client.receive(5000);
        // Writes 1 on success and 0 otherwise; a failed write ends the child with status 1.
        const char said = posted ? 1 : 0;
        if (::write(ready[1], &said, 1) != 1) ::_exit(1);
        ::poll(nullptr, 0, 30000);
        ::_exit(0);
    }
    ::close(ready[1]);
    // Kills and reaps the child on any early return from an ASSERT; setting pid to -1 after the
    // explicit reap disarms it.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid <= 0) return; // reaped already
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    pollfd polled{ready[0], POLLIN, 0};
    char said = 0;
    // Waits up to 10 s for the child's byte; a pipe that closes without a byte fails too.
    const bool heard = ::poll(&polled, 1, 10000) == 1 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(heard && said == 1) << "the client posted its chord";

    RawClient other(daemon.socketPath());
    const auto otherConnect = openHidConnect(other);
    ASSERT_TRUE(otherConnect);
    ASSERT_TRUE(other.send(hidPostFrame(3, otherConnect, static_cast<int>(HidEvent::Kind::KeyDown), 0x31)));
    ASSERT_TRUE(other.receive(5000));
    // The second client's key is logged with the first client's flags still set, so the flags are
    // shared between clients.
    ASSERT_TRUE(daemon.waitForOutput("key 0x31 down flags 0x100000\n")) << daemon.output();

    // Killing and reaping the child here makes its hang-up reach the daemon; the reaper is
    // disarmed just after.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    reaper.pid = -1;
    // "flags 0x0" is the last line of the release sequence, so waiting for it waits for the whole
    // sequence.
    ASSERT_TRUE(daemon.waitForOutput("flags 0x0\n")) << daemon.output();
    const std::string& out = daemon.output();
    const std::string chord = "key 0x08 down flags 0x100000\n";
    ASSERT_NE(out.find(chord), std::string::npos) << out;
    // After the chord line, the log must show the other client's key down, then key 0x08 up still
    // under flags 0x100000, then the flags cleared. Key 0x31 stays down.
    EXPECT_EQ(out.substr(out.find(chord)), chord + "key 0x31 down flags 0x100000\nkey 0x08 up flags 0x100000\nflags 0x0\n");

    // Sequence number 4 follows the 3 used for the post; the surviving client must still get an
    // answer.
    ASSERT_TRUE(other.send(requestFrame("ping", 4)));
    EXPECT_TRUE(other.receive(5000)) << "the other client is served on";
    // The other client's key was not released by the kill.
    EXPECT_EQ(daemon.output().find("key 0x31 up"), std::string::npos) << daemon.output();
    EXPECT_EQ(daemon.stop(), 0);
    // Stopping the daemon releases what is still held, now with the flags already cleared.
    EXPECT_TRUE(daemon.waitForOutput("key 0x31 up flags 0x0\n")) << "what is left goes up as the daemon ends";
}
