// The daemon's watch on logind, against a stand-in logind on a bus of the test's own.
#include "PrivateSessionBus.h"
#include "StandInLogind.h"
#include "platform/session/LogindWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

using sc::session::LogindWatch;
using sc::session::test::StandInLogind;

namespace {

using namespace std::chrono_literals;

// What the watch reported, in order: a user (or -1 for none), and sleep as -10 / wake as -20.
class Heard {
public:
    LogindWatch::Handlers handlers()
    {
        LogindWatch::Handlers h;
        h.activeUserChanged = [this](std::optional<uid_t> user) { add(user ? static_cast<long>(*user) : -1); };
        h.prepareForSleep = [this](bool sleeping) { add(sleeping ? -10 : -20); };
        return h;
    }
    // Waits (at most 5 s) until `count` things were heard.
    std::vector<long> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return heard_.size() >= count; });
        return heard_;
    }

private:
    void add(long value)
    {
        std::lock_guard lock(mutex_);
        heard_.push_back(value);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<long> heard_;
};

// The watch reaches "the system bus" through $DBUS_SYSTEM_BUS_ADDRESS, as the daemon under test does.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

} // namespace

TEST(LogindWatch, FollowsTheSeatsActiveUserAndSleep)
{
    sc::script::test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    StandInLogind logind(bus.address());
    ASSERT_TRUE(logind.error().empty()) << logind.error();
    logind.activate("c1", 1000);
    SystemBusAddress system(bus.address());
    Heard heard;
    std::string error;
    auto watch = LogindWatch::open("seat0", heard.handlers(), error);
    ASSERT_TRUE(watch) << error;
    EXPECT_EQ(watch->activeUser(), 1000u);

    logind.activate("c2", 1001);
    EXPECT_EQ(heard.waitFor(1), std::vector<long>{1001});
    EXPECT_EQ(watch->activeUser(), 1001u); // asked afresh
    // The seat is asked when its change is heard, so each step is waited for.
    logind.deactivate();
    EXPECT_EQ(heard.waitFor(2), (std::vector<long>{1001, -1}));
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    logind.activate("c1", 1000);
    EXPECT_EQ(heard.waitFor(5), (std::vector<long>{1001, -1, -10, -20, 1000}));
}

TEST(LogindWatch, WithoutABusItSaysWhy)
{
    SystemBusAddress system("unix:path=/nonexistent/swiftcrest-test-bus");
    std::string error;
    Heard heard;
    EXPECT_FALSE(LogindWatch::open("seat0", heard.handlers(), error));
    EXPECT_NE(error.find("system bus"), std::string::npos) << error;
}

TEST(LogindWatch, NoLogindOnTheBusMeansNoActiveUser)
{
    sc::script::test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    SystemBusAddress system(bus.address());
    std::string error;
    Heard heard;
    auto watch = LogindWatch::open("seat0", heard.handlers(), error);
    ASSERT_TRUE(watch) << error;
    EXPECT_EQ(watch->activeUser(), std::nullopt);
}
