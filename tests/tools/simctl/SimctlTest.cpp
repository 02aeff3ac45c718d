// swiftcrest-simctl as a newcomer runs it, against a swiftcrest-driverd --simulate of its own:
// mice come and go and keep the buttons they hold between commands, and with the agent running,
// a click reaches the desktop as what the button is set to.
#include "AgentRig.h"
#include "DaemonProcess.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the tool inherits this process's environment as it is at spawn time.
extern char** environ;

namespace {

struct Ran {
    // Also -1 when spawning or creating a pipe failed.
    int status = -1; // -1: it did not end within the bound, or a signal ended it
    std::string out;
    std::string err;
};

// Runs swiftcrest-simctl --socket SOCKET ARGUMENTS... to its end, at most 10 seconds.
Ran simctl(const std::string& socket, std::vector<std::string> arguments)
{
    // Puts the program path first, so it is both the file to run and argv[0], and adds the
    // --socket option.
    arguments.insert(arguments.begin(), {SWIFTCREST_SIMCTL_PATH, "--socket", socket});
    std::vector<char*> argv;
    // Pointers into the strings of arguments, valid while that vector lives.
    for (auto& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made in the child do not carry O_CLOEXEC, while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&ran.out, &ran.err};
    // Pipes not yet at end of file; 0 when the spawn failed, so the loop is skipped.
    int open = spawned == 0 ? 2 : 0;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so the last data and the end of file are still read after the
            // child exits.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (spawned != 0) return ran;
    // When the deadline passed with a pipe still open, the child is killed and status stays -1.
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A status is recorded only after both pipes ended and the child exited normally.
    if (open == 0 && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    return ran;
}

DaemonProcess::Options capturingOutput()
{
    DaemonProcess::Options options;
    options.captureOutput = true;
    return options;
}

struct SimctlTest : ::testing::Test {
    Ran run(std::vector<std::string> arguments) { return simctl(daemon.socketPath(), std::move(arguments)); }

    // Every test gets its own daemon, so mouse numbering starts at 1 in each test.
    DaemonProcess daemon{SWIFTCREST_DRIVERD_PATH, capturingOutput()};
};

} // namespace

TEST_F(SimctlTest, MiceComeAndGoAndHoldTheirButtonsBetweenCommands)
{
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    EXPECT_EQ(run({"attach"}).out, "1\n");
    // With no options, attach lists version 2 and firmware 0x0201; this attach sets version 1 and
    // firmware 0x0105.
    EXPECT_EQ(run({"attach", "--version", "1", "--firmware", "0x0105"}).out, "2\n");

    // Each line: a command, then what list says of mouse 1 afterwards.
    const std::pair<std::vector<std::string>, std::string> steps[] = {
        {{"press", "1", "4"}, "1 version=2 firmware=0x0201 held=4"},
        {{"press", "1", "5"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"wheel", "1", "-3"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"move", "1", "10", "-10"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"profile-button", "1"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"click", "1", "1"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"hold", "1", "2", "1"}, "1 version=2 firmware=0x0201 held=4,5"},
        {{"release", "1", "4"}, "1 version=2 firmware=0x0201 held=5"},
        {{"release", "1", "5"}, "1 version=2 firmware=0x0201 held=none"},
    };
    // After each command the test runs list. The line for mouse 2 never changes, and click and
    // hold leave nothing new in the held set.
    for (const auto& [command, listed] : steps) {
        const Ran ran = run(command);
        EXPECT_EQ(ran.status, 0) << command.front() << ": " << ran.err;
        EXPECT_EQ(run({"list"}).out, listed + "\n2 version=1 firmware=0x0105 held=none\n") << command.front();
    }

    EXPECT_EQ(run({"detach", "1"}).status, 0);
    EXPECT_EQ(run({"list"}).out, "2 version=1 firmware=0x0105 held=none\n");
    // Once mouse 1 is gone, both detaching it and clicking it exit with status 1 and the same
    // message.
    for (const std::vector<std::string>& gone : {std::vector<std::string>{"detach", "1"}, {"click", "1", "1"}}) {
        const Ran ran = run(gone);
        EXPECT_EQ(ran.status, 1) << gone.front();
        EXPECT_EQ(ran.err, "swiftcrest-simctl: no simulated mouse 1\n") << gone.front();
    }
}

TEST_F(SimctlTest, TheReportsReachTheDriverAsTheCommandsSay)
{
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    ASSERT_EQ(run({"attach"}).out, "1\n");
    // No agent has set the driver up: the button and the motion come out as the mouse sent them.
    ASSERT_EQ(run({"press", "1", "2"}).status, 0);
    ASSERT_EQ(run({"move", "1", "4", "-2"}).status, 0);
    ASSERT_EQ(run({"release", "1", "2"}).status, 0);
    // Waiting for the last line and then comparing the whole output checks that nothing else was
    // logged in between.
    ASSERT_TRUE(daemon.waitForOutput("button 2 up\n")) << daemon.output();
    EXPECT_EQ(daemon.output(), "button 2 down\nmotion 4 -2\nbutton 2 up\n");
}

// What the tool never sends, another client may: the daemon refuses it and the mouse sends nothing.
TEST_F(SimctlTest, TheDaemonRefusesInputOutOfRange)
{
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    ASSERT_EQ(run({"attach"}).out, "1\n");
    auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon.socketPath());
    ASSERT_TRUE(transport->connected()) << transport->error();
    sc::iokit::setRegistryTransport(transport);
    auto& registry = sc::iokit::RegistryClient::shared();
    const auto mouse = OSNumber::int64(1);
    // Each call is refused: press 0x100, release -1, wheel 128, dx -32769, a dy that is not an
    // integer, and a press on mouse 2, which was never attached.
    EXPECT_EQ(registry.call("simInput", {{"mouse", mouse}, {"press", OSNumber::int64(0x100)}}), kIOReturnBadArgument);
    EXPECT_EQ(registry.call("simInput", {{"mouse", mouse}, {"release", OSNumber::int64(-1)}}), kIOReturnBadArgument);
    EXPECT_EQ(registry.call("simInput", {{"mouse", mouse}, {"wheel", OSNumber::int64(128)}}), kIOReturnBadArgument);
    EXPECT_EQ(registry.call("simInput", {{"mouse", mouse}, {"dx", OSNumber::int64(-32769)}}), kIOReturnBadArgument);
    EXPECT_EQ(registry.call("simInput", {{"mouse", mouse}, {"dy", OSNumber::float64(1.5)}}), kIOReturnBadArgument);
    EXPECT_EQ(registry.call("simInput", {{"mouse", OSNumber::int64(2)}, {"press", OSNumber::int64(1)}}),
              kIOReturnBadArgument);
    sc::iokit::setRegistryTransport(nullptr);
    // No refused call left a button held on mouse 1.
    EXPECT_EQ(run({"list"}).out, "1 version=2 firmware=0x0201 held=none\n");
    EXPECT_EQ(run({"move", "1", "1", "1"}).status, 0);
    ASSERT_TRUE(daemon.waitForOutput("motion 1 1\n")) << daemon.output();
    // The output is only the later motion, so none of the refused calls made the mouse report
    // anything.
    EXPECT_EQ(daemon.output(), "motion 1 1\n") << "nothing before";
}

