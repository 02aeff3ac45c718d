/*
 * Tests the logind-backed session source, and the choice between it and the process-user source.
 * Most tests run against FakeLoginSystem: each one edits the tables that twoUsersOnSeat0 builds,
 * then reads the dictionary or drives the monitor. SdLoginMonitorTest starts monitoring in SetUp.
 * Its tests make a change in three steps: edit a table, call touch() so the pipe becomes readable,
 * then run one loop pass that does not wait. Two tests use the system's real login calls and
 * accept either outcome where the machine decides it. The last tests cover the process-user source
 * used without logind.
 */
#include "FakeLoginSystem.h"
#include "SessionTestSupport.h"

#include "platform/session/ProcessUserSessionSource.h"
#include "platform/session/SdLoginSessionSource.h"
#include "platform/session/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using sc::core::RunLoop;
using sc::core::RunResult;
using sc::session::SdLoginSessionSource;
using sc::session::SessionEvent;
using sc::session::test::expected;
using sc::session::test::FakeLoginSystem;
using sc::session::test::readSession;

namespace {

// Seat 0 with two users' graphical sessions ("2" is this process's) and one remote login.
std::shared_ptr<FakeLoginSystem> twoUsersOnSeat0()
{
    auto login = std::make_shared<FakeLoginSystem>();
    login->ownSession = "2";
    // Session "1" is ben's and only online on seat0, while "7" is an active seatless session of
    // ada's, which is how the remote-login test reaches an empty seat.
    login->sessions["1"] = {1001, "online", "seat0"};
    login->sessions["2"] = {1000, "active", "seat0"};
    login->sessions["7"] = {1000, "active", ""};
    login->activeOnSeat["seat0"] = "2";
    login->users = {{1000, "ada"}, {1001, "ben"}};
    return login;
}

TEST(SessionChoiceTest, LogindOnlyWhereItKeepsSeatsAndThisProcessHasASession)
{
    struct Case {
        const char* what;
        bool seats;
        const char* ownSession;
        const char* source;
    };
    // Across the four cases, the logind source is chosen only when seats is true and ownSession is
    // non-empty; a named session without seats still gives the process-user source.
    const Case cases[] = {
        {"no logind", false, "", "process user"},
        {"no seats folder, though a session is named", false, "2", "process user"},
        {"logind, but this process is in no session (a user service)", true, "", "process user"},
        {"logind and a session", true, "2", "systemd-logind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto login = twoUsersOnSeat0();
        login->seats = c.seats;
        login->ownSession = c.ownSession;
        auto source = sc::session::chooseSessionSource(login);
        EXPECT_STREQ(source->description(), c.source);
        // Only the logind source carries a session id, so only the last case checks that it took
        // ownSession "2".
        if (auto* sd = dynamic_cast<SdLoginSessionSource*>(source.get())) {
            EXPECT_EQ(sd->sessionId(), "2");
        }
    }
}

TEST(SdLoginSessionSourceTest, DictionaryDescribesOnlyItsOwnSession)
{
    struct Case {
        const char* what;
        void (*change)(FakeLoginSystem&);
        sc::session::test::ReadSession read;
    };
    // The expected arguments are loginDone, user name, uid and onConsole. For example, "closing"
    // turns only loginDone false, while onConsole stays true because seat0 still names session
    // "2".
    const Case cases[] = {
        {"active on its seat", [](FakeLoginSystem&) {}, expected(true, "ada", 1000, true)},
        // Another user's session holds the seat: still this session's user, not on the console.
        {"another session active on the seat",
         [](FakeLoginSystem& l) {
             // The seat points at session "1" and session "2" drops to online, so ada's session
             // keeps its user but onConsole reads false.
             l.activeOnSeat["seat0"] = "1";
             l.sessions["2"].state = "online";
         },
         expected(true, "ada", 1000, false)},
        {"logging out", [](FakeLoginSystem& l) { l.sessions["2"].state = "closing"; },
         expected(false, "ada", 1000, true)},
        {"seat has no active session", [](FakeLoginSystem& l) { l.activeOnSeat.clear(); },
         expected(true, "ada", 1000, false)},
        {"user missing from the password database", [](FakeLoginSystem& l) { l.users.clear(); },
         expected(true, "", 1000, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto login = twoUsersOnSeat0();
        c.change(*login);
        // The source is built after the change, so each case reads the edited tables.
        SdLoginSessionSource source(login, "2");
        EXPECT_EQ(readSession(source), c.read);
    }
}

TEST(SdLoginSessionSourceTest, RemoteLoginIsNeverOnTheConsole)
{
    // Session "7" is active but sessionSeat gives -ENODATA for it, and the dictionary still names
    // ada with onConsole false.
    SdLoginSessionSource source(twoUsersOnSeat0(), "7");
    EXPECT_EQ(readSession(source), expected(true, "ada", 1000, false));
}

TEST(SdLoginSessionSourceTest, VanishedSessionGivesNoDictionary)
{
    auto login = twoUsersOnSeat0();
    SdLoginSessionSource source(login, "2");
    // The erase comes after construction, and the null result shows that the tables are read when
    // the dictionary is copied, where sessionUid now fails with -ENXIO.
    login->sessions.erase("2");
    EXPECT_EQ(source.copyCurrentDictionary(), nullptr);
}

class SdLoginMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Monitoring must open exactly one monitor through newMonitor before any test body runs.
        ASSERT_EQ(source.startMonitoring(loop, [this](SessionEvent e) { events.push_back(e); }), kIOReturnSuccess);
        ASSERT_EQ(login->monitorsOpen, 1);
    }

    // One pass over whatever is ready, waiting for nothing.
    void runReady() { loop.runOnce(0s); }

    void switchSeatTo(const char* session)
    {
        // The seat is changed before touch(), because the source reads the tables only after the
        // readable pipe wakes it; a single non-waiting pass then handles the change.
        login->activeOnSeat["seat0"] = session;
        login->touch();
        runReady();
    }

    std::shared_ptr<FakeLoginSystem> login = twoUsersOnSeat0();
    SdLoginSessionSource source{login, "2"};
    RunLoop loop;
    std::vector<SessionEvent> events;
};

TEST_F(SdLoginMonitorTest, SwitchesAwayAndBackAreReportedOnTheLoop)
{
    switchSeatTo("1");
    EXPECT_EQ(events, std::vector{SessionEvent::Deactivated});
    switchSeatTo("2");
    EXPECT_EQ(events, (std::vector{SessionEvent::Deactivated, SessionEvent::Activated}));
    // Two wake-ups handled give two flushes, which shows that each readable pipe is drained once
    // per event it produced.
    EXPECT_EQ(login->flushes, 2);
}

TEST_F(SdLoginMonitorTest, ChangesThatLeaveItsPlaceAloneAreNoEvents)
{
    // Another seat, another session's state, a user logging in elsewhere: logind's files change,
    // this session stays active.
    login->activeOnSeat["seat1"] = "9";
    login->sessions["1"].state = "closing";
    // These edits change nothing about session "2" or seat0, and switchSeatTo("2") sets the seat
    // to what it already was. Both wake-ups are handled and flushed, and no event results.
    login->touch();
    runReady();
    switchSeatTo("2");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(login->flushes, 2);
}

TEST_F(SdLoginMonitorTest, SessionEndingIsADeactivation)
{
    // With the session gone and seat0 empty, the change is reported the same way as a switch away.
    login->sessions.erase("2");
    login->activeOnSeat.erase("seat0");
    login->touch();
    runReady();
    EXPECT_EQ(events, std::vector{SessionEvent::Deactivated});
}

TEST_F(SdLoginMonitorTest, StoppingReleasesTheMonitorAndItsEvents)
{
    // monitorsOpen dropping to 0 shows that the Monitor was destroyed. Its destructor closed the
    // write end, so the later change cannot wake the loop at all.
    source.stopMonitoring();
    EXPECT_EQ(login->monitorsOpen, 0);
    login->activeOnSeat["seat0"] = "1";
    runReady();
    EXPECT_TRUE(events.empty());
}

TEST_F(SdLoginMonitorTest, HandlerMayStopMonitoring)
{
    source.stopMonitoring();
    ASSERT_EQ(source.startMonitoring(loop,
                                     [this](SessionEvent e) {
                                         events.push_back(e);
                                         // Stopping inside the handler destroys the monitor while
                                         // its event is being handled. The second switch's touch()
                                         // then writes nothing, and the monitor count is back at
                                         // zero.
                                         source.stopMonitoring();
                                     }),
              kIOReturnSuccess);
    switchSeatTo("1");
    switchSeatTo("2");
    EXPECT_EQ(events, std::vector{SessionEvent::Deactivated});
    EXPECT_EQ(login->monitorsOpen, 0);
}

TEST(SdLoginSessionSourceTest, MonitorThatCannotBeMadeIsReportedAndLeavesTheDictionary)
{
    auto login = twoUsersOnSeat0();
    // newMonitor returns -EMFILE, so startMonitoring fails before any pipe exists.
    login->monitorError = -EMFILE;
    SdLoginSessionSource source(login, "2");
    RunLoop loop;
    testing::internal::CaptureStderr();
    EXPECT_NE(source.startMonitoring(loop, [](SessionEvent) {}), kIOReturnSuccess);
    // The failure is printed on stderr with the session id, and the dictionary is still read from
    // the tables afterwards.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot watch login session 2"), std::string::npos);
    EXPECT_EQ(readSession(source), expected(true, "ada", 1000, true));
}

TEST(SdLoginSessionSourceTest, DestroyingTheSourceReleasesItsMonitor)
{
    auto login = twoUsersOnSeat0();
    RunLoop loop;
    {
        SdLoginSessionSource source(login, "2");
        ASSERT_EQ(source.startMonitoring(loop, [](SessionEvent) {}), kIOReturnSuccess);
        EXPECT_EQ(login->monitorsOpen, 1);
    }
    // Leaving the scope destroys the source, which must destroy its monitor. The touch() that
    // follows writes nothing, because the write end was closed with it.
    EXPECT_EQ(login->monitorsOpen, 0);
    login->touch();
    EXPECT_EQ(loop.runOnce(0s), RunResult::Finished);
}

// The real sd-login calls, as far as a machine without a session of ours allows: a session that
// does not exist is no session, and a monitor is made and released whether or not logind runs.
TEST(SdLoginSessionSourceTest, RealLoginManagerWithAnUnknownSession)
{
    // The id matches no session on any machine, so the dictionary is null wherever the test runs.
    SdLoginSessionSource source(sc::session::systemLoginSystem(), "swiftcrest-no-such-session");
    EXPECT_EQ(source.copyCurrentDictionary(), nullptr);
    RunLoop loop;
    testing::internal::CaptureStderr();
    const IOReturn started = source.startMonitoring(loop, [](SessionEvent) {});
    const std::string printed = testing::internal::GetCapturedStderr();
    // Either outcome passes, provided a failure and only a failure prints something.
    EXPECT_EQ(started == kIOReturnSuccess, printed.empty()) << printed;
    source.stopMonitoring();
    // After stopMonitoring, a non-waiting pass finds nothing to handle whether or not a monitor
    // was made.
    EXPECT_EQ(loop.runOnce(0s), RunResult::Finished);
}

// Where there is no logind: the real password database and the process's real user id.
TEST(ProcessUserSessionSourceTest, ProcessUserIsLoggedInOnTheConsole)
{
    auto login = sc::session::systemLoginSystem();
    sc::session::ProcessUserSessionSource source(login);
    const uid_t uid = getuid();
    // Without logind the source reports the process's own uid with loginDone and onConsole true.
    // value_or("") matches the empty name given for a uid that has no password entry.
    EXPECT_EQ(readSession(source), expected(true, login->userName(uid).value_or(""), uid, true));
    RunLoop loop;
    // Monitoring succeeds but produces no events; the handler fails the test if the loop ever
    // calls it.
    EXPECT_EQ(source.startMonitoring(loop, [](SessionEvent) { FAIL() << "no event without logind"; }),
              kIOReturnSuccess);
    EXPECT_EQ(loop.runOnce(0s), RunResult::Finished);
}

TEST(ProcessUserSessionSourceTest, UserWithoutAPasswordEntryHasAnEmptyName)
{
    // The fake's users table is empty, so userName gives nullopt and the name reads as "". The uid
    // still comes from getuid(), not from the fake.
    auto login = std::make_shared<FakeLoginSystem>();
    sc::session::ProcessUserSessionSource source(login);
    EXPECT_EQ(readSession(source), expected(true, "", getuid(), true));
}

} // namespace
