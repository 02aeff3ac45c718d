/*
 * Tests RunLoop and its CF-style interface against a virtual clock that the fixture installs for
 * each test, so timers set seconds or minutes ahead fire without real waiting and elapsed() shows
 * how far a run moved time. Timers, file-descriptor sources over nonblocking pipes, work posted
 * from other threads, nested runs with stop(), quit signals and runDue() for a host loop are each
 * driven through run, runOnce, runFor or the CF calls, and the results are compared with RunResult
 * values, firing orders and retain counts. The CF timer callbacks are plain function pointers, so
 * they report through the global gKeyRepeat, which a test sets before running and clears
 * afterwards.
 */
#include "platform/core/CFRunLoop.h"
#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using sc::core::Duration;
using sc::core::Ref;
using sc::core::RunLoop;
using sc::core::RunLoopSource;
using sc::core::RunLoopTimer;
using sc::core::RunResult;
using sc::core::VirtualClock;

namespace {

// Virtual time starts here, and elapsed() subtracts it, so a run that waited fifteen virtual
// seconds reads as exactly 15s.
constexpr Duration kStart = 1000s;

// Every test runs on a virtual clock: timers of seconds or minutes cost nothing.
class RunLoopTest : public ::testing::Test {
protected:
    // The clock is installed before any timer is created and cleared in TearDown, so no later test
    // reads clock_ after the fixture that owns it is destroyed.
    void SetUp() override { sc::core::setCurrentClock(&clock_); }
    void TearDown() override { sc::core::setCurrentClock(nullptr); }

    Duration elapsed() const { return clock_.now() - kStart; }

    // The fire date is taken from clock_ when the timer is made. A zero interval gives a one-shot
    // timer. The returned Ref keeps the timer alive after the loop lets go of it, which is what
    // lets tests check retainCount() afterwards.
    Ref<RunLoopTimer> addTimer(RunLoop& loop, Duration after, Duration interval, RunLoopTimer::Callback callback)
    {
        auto timer = RunLoopTimer::create(clock_.now() + after, interval, std::move(callback));
        loop.addTimer(timer.get());
        return timer;
    }

    VirtualClock clock_{kStart};
};

// A pipe whose ends close with the test.
struct Pipe {
    // If pipe2 fails, both ends stay at -1, which the destructor skips. Nonblocking ends make
    // readAll() return at once on an empty pipe.
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds) if (fd >= 0) close(fd);
    }
    // A short write fails the test rather than leaving the reader to see partial data.
    void write(const std::string& text) const { ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // One read of at most 256 bytes: an empty nonblocking pipe gives -1 and so an empty string,
    // and anything past 256 bytes stays for the next call.
    std::string readAll() const
    {
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // fds[0] is the read end that sources watch, and fds[1] is the end the test writes to.
    int fds[2] = {-1, -1};
};

// firings holds times relative to start, and infos holds the info pointer each call received.
// retains and releases count calls of the context callbacks. invalidateAfter is the firing count
// at which repeatKey invalidates its own timer.
struct KeyRepeatRecord {
    std::vector<Duration> firings;
    std::vector<std::uintptr_t> infos;
    int retains = 0;
    int releases = 0;
    int invalidateAfter = 0;
    Duration start{};
};

KeyRepeatRecord* gKeyRepeat = nullptr;

// Called at each firing. It invalidates the timer from inside its own callback once the count
// reaches invalidateAfter, so the loop must handle a timer that ends itself mid-firing.
void repeatKey(CFRunLoopTimerRef timer, void* info)
{
    gKeyRepeat->firings.push_back(sc::core::currentClock().now() - gKeyRepeat->start);
    gKeyRepeat->infos.push_back(reinterpret_cast<std::uintptr_t>(info));
    if (static_cast<int>(gKeyRepeat->firings.size()) == gKeyRepeat->invalidateAfter) CFRunLoopTimerInvalidate(timer);
}

// Returning the same pointer means every firing receives the key code that the context carried.
const void* countRetain(const void* info)
{
    ++gKeyRepeat->retains;
    return info;
}

void countRelease(const void*)
{
    ++gKeyRepeat->releases;
}

// Stops whatever loop is current on the calling thread, which is the one that fired the timer.
void stopCurrentLoop(CFRunLoopTimerRef, void*)
{
    CFRunLoopStop(CFRunLoopGetCurrent());
}

} // namespace

