/*
 * Tests the scripted session source, and the process-wide registry that
 * CGSessionCopyCurrentDictionary and the session observers go through. ScriptedSessionTest makes a
 * VirtualClock starting at 100 s the current clock for each test and clears it afterwards. Because
 * of that, sleepFor and dictionaries scheduled with setDictionaryAt move on virtual time only.
 * SessionRegistryTest installs a shared scripted source as the process source. It removes every
 * observer it added before clearing that source, so no global state reaches the next test. Events
 * are checked only after a loop pass, because switches are queued to the loop rather than
 * delivered inside the call that made them.
 */
#include "SessionTestSupport.h"

#include "platform/core/Clock.h"
#include "platform/session/CGSession.h"
#include "platform/session/ScriptedSessionSource.h"
#include "platform/session/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using sc::core::RunLoop;
using sc::core::VirtualClock;
using sc::session::ScriptedSessionSource;
using sc::session::SessionEvent;
using sc::session::SessionState;
using sc::session::test::expected;
using sc::session::test::readSession;

namespace {

// Fields in order: loginDone, userName, userID, onConsole, the same order expected() takes.
const SessionState kAda{true, "ada", 1000, true};

class ScriptedSessionTest : public ::testing::Test {
protected:
    void SetUp() override { sc::core::setCurrentClock(&clock); }
    void TearDown() override { sc::core::setCurrentClock(nullptr); }

