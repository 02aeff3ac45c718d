/*
 * Tests the distributed notification center's D-Bus transport on a real session bus. A fixture
 * connects a center to the bus and logs each notification posted under a per-test name. The tests
 * then post through that center, spawn a peer process that echoes, or inject hand-built signals
 * with RawSender. Each one pumps the run loop until a marker object arrives and only then checks
 * the log. A separate test points the bus address at a missing socket and expects the default
 * transport to fall back to the in-process one.
 */
#include "platform/core/PropertyList.h"
#include "platform/prefs/DbusNotificationTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationCodec.h"
#include "tests/platform/prefs/NotificationTestSupport.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

using sc::core::Dictionary;
using sc::core::Ref;
using sc::core::RunLoop;
using sc::prefs::DistributedNotificationCenter;
using sc::prefs::Notification;
using sc::prefs::test::nestedUserInfo;
using sc::prefs::test::pumpUntil;
using sc::prefs::test::sameValuesAndWidths;

// Declared so posix_spawn can hand this process's environment, including the bus address, to the
// peer.
extern char** environ;

namespace {

// Runs only on a session bus: the test scripts start a private one with dbus-run-session.
class DbusNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // An unset or empty address makes the test skip rather than fail, since connecting could
        // not work.
        if (!address || !*address) GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
        std::string error;
        auto transport = sc::prefs::DbusNotificationTransport::connectToSessionBus(error);
        // connectToSessionBus signals failure with a null result and fills error, which becomes
        // the skip reason.
        if (!transport) GTEST_SKIP() << error;
        center_ = std::make_unique<DistributedNotificationCenter>(std::move(transport));
    }
    void TearDown() override
    {
        // center_ is null when SetUp skipped; observers are dropped before the center that holds
        // them goes away.
        if (center_) center_->removeObserver(this);
        center_.reset();
        // Let the loop drop the closed connection's source.
        RunLoop::current().runOnce(sc::core::Duration::zero());
    }

    void record(const std::string& name)
    {
        // Only the name is filtered (object is nullopt). Each delivery is copied into received_,
        // the log the query helpers below scan.
        ASSERT_EQ(center_->addObserver(this, [this](const Notification& n) { received_.push_back(n); }, name, std::nullopt),
                  kIOReturnSuccess);
    }
    bool receivedObject(const std::string& object) const
    {
        for (const auto& n : received_) if (n.objectText() == object) return true;
        return false;
    }
    int count(const std::string& object) const
    {
        int n = 0;
        // Each match adds one, since the comparison's bool converts to 0 or 1.
        for (const auto& r : received_) n += r.objectText() == object;
        return n;
    }
    const Notification* find(const std::string& object) const
    {
        // The pointer aims into received_ and stays valid only until the vector grows again.
        for (const auto& n : received_) if (n.objectText() == object) return &n;
        return nullptr;
    }

    std::unique_ptr<DistributedNotificationCenter> center_;
    std::vector<Notification> received_;
    // A fresh name per fixture keeps these observers from matching notifications posted by other
    // tests on the same bus.
    const std::string name_ = sc::prefs::test::uniqueNotificationName();
};

// Sends a signal of our interface with arguments of the caller's choosing.
class RawSender {
public:
    // sd_bus_open_user leaves bus_ null on failure, which operator bool reports, so tests assert
    // the sender before using it.
    RawSender() { sd_bus_open_user(&bus_); }
    ~RawSender() { sd_bus_flush_close_unref(bus_); }
    explicit operator bool() const { return bus_ != nullptr; }

    template <class Fill>
    bool send(Fill fill)
    {
        sd_bus_message* m = nullptr;
        // The signal uses the same path, interface and member the transport listens on, so the
        // center treats it as one of its own.
        int r = sd_bus_message_new_signal(bus_, &m, sc::prefs::kDbusNotificationPath, sc::prefs::kDbusNotificationInterface,
                                          sc::prefs::kDbusNotificationMember);
        // fill appends the arguments and returns an sd-bus style code; a negative value skips
        // every later step.
        if (r >= 0) r = fill(m);
        if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
        // Flushing guarantees the signal has been written out before send returns, so pumping
        // afterwards can expect it.
        if (r >= 0) r = sd_bus_flush(bus_);
        // The message is released on every path, whatever step failed.
        sd_bus_message_unref(m);
        return r >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
};

} // namespace

TEST_F(DbusNotificationTest, OwnPostArrivesOnceWithItsUserInfo)
{
    // The observer is in place before posting, so the center's own posts reach it.
    record(name_);
    const auto info = nestedUserInfo();
    ASSERT_EQ(center_->postNotification(name_, "first", info.get()), kIOReturnSuccess);
    ASSERT_EQ(center_->postNotification(name_, "last", nullptr), kIOReturnSuccess);
    // The bus keeps a sender's order: once "last" is here, every copy of "first" is too.
    ASSERT_TRUE(pumpUntil(RunLoop::current(), [&] { return receivedObject("last"); }));
    // Exactly one copy: a post must not reach the poster's observers twice.
    EXPECT_EQ(count("first"), 1);
    EXPECT_TRUE(sameValuesAndWidths(find("first")->userInfo.get(), info.get()));
    EXPECT_EQ(find("last")->userInfo, nullptr);
}