TEST_F(RunLoopTest, FifteenSecondOneShotFiresOnceAtItsDateAndLeavesTheLoop)
{
    // Static, because a lambda converted to a CF callback pointer cannot capture. The count is
    // reset on each run since statics outlive the test.
    static CFAbsoluteTime firedAt = 0;
    static int firings = 0;
    firings = 0;
    const CFAbsoluteTime fireDate = CFAbsoluteTimeGetCurrent() + 15.0;
    // A null info with no retain or release callbacks, so the timer holds nothing of its own.
    CFRunLoopTimerContext context{0, nullptr, nullptr, nullptr, nullptr};
    // An interval of 0 makes a one-shot timer that should fire once, at fireDate exactly, and then
    // become invalid.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, fireDate, 0, 0, 0,
                                                   [](CFRunLoopTimerRef, void*) {
                                                       firedAt = CFAbsoluteTimeGetCurrent();
                                                       ++firings;
                                                   },
                                                   &context);
    ASSERT_NE(timer, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    EXPECT_TRUE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode));

    CFRunLoopRun(); // returns once the loop has nothing left

    EXPECT_EQ(firings, 1);
    EXPECT_DOUBLE_EQ(firedAt, fireDate);
    EXPECT_EQ(elapsed(), 15s);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    EXPECT_FALSE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode));
    // The one reference left is the one CFRunLoopTimerCreate returned, and it is released below.
    EXPECT_EQ(timer->retainCount(), 1); // the loop gave its reference back
    CFRelease(timer);
}

TEST_F(RunLoopTest, KeyRepeatTimerRepeatsEveryIntervalUntilItInvalidatesItself)
{
    KeyRepeatRecord record;
    record.invalidateAfter = 5;
    record.start = clock_.now();
    gKeyRepeat = &record;
    {
        const std::uintptr_t keyCode = 0x7E;
        // The info carries the key code 0x7E. Retain and release are counted to show the timer
        // keeps it for its life, not once per firing.
        CFRunLoopTimerContext context{0, reinterpret_cast<void*>(keyCode), countRetain, countRelease, nullptr};
        // The first firing comes 0.5 s from now and then every 0.08 s, so the five firings land at
        // 500, 580, 660, 740 and 820 ms.
        CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.5, 0.08, 0, 0,
                                                       repeatKey, &context);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
        CFRelease(timer); // the run loop keeps it

        EXPECT_EQ(RunLoop::current().run(), RunResult::Finished);
    }
    const std::vector<Duration> expected = {500ms, 580ms, 660ms, 740ms, 820ms};
    EXPECT_EQ(record.firings, expected);
    EXPECT_EQ(record.infos, std::vector<std::uintptr_t>(5, 0x7E));
    EXPECT_EQ(record.retains, 1);
    EXPECT_EQ(record.releases, 1); // the last reference went with the invalidation
    gKeyRepeat = nullptr;
}

TEST_F(RunLoopTest, TimersFireInDateOrderThenInOrderOfAddition)
{
    RunLoop loop;
    std::vector<std::string> fired;
    struct Entry {
        const char* name;
        Duration after;
    };
    // The order by date is a (1s), then b1 and b2 (both 90s, so in order of addition), then c
    // (3min) and d (10min).
    const Entry entries[] = {{"c", 3min}, {"a", 1s}, {"b1", 90s}, {"b2", 90s}, {"d", 10min}};
    std::vector<Ref<RunLoopTimer>> timers;
    for (const auto& e : entries) {
        timers.push_back(addTimer(loop, e.after, Duration::zero(), [&fired, name = std::string(e.name)](RunLoopTimer&) {
            fired.push_back(name);
        }));
    }
    // A timer added by a callback takes its place among the others.
    timers.push_back(addTimer(loop, 2min, Duration::zero(), [&](RunLoopTimer&) {
        fired.push_back("x");
        // y is dated when x fires: 2min + 1min = 3min, the same as c. c was added first, so it
        // fires before y.
        timers.push_back(addTimer(loop, 1min, Duration::zero(), [&](RunLoopTimer&) { fired.push_back("y"); }));
    }));

    EXPECT_EQ(loop.run(), RunResult::Finished);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b1", "b2", "x", "c", "y", "d"}));
    EXPECT_EQ(elapsed(), 10min);
}

