// Two real processes on one domain: this test process and prefs_peer. Each step waits for the
// peer's answer, so the order of the steps is fixed without any sleep.
#include "PreferenceTestSupport.h"

#include "platform/prefs/PreferenceFunctions.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace sc::core;
using namespace sc::prefs::testing;

namespace {

// Longest wait for one answer of the peer; it answers within milliseconds unless it is broken.
constexpr int kAnswerTimeoutMs = 20'000;

class Peer {
public:
    // `user` empty: the peer names the current user by the constant, else by this login name.
    Peer(const std::string& domain, const std::string& user, const std::filesystem::path& errorLog)
    {
        int toPeer[2] = {-1, -1};
        int fromPeer[2] = {-1, -1};
        if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::string program = SC_PREFS_PEER;
        std::vector<char*> argv{program.data(), const_cast<char*>(domain.c_str())};
        if (!user.empty()) argv.push_back(const_cast<char*>(user.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        input_ = toPeer[1];
        output_ = fromPeer[0];
    }

    ~Peer()
    {
        if (input_ >= 0) ::close(input_); // end of input: the peer exits
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    bool running() const { return pid_ > 0 && input_ >= 0 && output_ >= 0; }

    // Sends one command and returns the answer line; "<no answer>" when the peer fails to answer.
    std::string ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<no answer>";
        return readLine();
    }

    // Sends a command without waiting; collect the answer later with readLine.
    void send(const std::string& command)
    {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    std::string readLine()
    {
        std::string answer;
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                answer = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return answer;
            }
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, kAnswerTimeoutMs) <= 0) return "<no answer>";
            char chunk[256];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return "<no answer>";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

class PreferenceProcessesTest : public DomainTest {
protected:
    std::filesystem::path peerLog() const { return root_ / "peer-stderr.log"; }
    std::string text(const std::string& key)
    {
        auto* s = dynamicCast<String>(get(key).get());
        return s ? s->value() : "-";
    }
};

std::string loginName()
{
    passwd* me = ::getpwuid(::geteuid());
    return me ? me->pw_name : "";
}

} // namespace

TEST_F(PreferenceProcessesTest, WritesOfDifferentKeysBothSurvive)
{
    Peer peer(kTestDomain, loginName(), peerLog());
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("get Anything"), "-"); // the peer has loaded the (empty) domain

    set("FromTest", cfstr("t").get());
    ASSERT_EQ(peer.ask("set FromPeer p"), "ok");
    ASSERT_TRUE(sync());
    ASSERT_EQ(peer.ask("sync"), "true");
    ASSERT_TRUE(sync());

    EXPECT_EQ(text("FromTest"), "t");
    EXPECT_EQ(text("FromPeer"), "p");
    EXPECT_EQ(peer.ask("get FromTest"), "t");
    auto stored = readDomain();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->count(), 2u);
}

TEST_F(PreferenceProcessesTest, SameKeyTheLastSynchronizeWins)
{
    Peer peer(kTestDomain, "", peerLog());
    ASSERT_TRUE(peer.running());

    set("ProfileNumber", cfstr("from-test").get());
    ASSERT_EQ(peer.ask("set ProfileNumber from-peer"), "ok");
    ASSERT_EQ(peer.ask("sync"), "true");
    ASSERT_TRUE(sync());
    EXPECT_EQ(peer.ask("sync"), "true");
    EXPECT_EQ(peer.ask("get ProfileNumber"), "from-test");

    // And the other way round; the earlier writer's cache follows the file once it synchronizes.
    ASSERT_EQ(peer.ask("set ProfileNumber peer-again"), "ok");
    set("ProfileNumber", cfstr("test-again").get());
    ASSERT_TRUE(sync());
    ASSERT_EQ(peer.ask("sync"), "true");
    EXPECT_EQ(text("ProfileNumber"), "test-again") << "the cache answers until the next synchronize";
    ASSERT_TRUE(sync());
    EXPECT_EQ(text("ProfileNumber"), "peer-again");
}

TEST_F(PreferenceProcessesTest, ReaderSeesTheOthersWriteAndRemovalAfterSynchronize)
{
    Peer peer(kTestDomain, "", peerLog());
    ASSERT_TRUE(peer.running());
    set("Gone", cfstr("soon").get());
    ASSERT_TRUE(sync());
    ASSERT_EQ(peer.ask("get Gone"), "soon");

    set("Resolution", cfstr("3").get());
    set("Gone", nullptr);
    ASSERT_TRUE(sync());
    ASSERT_EQ(peer.ask("sync"), "true");
    EXPECT_EQ(peer.ask("get Resolution"), "3");
    EXPECT_EQ(peer.ask("get Gone"), "-");
}

TEST_F(PreferenceProcessesTest, ConcurrentWritersLoseNoKey)
{
    constexpr int kKeysEach = 40;
    Peer peer(kTestDomain, "", peerLog());
    ASSERT_TRUE(peer.running());
    // Both processes set and synchronize at the same time; only the lock keeps them apart.
    peer.send("burst peer " + std::to_string(kKeysEach));
    for (int i = 0; i < kKeysEach; ++i) {
        set("test-" + std::to_string(i), Number::int32(i).get());
        ASSERT_TRUE(sync());
    }
    ASSERT_EQ(peer.readLine(), "ok");
    ASSERT_TRUE(sync());
    auto all = copyAll();
    EXPECT_EQ(all->count(), 2u * kKeysEach);
    EXPECT_TRUE(isEqual(all.get(), readDomain().get()));
}

TEST_F(PreferenceProcessesTest, PeerKeepsACorruptFileAsideAndReportsIt)
{
    writeFile(file(), "<plist version=\"1.0\"><dict><key>Profile");
    Peer peer(kTestDomain, "", peerLog());
    ASSERT_TRUE(peer.running());
    EXPECT_EQ(peer.ask("get Profile"), "-");
    ASSERT_EQ(peer.ask("set Profile 2"), "ok");
    ASSERT_EQ(peer.ask("sync"), "true");

    auto aside = filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "<plist version=\"1.0\"><dict><key>Profile");
    EXPECT_NE(readFile(peerLog()).find("kept it as " + aside[0].string()), std::string::npos);
    EXPECT_EQ(text("Profile"), "2");
}
