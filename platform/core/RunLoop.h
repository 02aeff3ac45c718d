#pragma once

#include "platform/core/Clock.h"
#include "platform/core/RunLoopSource.h"
#include "platform/core/RunLoopTimer.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sc::core {

// Why a run returned. The values are the ones CFRunLoopRunInMode reports.
enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3, Handled = 4 };

// The event loop of one thread: timers, readable file descriptors, work posted from other
// threads and signals. Callbacks run on the thread that runs the loop, one at a time.
//
// Time comes from currentClock(). With a virtual clock the loop never waits for a timer: when
// nothing else is ready it moves the clock to the next due timer (or to the end of the run's
// limit) and goes on. Only when no timer falls within the limit and there are outside sources
// (descriptors, signals) does it wait for real, and then at most the limit, after which the clock
// is moved to the limit; with no limit it waits for real until something arrives.
class RunLoop {
public:
    // The calling thread's run loop, made on first use and destroyed when the thread ends.
    static RunLoop& current();

    // A free-standing loop, run by whichever thread calls its run functions (tests).
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop keeps its own reference until the timer fires for the last time, is invalidated
    // or removed. A timer belongs to one loop; adding it to another is refused with a message
    // on standard error, adding an invalid one does nothing.
    void addTimer(RunLoopTimer* timer);
    void removeTimer(RunLoopTimer* timer);
    bool containsTimer(const RunLoopTimer* timer) const;

    void addSource(RunLoopSource* source);
    void removeSource(RunLoopSource* source);
    bool containsSource(const RunLoopSource* source) const;

    // Runs `work` on the loop's thread in its next pass. Safe from any thread, and wakes the loop.
    void post(std::function<void()> work);

    // The signal's handler only writes to this loop's pipe; `handler` runs on the loop's thread.
    // One loop serves a signal at a time: the last one to add it. False for a signal that
    // cannot be caught. Signal handlers count as sources: a loop with one never finishes.
    bool addSignalHandler(int signo, std::function<void()> handler);
    void removeSignalHandler(int signo);

    // Runs until stopped (Stopped) or until nothing is left that could ever run (Finished).
    RunResult run();
    // One batch of due events (posted work, signals, readable sources, due timers), waiting at
    // most `limit` for it: Handled, TimedOut, Stopped or Finished.
    RunResult runOnce(Duration limit);
    // Runs for `limit` (TimedOut); with returnAfterSourceHandled it returns Handled after the
    // first batch in which a source, posted work or a signal was handled. Timers firing do not
    // end the run.
    RunResult runFor(Duration limit, bool returnAfterSourceHandled);

    // Ends the innermost run in progress, or the next one if none is running. Any thread.
    void stop();
    // Makes a waiting loop re-examine its timers and sources.
    void wakeUp();

    // How many runs of this loop are in progress on its thread (nested modal runs count).
    int nestingLevel() const noexcept { return nesting_; }

    // For a host event loop (the configurator's Qt loop) that runs this loop's work between its
    // own events instead of calling run().
    // The descriptors to watch for readability: the wake-up (written whenever a timer, source or
    // posted work is added), the signal pipe and each source not in its callback.
    std::vector<int> watchedDescriptors() const;
    // When the earliest timer is due, on currentClock(); none without a timer. The simulator
    // also steps its virtual clock from one to the next.
    std::optional<Duration> nextTimerFireTime() const;
    // Handles, without waiting, what is ready now (posted work, signals, readable sources) and
    // the timers due, as one run; also consumes a wake-up that brought nothing. True when
    // anything ran.
    bool runDue();

private:
    enum class StopAfter { Nothing, Source, AnyEvent };
    struct Ready {
        bool wake = false;
        bool signal = false;
        std::vector<Ref<RunLoopSource>> sources;
    };
    struct Step {
        bool sourceHandled = false;
        bool timerFired = false;
        bool timedOut = false;
        bool nothingLeft = false;
    };

    RunResult runUntil(Duration limit, StopAfter stopAfter);
    Step step(Clock& clock, Duration deadline);
    bool hasWork() const;
    bool hasOutsideSources() const;
    Ready poll(std::optional<Duration> timeout);
    bool dispatch(const Ready& ready);
    bool runPostedWork();
    bool dispatchSignals();
    bool fireDueTimers(Duration now);
    void ensureSignalPipe();

    mutable std::mutex mutex_;
    std::vector<Ref<RunLoopTimer>> timers_;
    std::vector<Ref<RunLoopSource>> sources_;
    std::deque<std::function<void()>> posted_;
    std::map<int, std::function<void()>> signalHandlers_;
    std::uint64_t nextTimerSequence_ = 0;

    int wakeFd_ = -1;
    int signalReadFd_ = -1;
    int signalWriteFd_ = -1;
    std::atomic<bool> stopRequested_{false};
    int nesting_ = 0;
};

} // namespace sc::core