TEST_F(RunLoopTest, InvalidatedTimersNeverFire)
{
    RunLoop loop;
    std::vector<std::string> fired;
    // repeating fires at 1 s, and the canceller at 1.5 s invalidates both timers before the 2 s
    // firings of either, so only two names are recorded.
    auto later = addTimer(loop, 2s, Duration::zero(), [&](RunLoopTimer&) { fired.push_back("later"); });
    auto repeating = addTimer(loop, 1s, 1s, [&](RunLoopTimer&) { fired.push_back("repeating"); });
    addTimer(loop, 1500ms, Duration::zero(), [&](RunLoopTimer&) {
        fired.push_back("canceller");
        later->invalidate();
        repeating->invalidate();
    });
    EXPECT_EQ(loop.run(), RunResult::Finished);
    EXPECT_EQ(fired, (std::vector<std::string>{"repeating", "canceller"}));
    EXPECT_FALSE(loop.containsTimer(later.get()));
    // Invalidation removed the timer from the loop, which gave back its reference.
    EXPECT_EQ(later->retainCount(), 1);
}

TEST_F(RunLoopTest, RepeatingTimerThatFellBehindFiresOnceAndKeepsItsRhythm)
{
    RunLoop loop;
    int firings = 0;
    auto timer = addTimer(loop, 1s, 1s, [&](RunLoopTimer&) { ++firings; });
    // Sleeping advances the virtual clock to 10.5 s, past about ten missed firings.
    sc::core::sleepFor(10500ms); // a long macro blocks the thread

    EXPECT_EQ(loop.runOnce(Duration::zero()), RunResult::Handled);
    EXPECT_EQ(firings, 1);
    // Missed firings collapse into one, and the next date stays on the original 1 s grid: the
    // first grid point after 10.5 s is 11 s.
    EXPECT_EQ(timer->nextFireTime(), kStart + 11s);
    // The clock is at 10.5 s and the next date is 11 s, so a zero-limit pass finds nothing due.
    EXPECT_EQ(loop.runOnce(Duration::zero()), RunResult::TimedOut);
    EXPECT_EQ(firings, 1);
    timer->invalidate();
}

TEST_F(RunLoopTest, RunOnceWaitsAtMostItsLimit)
{
    RunLoop loop;
    int firings = 0;
    addTimer(loop, 10s, Duration::zero(), [&](RunLoopTimer&) { ++firings; });

    struct Case {
        Duration limit;
        RunResult result;
        Duration elapsedAfter;
        int firingsAfter;
    };
    // Traced: a zero limit moves no time; 500ms waits its whole limit; a 20s limit is cut at the
    // timer's 10 s date; once the one-shot has fired the loop holds nothing and returns Finished
    // without waiting.
    const Case cases[] = {
        {Duration::zero(), RunResult::TimedOut, 0s, 0},
        {500ms, RunResult::TimedOut, 500ms, 0},
        {20s, RunResult::Handled, 10s, 1}, // the timer ends the wait at its date
        {20s, RunResult::Finished, 10s, 1}, // nothing left
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loop.runOnce(c.limit), c.result) << c.limit.count();
        EXPECT_EQ(elapsed(), c.elapsedAfter);
        EXPECT_EQ(firings, c.firingsAfter);
    }
}

TEST_F(RunLoopTest, StopEndsTheInnermostRunOnlyAndIsKeptUntilARunTakesIt)
{
    RunLoop loop;
    std::vector<std::string> events;
    // At 1 s this callback starts a nested run; the inner timer at 2 s stops only that run, so the
    // outer run goes on to the 5 s timer and then finishes.
    addTimer(loop, 1s, Duration::zero(), [&](RunLoopTimer&) {
        events.push_back("modal begins");
        addTimer(loop, 1s, Duration::zero(), [&](RunLoopTimer&) {
            events.push_back("modal ends");
            EXPECT_EQ(loop.nestingLevel(), 2);
            loop.stop();
        });
        EXPECT_EQ(loop.run(), RunResult::Stopped);
        events.push_back("back in outer");
    });
    addTimer(loop, 5s, Duration::zero(), [&](RunLoopTimer&) { events.push_back("outer timer"); });

    EXPECT_EQ(loop.run(), RunResult::Finished);
    EXPECT_EQ(events, (std::vector<std::string>{"modal begins", "modal ends", "back in outer", "outer timer"}));
    EXPECT_EQ(loop.nestingLevel(), 0);

    addTimer(loop, 1s, Duration::zero(), [](RunLoopTimer&) {});
    loop.stop(); // before any run: the next run returns at once
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    // The earlier run consumed the pending stop, so this pass waits for the 1 s timer and fires
    // it.
    EXPECT_EQ(loop.runOnce(5s), RunResult::Handled);
}