TEST(SimctlWithoutDaemonTest, SaysWhyWithStatusOne)
{
    char folder[] = "/tmp/swiftcrest-simctl-test-XXXXXX";
    // mkdtemp gives a new empty folder, so no socket exists at the path the tool is given; the
    // folder is removed before the checks.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const Ran ran = simctl(std::string(folder) + "/none.sock", {"list"});
    ::rmdir(folder);
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.out.empty());
    EXPECT_NE(ran.err.find("swiftcrest-simctl: "), std::string::npos) << ran.err;
}

// The README's try-out without a window: with the agent's default profile, button 5 shows all
// windows; a click from swiftcrest-simctl reaches the desktop as that command's chord.
TEST(SimctlWithAgentTest, AClickOfButtonFiveIsTheShowAllWindowsChordAtTheDesktop)
{
    AgentRig rig;
    ASSERT_TRUE(rig.startDaemon()) << rig.error;
    rig.startAgent();
    const Ran attached = simctl(rig.socket(), {"attach"});
    ASSERT_EQ(attached.out, "1\n") << attached.err;
    // Waits until the rig sees firmware 0x0201, the version an attach with no options lists,
    // before clicking.
    ASSERT_TRUE(rig.waitForFirmwareVersion(0x0201)) << rig.agent->output();
    // Only the daemon output written after this point is waited for and compared.
    const std::size_t before = rig.daemon->output().size();

    const Ran clicked = simctl(rig.socket(), {"click", "1", "5"});
    EXPECT_EQ(clicked.status, 0) << clicked.err;
    ASSERT_TRUE(rig.daemon->waitForOutput("flags 0x0\nflags 0x0", 10000, before)) << rig.daemon->output();
    // The modifier flags are set once and then cleared twice, with no other line in between.
    EXPECT_EQ(rig.daemon->output().substr(before), "flags 0x100000\nflags 0x0\nflags 0x0\n");
    EXPECT_EQ(rig.agent->stop(), 0) << rig.agent->output();
}