TEST_F(DbusNotificationTest, TwoProcessesExchangeNestedUserInfo)
{
    // The peer answers under name_ + ".echo", so only its replies are logged, not this process's
    // own posts.
    record(name_ + ".echo");
    const char* peer = NOTIFICATION_PEER_PATH;
    char* argv[] = {const_cast<char*>(peer), const_cast<char*>(name_.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, peer, nullptr, nullptr, argv, environ), 0);

    // The peer announces "ready" once it listens; anything posted earlier could be missed.
    const bool ready = pumpUntil(RunLoop::current(), [&] { return receivedObject("ready"); });
    const auto info = nestedUserInfo();
    if (ready) {
        center_->postNotification(name_, "PrefsChange", info.get());
        pumpUntil(RunLoop::current(), [&] { return receivedObject("PrefsChange"); });
    }
    // "quit" is posted even when the peer never got ready, so waitpid below does not wait on a
    // live child. The assertions come only after the wait.
    center_->postNotification(name_, "quit", nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid); // the peer ends on "quit", or on its own alarm
    ASSERT_TRUE(ready) << "the peer process never announced itself";
    ASSERT_TRUE(receivedObject("PrefsChange")) << "no echo from the peer process";
    // A zero exit status means the peer's own checks passed too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Sent to the peer and back: both directions decoded and encoded it.
    const Notification* echo = find("PrefsChange");
    // The suffixed name shows this copy came from the peer and not from the local post.
    EXPECT_EQ(echo->nameText(), name_ + ".echo");
    EXPECT_TRUE(sameValuesAndWidths(echo->userInfo.get(), info.get()));
}

TEST_F(DbusNotificationTest, MalformedSignalsAreDroppedAndReported)
{
    record(name_);
    const char* name = name_.c_str();
    RawSender sender;
    ASSERT_TRUE(sender);
    // Wire parts of a real encoded notification; its user info bytes are reused below, sometimes
    // with mismatched widths or none.
    auto valid = sc::prefs::encodeNotification(Notification::make(name_, "x", nestedUserInfo())).wire;
    const std::vector<std::uint8_t> garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF, 0x00, 0x13};
    // A well-formed binary list whose root is an array rather than a dictionary, hence the "wrong
    // type" report.
    auto arrayRoot = sc::core::encodePropertyList(sc::core::make<sc::core::Array>().get(), sc::core::PropertyListFormat::Binary).bytes;
    // Appends a byte vector as a D-Bus byte array ('y').
    auto bytes = [](sd_bus_message* m, const std::vector<std::uint8_t>& b) { return sd_bus_message_append_array(m, 'y', b.data(), b.size()); };

    struct Case {
        const char* what;
        std::function<int(sd_bus_message*)> fill;
        // A substring the center's error report on stderr must contain for this case.
        const char* report;
    };
    const Case cases[] = {
        {"name only", [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); }, "arguments (s)"},
        {"wrong types", [&](sd_bus_message* m) { return sd_bus_message_append(m, "sss", name, "", "x"); }, "arguments (sss)"},
        {"garbage plist",
         [&](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "ss", name, "garbage");
             return r < 0 ? r : bytes(m, garbage);
         },
         "user info"},
        {"array user info",
         [&](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "ss", name, "array");
             if (r >= 0) r = bytes(m, arrayRoot);
             return r < 0 ? r : bytes(m, {});
         },
         "wrong type"},
        {"widths that do not match",
         [&](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "ss", name, "widths");
             if (r >= 0) r = bytes(m, valid.userInfo);
             return r < 0 ? r : bytes(m, {1});
         },
         "more numbers than widths"},
    };
    ::testing::internal::CaptureStderr();
    // Success here only means the bus accepted the signal; rejection shows up later on stderr and
    // in received_.
    for (const auto& c : cases) ASSERT_TRUE(sender.send(c.fill)) << c.what;
    // A well-formed one after them, without widths as a foreign sender might send it.
    ASSERT_TRUE(sender.send([&](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "ss", name, "sentinel");
        return r < 0 ? r : bytes(m, valid.userInfo);
    }));
    // Sent last by the same sender, so its arrival means every malformed signal has been handled.
    const bool arrived = pumpUntil(RunLoop::current(), [&] { return receivedObject("sentinel"); });
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(arrived);
    // Only the sentinel may have been delivered.
    ASSERT_EQ(received_.size(), 1u) << "a malformed notification was delivered";
    for (const auto& c : cases) EXPECT_NE(errors.find(c.report), std::string::npos) << c.what << "\n" << errors;
    // Without widths, the numbers arrive wider than sent. Width comparison fails while plain value
    // equality, checked next, holds.
    EXPECT_EQ(sc::prefs::test::sameValuesAndWidths(received_[0].userInfo.get(), nestedUserInfo().get()), false)
        << "without widths the numbers arrive as 64-bit";
    EXPECT_TRUE(sc::core::isEqual(received_[0].userInfo.get(), nestedUserInfo().get()));
}

TEST(DbusNotificationConnectTest, UnreachableBusIsReportedAndTheProcessStaysLocal)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because setenv can invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    // A socket path that does not exist, so connecting must fail.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/swiftcrest-test-bus", 1);
    ::testing::internal::CaptureStderr();
    auto transport = sc::prefs::makeDefaultNotificationTransport();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The environment is restored before any assertion, so a failure cannot leak the bogus address
    // into later tests.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_TRUE(transport);
    // The description tells the fallback transport apart from a bus connection.
    EXPECT_STREQ(transport->description(), "in-process");
    EXPECT_NE(errors.find("cannot connect to the D-Bus session bus"), std::string::npos) << errors;
}