TEST_F(RunLoopTest, WorkPostedFromAnotherThreadRunsOnTheLoopThreadInOrder)
{
    RunLoop loop;
    // Without this source the loop would have nothing to wait on and would return Finished before
    // the poster has posted anything.
    Pipe idle; // a source that never becomes readable keeps the loop waiting
    auto keepAlive = RunLoopSource::withFileDescriptor(idle.fds[0], [] {});
    loop.addSource(keepAlive.get());

    const auto loopThread = std::this_thread::get_id();
    std::vector<int> ran;
    bool allOnLoopThread = true;
    // ran and allOnLoopThread are only touched inside posted work, which runs on the loop thread,
    // and are read after join().
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                ran.push_back(i);
                allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
            });
        }
        // Posted last, so the stop runs only after all 100 jobs, in the order they were posted.
        loop.post([&] { loop.stop(); });
    });
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    poster.join();

    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnLoopThread);
    loop.removeSource(keepAlive.get());
}

TEST_F(RunLoopTest, StopFromAnotherThreadWakesAWaitingLoop)
{
    RunLoop loop;
    Pipe started;
    std::promise<void> returned;
    auto runReturned = returned.get_future();
    // It turns false only if the stopper had to fall back to the pipe to end the wait.
    bool woken = true;
    std::thread stopper;
    // The stop is sent once the run is under way, so it lands while the loop waits and only the
    // wake-up can end that wait. Should it not, the stopper gives up after a bounded wait and
    // ends the wait through the pipe: the test fails instead of hanging.
    auto source = RunLoopSource::withFileDescriptor(started.fds[0], [&] {
        started.readAll();
        // The fallback write calls this source again, and this guard keeps it from starting a
        // second thread.
        if (stopper.joinable()) return;
        stopper = std::thread([&] {
            loop.stop();
            if (runReturned.wait_for(10s) == std::future_status::timeout) {
                woken = false;
                started.write("x");
            }
        });
    });
    loop.addSource(source.get());
    started.write("x");
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    // Set once run() has returned, so the stopper's bounded wait ends at once on success.
    returned.set_value();
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    EXPECT_TRUE(woken) << "stop() from another thread did not wake the waiting loop";
    loop.removeSource(source.get());
}

TEST_F(RunLoopTest, ReadableDescriptorRunsItsSourceUntilRemoved)
{
    RunLoop loop;
    Pipe pipe;
    std::vector<std::string> received;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] { received.push_back(pipe.readAll()); });
    loop.addSource(source.get());

    // Nothing to read and no timer: a zero limit polls once and returns, without moving time.
    EXPECT_EQ(loop.runOnce(Duration::zero()), RunResult::TimedOut);
    EXPECT_EQ(elapsed(), 0s);

    pipe.write("hello");
    EXPECT_EQ(loop.runOnce(5s), RunResult::Handled);
    EXPECT_EQ(received, std::vector<std::string>{"hello"});

    pipe.write("again");
    // The write makes the source ready, so this run returns Handled after one call to it.
    EXPECT_EQ(loop.runFor(5s, true), RunResult::Handled);
    EXPECT_EQ(received.size(), 2u);

    loop.removeSource(source.get());
    EXPECT_FALSE(loop.containsSource(source.get()));
    pipe.write("unheard");
    // With its only source removed the loop has nothing to wait on, so it returns Finished even
    // though the pipe is readable.
    EXPECT_EQ(loop.runOnce(5s), RunResult::Finished);
    EXPECT_EQ(received.size(), 2u);
    // Removal gave back the loop's reference, leaving only the test's.
    EXPECT_EQ(source->retainCount(), 1);
}