    // Starting at 100 s puts the scheduled changes at 101 s and 103 s one and three virtual
    // seconds in.
    VirtualClock clock{100s};
    RunLoop loop;
    std::vector<SessionEvent> events;
};

TEST_F(ScriptedSessionTest, StartsAsTheProcessUserOnTheConsole)
{
    ScriptedSessionSource source;
    const uid_t uid = getuid();
    // The default source describes the process's own uid, with the name looked up in the real
    // system's database or "" when it has no entry.
    EXPECT_EQ(readSession(source),
              expected(true, sc::session::systemLoginSystem()->userName(uid).value_or(""), uid, true));
}

TEST_F(ScriptedSessionTest, ReadsAreCopiesTheCallerMayChange)
{
    ScriptedSessionSource source(kAda);
    // Changing the handed-out copy leaves the source untouched. readCount then counts both copies,
    // the edited one and the read that follows.
    source.copyCurrentDictionary()->set(sc::session::kSessionUserNameKey, sc::core::make<sc::core::String>("eve"));
    EXPECT_EQ(readSession(source), expected(true, "ada", 1000, true));
    EXPECT_EQ(source.readCount(), 2);
}

TEST_F(ScriptedSessionTest, LoginCompletingWhileTheCallerPollsOnceASecond)
{
    ScriptedSessionSource source(SessionState{false, "", 0, false});
    // Trace: at 100 s the initial state gives loginDone false. After sleepFor, 101 s has the
    // nullptr due, so the read is nullopt, and 102 s is still nullopt. At 103 s the ada dictionary
    // gives true, so the loop stops after four reads with the clock at 103 s.
    source.setDictionaryAt(103s, sc::session::makeSessionDictionary(kAda));
    // Scheduled out of order: the earlier one still comes first.
    source.setDictionaryAt(101s, nullptr);
    std::vector<std::optional<bool>> loginDone;
    for (int poll = 0; poll < 10; ++poll) {
        auto read = readSession(source);
        loginDone.push_back(read ? read->loginDone : std::nullopt);
        if (read && read->loginDone == true) break;
        sc::core::sleepFor(1s);
    }
    EXPECT_EQ(loginDone, (std::vector<std::optional<bool>>{false, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(clock.now(), 103s);
}

TEST_F(ScriptedSessionTest, MalformedDictionaryIsHandedOutAsItIs)
{
    ScriptedSessionSource source;
    auto odd = sc::core::make<sc::core::Dictionary>();
    odd->set(sc::session::kSessionUserIDKey, sc::core::make<sc::core::String>("1000"));
    source.setDictionary(odd);
    // The user id is stored as a string, so getAs<Number> finds nothing. Every other key is
    // missing, so all four fields read as none.
    EXPECT_EQ(readSession(source), sc::session::test::ReadSession{});
}

TEST_F(ScriptedSessionTest, SwitchesArriveOnTheLoopNotInsideTheCaller)
{
    ScriptedSessionSource source(kAda);
    ASSERT_EQ(source.startMonitoring(loop, [this](SessionEvent e) { events.push_back(e); }), kIOReturnSuccess);
    // The dictionary changes at once, while the event waits in the loop's queue until a pass runs.
    source.deactivate();
    EXPECT_EQ(readSession(source), expected(true, "ada", 1000, false));
    EXPECT_TRUE(events.empty());
    source.activate();
    // Repeated activations are not merged: each call queues its own Activated event.
    source.activate();
    loop.runOnce(0s);
    EXPECT_EQ(events, (std::vector{SessionEvent::Deactivated, SessionEvent::Activated, SessionEvent::Activated}));
    EXPECT_EQ(readSession(source), expected(true, "ada", 1000, true));
}

TEST_F(ScriptedSessionTest, SwitchFromAnotherThreadRunsOnTheLoopThread)
{
    ScriptedSessionSource source(kAda);
    std::thread::id ranOn;
    ASSERT_EQ(source.startMonitoring(loop, [&](SessionEvent) { ranOn = std::this_thread::get_id(); }), kIOReturnSuccess);
    // The thread is joined before the pass, so its event is already queued when the loop runs on
    // this thread.
    std::thread([&] { source.deactivate(); }).join();
    loop.runOnce(0s);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ScriptedSessionTest, NothingArrivesOnceMonitoringStopped)
{
    auto source = std::make_unique<ScriptedSessionSource>(kAda);
    ASSERT_EQ(source->startMonitoring(loop, [this](SessionEvent e) { events.push_back(e); }), kIOReturnSuccess);
    source->deactivate();
    // The already-queued deactivation and the later activate both stay silent once monitoring is
    // stopped, even with the source destroyed before the pass.
    source->stopMonitoring();
    source->activate();
    // The deactivation was already on its way; the source is gone before the loop runs.
    source.reset();
    loop.runOnce(0s);
    EXPECT_TRUE(events.empty());
}

// The process-wide source and its observers, as the agent uses them.
class SessionRegistryTest : public ScriptedSessionTest {
protected:
    void SetUp() override
    {
        ScriptedSessionTest::SetUp();
        sc::session::setSessionSource(scripted);
    }
    void TearDown() override
    {
        // Observers are removed before the source is cleared, so no observer outlives the test's
        // fixture.
        for (auto id : ids) sc::session::removeSessionObserver(id);
        sc::session::setSessionSource(nullptr);
        ScriptedSessionTest::TearDown();
    }

    sc::session::SessionObserverId observe(std::function<void(SessionEvent)> observer)
    {
        ids.push_back(sc::session::addSessionObserver(std::move(observer)));
        return ids.back();
    }
    // Runs the calling thread's current loop, where these tests expect the registry's events to
    // arrive.
    void runReady() { RunLoop::current().runOnce(0s); }

    std::shared_ptr<ScriptedSessionSource> scripted = std::make_shared<ScriptedSessionSource>(kAda);
    std::vector<sc::session::SessionObserverId> ids;
};

TEST_F(SessionRegistryTest, DictionaryUnderItsCfNames)
{
    // The returned dictionary belongs to the caller and is released with CFRelease. The CG key
    // names resolve to the session dictionary's own keys, so kCGSessionUserNameKey reads as
    // "kCGSSessionUserNameKey".
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getAs<sc::core::String>(kCGSessionUserNameKey->value())->value(), "ada");
    EXPECT_EQ(session->getAs<sc::core::Number>(kCGSessionUserIDKey->value())->int32Value(), 1000);
    EXPECT_TRUE(session->getAs<sc::core::Boolean>(kCGSessionLoginDoneKey->value())->value());
    EXPECT_TRUE(session->getAs<sc::core::Boolean>(kCGSessionOnConsoleKey->value())->value());
    EXPECT_EQ(kCGSessionUserNameKey->value(), "kCGSSessionUserNameKey");
    CFRelease(session);

    scripted->setDictionary(nullptr);
    // When the source has no dictionary, CGSessionCopyCurrentDictionary gives null rather than an
    // empty dictionary.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
}

TEST_F(SessionRegistryTest, EveryObserverHearsEachSwitch)
{
    std::vector<SessionEvent> other;
    observe([this](SessionEvent e) { events.push_back(e); });
    observe([&](SessionEvent e) { other.push_back(e); });
    scripted->deactivate();
    scripted->activate();
    runReady();
    const std::vector expectedEvents{SessionEvent::Deactivated, SessionEvent::Activated};
    EXPECT_EQ(events, expectedEvents);
    EXPECT_EQ(other, expectedEvents);
}

TEST_F(SessionRegistryTest, ObserverRemovedByAnEarlierOneIsNotCalled)
{
    // The first observer captures `second` by reference, so it removes the id assigned only after
    // it was registered.
    sc::session::SessionObserverId second = 0;
    observe([&](SessionEvent e) {
        events.push_back(e);
        sc::session::removeSessionObserver(second);
    });
    // Registered after the first observer, it is removed by that observer during the same event
    // and must not be called for it.
    second = observe([](SessionEvent) { FAIL() << "removed before the event reached it"; });
    scripted->activate();
    runReady();
    EXPECT_EQ(events, std::vector{SessionEvent::Activated});
}

TEST_F(SessionRegistryTest, LastObserverGoneStopsMonitoring)
{
    const auto id = observe([this](SessionEvent e) { events.push_back(e); });
    // Removing the only observer stops monitoring, so the activation produces nothing on the loop.
    sc::session::removeSessionObserver(id);
    scripted->activate();
    runReady();
    EXPECT_TRUE(events.empty());
}

TEST_F(SessionRegistryTest, ReplacedSourceKeepsTheObservers)
{
    observe([this](SessionEvent e) { events.push_back(e); });
    auto next = std::make_shared<ScriptedSessionSource>(kAda);
    sc::session::setSessionSource(next);
    scripted->deactivate();
    next->deactivate();
    runReady();
    // Both sources switched, yet exactly one Deactivated arrives, and the observer registered
    // before the swap still receives it.
    EXPECT_EQ(events, std::vector{SessionEvent::Deactivated});
}

} // namespace