TEST_F(RunLoopTest, SourceInvalidatedInItsCallbackLeavesTheLoop)
{
    RunLoop loop;
    Pipe pipe;
    int calls = 0;
    Ref<RunLoopSource> source;
    source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        ++calls;
        source->invalidate(); // the data stays unread: the source must not be called again
    });
    loop.addSource(source.get());
    pipe.write("x");
    // The pipe stays readable, yet run() finishes, because the invalidated source has left the
    // loop.
    EXPECT_EQ(loop.run(), RunResult::Finished);
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, SourceRunningAModalLoopIsNotReenteredByIt)
{
    RunLoop loop;
    Pipe pipe;
    int calls = 0;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        ++calls;
        // Still readable while the modal run goes on; the modal run must not call us again.
        EXPECT_EQ(loop.runOnce(2s), RunResult::Handled);
        pipe.readAll();
    });
    loop.addSource(source.get());
    addTimer(loop, 1s, Duration::zero(), [](RunLoopTimer&) {});
    pipe.write("x");
    EXPECT_EQ(loop.runOnce(0s), RunResult::Handled);
    EXPECT_EQ(calls, 1);
    loop.removeSource(source.get());
}

TEST_F(RunLoopTest, TimerBelongsToOneLoop)
{
    RunLoop first;
    RunLoop second;
    auto timer = addTimer(first, 1s, Duration::zero(), [](RunLoopTimer&) {});
    ::testing::internal::CaptureStderr();
    // A timer already in first is refused, with a warning on stderr, so second stays empty and
    // returns Finished, while first still fires the timer at 1 s.
    second.addTimer(timer.get());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("one run loop"), std::string::npos);
    EXPECT_TRUE(first.containsTimer(timer.get()));
    EXPECT_FALSE(second.containsTimer(timer.get()));
    EXPECT_EQ(second.runOnce(1min), RunResult::Finished);
    EXPECT_EQ(first.runOnce(1min), RunResult::Handled);
}

class RunLoopSignalTest : public RunLoopTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunLoopSignalTest, SignalRunsItsHandlerOnTheLoopAndQuits)
{
    const int signo = GetParam();
    RunLoop loop;
    int handled = 0;
    ASSERT_TRUE(loop.addSignalHandler(signo, [&] {
        ++handled;
        loop.stop();
    }));
    // A loop whose only source is the quit signal waits for it instead of finishing.
    EXPECT_EQ(loop.runOnce(Duration::zero()), RunResult::TimedOut);

    // The handler is not called from raise() itself: it runs inside run(), where its stop() ends
    // the loop.
    ASSERT_EQ(raise(signo), 0);
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_EQ(handled, 1);

    loop.removeSignalHandler(signo);
    struct sigaction now {};
    sigaction(signo, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL); // the earlier disposition is back
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, RunLoopSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(RunLoopTest, UncatchableSignalIsRefused)
{
    RunLoop loop;
    // SIGKILL cannot be caught and 0 is no signal. Both are refused, so the loop holds nothing and
    // finishes at once.
    EXPECT_FALSE(loop.addSignalHandler(SIGKILL, [] {}));
    EXPECT_FALSE(loop.addSignalHandler(0, [] {}));
    EXPECT_EQ(loop.runOnce(Duration::zero()), RunResult::Finished);
}

TEST_F(RunLoopTest, RunInModeReportsHandledSourceTimedOutAndUnknownModes)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // Posted work counts as a handled source, so a run that returns after one source returns at
    // once.
    loop->post([] {});
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, true), kCFRunLoopRunHandledSource);

    // Timers firing do not end a run that returns after a source: it runs to its limit.
    int firings = 0;
    auto timer = addTimer(*loop, 100ms, 100ms, [&](RunLoopTimer&) { ++firings; });
    // Firings at 100 ms steps up to the 1.0 s limit make 10, and none of them ends the run early,
    // since a timer is not a source.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(firings, 10);

    const auto other = sc::core::make<sc::core::String>("ModalPanelMode");
    ::testing::internal::CaptureStderr();
    // No mode other than the default one has anything in it: the run finishes at once and names
    // the mode on stderr.
    EXPECT_EQ(CFRunLoopRunInMode(other.get(), 1.0, false), kCFRunLoopRunFinished);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ModalPanelMode"), std::string::npos);

    CFRunLoopTimerInvalidate(timer.get());
    // With the repeating timer invalidated, the loop has nothing left.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false), kCFRunLoopRunFinished);
}

TEST_F(RunLoopTest, CFStopEndsCFRunLoopRun)
{
    CFRunLoopTimerContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef stopper = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 60, 0, 0, 0, stopCurrentLoop, &context);
    CFRunLoopTimerRef pending = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 120, 0, 0, 0, stopCurrentLoop, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), stopper, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), pending, kCFRunLoopDefaultMode);
    // The 60 s timer stops the run, so the 120 s timer never fires and keeps its date, given in
    // seconds like kStart + 120s.
    CFRunLoopRun();
    EXPECT_EQ(elapsed(), 60s);
    EXPECT_TRUE(CFRunLoopTimerIsValid(pending));
    EXPECT_DOUBLE_EQ(CFRunLoopTimerGetNextFireDate(pending), sc::core::secondsFromDuration(kStart + 120s));
    CFRunLoopTimerInvalidate(pending);
    CFRelease(stopper);
    CFRelease(pending);
    // Creating a timer with no callback gives nullptr.
    EXPECT_EQ(CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, nullptr, nullptr), nullptr);
}

TEST(RunLoopRealClockTest, DueTimerAndPostedWorkNeedNoWaiting)
{
    RunLoop loop;
    int firings = 0;
    // On the real clock a timer dated a second ago is already due, so the pass returns without
    // using its one-minute limit.
    auto timer = RunLoopTimer::create(sc::core::currentClock().now() - 1s, Duration::zero(), [&](RunLoopTimer&) { ++firings; });
    loop.addTimer(timer.get());
    EXPECT_EQ(loop.runOnce(1min), RunResult::Handled);
    EXPECT_EQ(firings, 1);

    bool posted = false;
    loop.post([&] { posted = true; });
    EXPECT_EQ(loop.runOnce(1min), RunResult::Handled);
    EXPECT_TRUE(posted);
    // With the timer fired and the posted work done, the loop holds nothing and returns at once.
    EXPECT_EQ(loop.runOnce(1min), RunResult::Finished);
}

// A host loop watches these descriptors and calls runDue(): a wake-up that brought nothing must
// still be consumed, or the host would find the descriptor readable for ever.
TEST_F(RunLoopTest, RunDueHandlesWhatIsReadyAndConsumesEmptyWakeUps)
{
    RunLoop loop;
    const std::vector<int> watched = loop.watchedDescriptors();
    ASSERT_FALSE(watched.empty());
    // The first watched descriptor is the loop's own wake-up; sources' descriptors follow it.
    const int wakeFd = watched.front();
    auto readable = [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    };

    auto timer = addTimer(loop, 5s, 0s, [](RunLoopTimer&) {});
    // Adding and removing the timer leaves a wake-up pending with nothing to do: runDue() reports
    // no work but still drains it.
    loop.removeTimer(timer.get());
    EXPECT_TRUE(readable(wakeFd));
    EXPECT_FALSE(loop.runDue());
    EXPECT_FALSE(readable(wakeFd));

    Pipe pipe;
    std::string got;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] { got += pipe.readAll(); });
    loop.addSource(source.get());
    EXPECT_EQ(loop.watchedDescriptors().back(), pipe.fds[0]);
    bool fired = false;
    // Due at once, so this pass must run it together with the readable pipe.
    auto due = addTimer(loop, 0s, 0s, [&](RunLoopTimer&) { fired = true; });
    EXPECT_EQ(loop.nextTimerFireTime(), clock_.now());
    pipe.write("ab");
    EXPECT_TRUE(loop.runDue());
    EXPECT_EQ(got, "ab");
    EXPECT_TRUE(fired);
    // The one-shot has fired and no other timer remains, so there is no next fire time.
    EXPECT_EQ(loop.nextTimerFireTime(), std::nullopt);
    EXPECT_EQ(clock_.now(), kStart); // runDue never moves the clock
    loop.removeSource(source.get());
}
