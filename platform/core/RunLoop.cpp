/*
 * Implements a per-thread event loop over ppoll. An eventfd wakes a waiting loop when work, timers
 * or sources are added from any thread, a self-pipe carries caught signals from a process-wide
 * handler, and each source adds its own descriptor. A run calls step until a stop, a deadline or
 * running out of work. Each step picks a wait from the deadline and the earliest timer, polls,
 * runs posted work, signal handlers and readable sources, then fires due timers. The mutex guards
 * the lists, but callbacks run outside it on references taken under it, so callbacks may add,
 * remove or run the loop again.
 */
#include "platform/core/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sc::core {
namespace {

// Signal numbers 1 to 64 index the tables below; slot 0 is never used.
constexpr int kSignalCount = 65; // NSIG on Linux

// Write end of the pipe of the loop serving each signal, plus one (0 = none), read by the
// signal handler, which may only do async-signal-safe things.
std::atomic<int> gSignalWriteFd[kSignalCount];

// Serialises installing and restoring the process-wide dispositions between loops on different
// threads; the signal handler itself never takes it.
std::mutex gSignalMutex;
// The disposition found when a signal was first caught, restored when the loop that serves the
// signal removes its handler.
struct sigaction gPreviousAction[kSignalCount];
bool gHasPreviousAction[kSignalCount];

// Sends the signal number as a single byte, which holds every number below kSignalCount. errno is
// saved and restored because the interrupted code may be about to read it.
extern "C" void writeSignalToPipe(int signo)
{
    const int savedErrno = errno;
    if (signo > 0 && signo < kSignalCount) {
        const int fd = gSignalWriteFd[signo].load(std::memory_order_acquire) - 1;
        const auto byte = static_cast<unsigned char>(signo);
        if (fd >= 0 && write(fd, &byte, 1) < 0) {
            // A full pipe already holds a pending wake-up; nothing more to do here.
        }
    }
    errno = savedErrno;
}

// Clamps instead of overflowing, so now plus Duration::max() stays Duration::max(), which step
// treats as having no deadline.
Duration saturatingAdd(Duration a, Duration b)
{
    if (b > Duration::zero() && a > Duration::max() - b) return Duration::max();
    if (b < Duration::zero() && a < Duration::min() - b) return Duration::min();
    return a + b;
}

bool isReadableNow(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

template <class T>
bool containsPointer(const std::vector<Ref<T>>& list, const T* item)
{
    return std::any_of(list.begin(), list.end(), [item](const Ref<T>& r) { return r.get() == item; });
}

} // namespace

RunLoop& RunLoop::current()
{
    thread_local std::unique_ptr<RunLoop> loop;
    if (!loop) loop = std::make_unique<RunLoop>();
    return *loop;
}

// If the eventfd cannot be made, wakeFd_ stays negative: wakeUp then writes nothing and poll
// ignores that entry.
RunLoop::RunLoop()
{
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) std::fprintf(stderr, "run loop: cannot create its wake-up descriptor: %s\n", std::strerror(errno));
}

// Gathers signals, timers and sources under the lock, then handles them outside it.
// removeSignalHandler takes the same lock, and dropping the last reference to a timer or source
// may run its destruction code. Clearing owner_ lets a timer or source still held elsewhere be
// added to another loop.
RunLoop::~RunLoop()
{
    std::vector<int> signals;
    std::vector<Ref<RunLoopTimer>> timers;
    std::vector<Ref<RunLoopSource>> sources;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [signo, handler] : signalHandlers_) signals.push_back(signo);
        timers.swap(timers_);
        sources.swap(sources_);
    }
    for (int signo : signals) removeSignalHandler(signo);
    for (auto& timer : timers) timer->owner_.store(nullptr, std::memory_order_release);
    for (auto& source : sources) source->owner_.store(nullptr, std::memory_order_release);
    timers.clear();
    sources.clear();
    for (int fd : {wakeFd_, signalReadFd_, signalWriteFd_}) {
        if (fd >= 0) close(fd);
    }
}

// The compare-exchange claims the timer for this loop, so adding it twice to the same loop does
// nothing. The sequence number orders timers due at the same instant by when they were added.
void RunLoop::addTimer(RunLoopTimer* timer)
{
    if (!timer || !timer->isValid()) return;
    RunLoop* expected = nullptr;
    if (!timer->owner_.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
        if (expected != this) std::fprintf(stderr, "run loop: a timer can be in one run loop only\n");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        timer->sequence_ = nextTimerSequence_++;
        timers_.push_back(Ref<RunLoopTimer>::retain(timer));
    }
    wakeUp();
}

// A timer not in this loop's list is ignored and keeps its owner.
void RunLoop::removeTimer(RunLoopTimer* timer)
{
    Ref<RunLoopTimer> removed; // released outside the lock: its destruction may run user code
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(timers_.begin(), timers_.end(), [timer](const auto& t) { return t.get() == timer; });
        if (it == timers_.end()) return;
        removed = std::move(*it);
        timers_.erase(it);
        timer->owner_.store(nullptr, std::memory_order_release);
    }
    wakeUp();
}

bool RunLoop::containsTimer(const RunLoopTimer* timer) const
{
    std::lock_guard lock(mutex_);
    return containsPointer(timers_, timer);
}

// Claims the source the same way addTimer claims a timer; sources need no sequence number.
void RunLoop::addSource(RunLoopSource* source)
{
    if (!source || !source->isValid()) return;
    RunLoop* expected = nullptr;
    if (!source->owner_.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
        if (expected != this) std::fprintf(stderr, "run loop: a source can be in one run loop only\n");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        sources_.push_back(Ref<RunLoopSource>::retain(source));
    }
    wakeUp();
}

void RunLoop::removeSource(RunLoopSource* source)
{
    Ref<RunLoopSource> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sources_.begin(), sources_.end(), [source](const auto& s) { return s.get() == source; });
        if (it == sources_.end()) return;
        removed = std::move(*it);
        sources_.erase(it);
        source->owner_.store(nullptr, std::memory_order_release);
    }
    wakeUp();
}

bool RunLoop::containsSource(const RunLoopSource* source) const
{
    std::lock_guard lock(mutex_);
    return containsPointer(sources_, source);
}

// Work runs in the order posted. While any is queued, poll uses a zero timeout so the pass does
// not block.
void RunLoop::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    wakeUp();
}

// Adds 1 to the eventfd counter; one read in dispatch clears any number of pending wake-ups.
void RunLoop::wakeUp()
{
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is saturated: the loop is due to wake anyway.
    }
}

// runUntil consumes the flag with an exchange, so one stop ends exactly one run: whichever checks
// it first.
void RunLoop::stop()
{
    stopRequested_.store(true, std::memory_order_release);
    wakeUp();
}

// Called with mutex_ held. Both ends are non-blocking, so the signal handler never blocks on a
// full pipe and dispatchSignals never waits on an empty one.
void RunLoop::ensureSignalPipe()
{
    if (signalReadFd_ >= 0) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "run loop: cannot create its signal pipe: %s\n", std::strerror(errno));
        return;
    }
    signalReadFd_ = fds[0];
    signalWriteFd_ = fds[1];
}

// Stores the callback under the loop's lock, then points the process-wide slot at this loop's pipe
// and installs the handler. The slot holds the descriptor plus one, so 0 means none. A later loop
// adding the same signal overwrites the slot. The previous disposition is saved only when none is
// held, so repeated adds keep the first one for restoring.
bool RunLoop::addSignalHandler(int signo, std::function<void()> handler)
{
    if (signo <= 0 || signo >= kSignalCount || signo == SIGKILL || signo == SIGSTOP) return false;
    {
        std::lock_guard lock(mutex_);
        ensureSignalPipe();
        if (signalWriteFd_ < 0) return false;
        signalHandlers_[signo] = std::move(handler);
    }
    std::lock_guard signalLock(gSignalMutex);
    gSignalWriteFd[signo].store(signalWriteFd_ + 1, std::memory_order_release);
    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (sigaction(signo, &action, &previous) != 0) {
        std::fprintf(stderr, "run loop: cannot catch signal %d: %s\n", signo, std::strerror(errno));
        // Undoes both earlier steps, clearing the slot and dropping the callback, so a failed add
        // leaves no trace.
        gSignalWriteFd[signo].store(0, std::memory_order_release);
        std::lock_guard lock(mutex_);
        signalHandlers_.erase(signo);
        return false;
    }
    if (!gHasPreviousAction[signo]) {
        gPreviousAction[signo] = previous;
        gHasPreviousAction[signo] = true;
    }
    wakeUp(); // a host loop learns of the new pipe
    return true;
}

// Restores the saved disposition only while the slot still names this loop's pipe; if another loop
// took the signal later, its delivery is left alone.
void RunLoop::removeSignalHandler(int signo)
{
    if (signo <= 0 || signo >= kSignalCount) return;
    {
        std::lock_guard lock(mutex_);
        if (signalHandlers_.erase(signo) == 0) return;
    }
    std::lock_guard signalLock(gSignalMutex);
    int mine = signalWriteFd_ + 1;
    if (gSignalWriteFd[signo].compare_exchange_strong(mine, 0, std::memory_order_acq_rel) && gHasPreviousAction[signo]) {
        sigaction(signo, &gPreviousAction[signo], nullptr);
        gHasPreviousAction[signo] = false;
    }
}

RunResult RunLoop::run()
{
    return runUntil(Duration::max(), StopAfter::Nothing);
}

RunResult RunLoop::runOnce(Duration limit)
{
    return runUntil(limit, StopAfter::AnyEvent);
}

RunResult RunLoop::runFor(Duration limit, bool returnAfterSourceHandled)
{
    return runUntil(limit, returnAfterSourceHandled ? StopAfter::Source : StopAfter::Nothing);
}

bool RunLoop::runDue()
{
    // Counts as a run, so nestingLevel reflects it while callbacks run. Leave's destructor
    // restores the count on return or exception.
    ++nesting_;
    struct Leave {
        int& nesting;
        ~Leave() { --nesting; }
    } leave{nesting_};
    const bool handled = dispatch(poll(Duration::zero()));
    // fireDueTimers sits on the left of `||`, so timers are fired even when dispatch already
    // handled something.
    return fireDueTimers(currentClock().now()) || handled;
}

std::vector<int> RunLoop::watchedDescriptors() const
{
    std::lock_guard lock(mutex_);
    std::vector<int> fds;
    // Gives the same descriptors poll watches, leaving out sources that are inside their own
    // callback.
    for (int fd : {wakeFd_, signalReadFd_}) {
        if (fd >= 0) fds.push_back(fd);
    }
    for (const auto& source : sources_) {
        if (source->isValid() && !source->dispatching_) fds.push_back(source->fd_);
    }
    return fds;
}

RunResult RunLoop::runUntil(Duration limit, StopAfter stopAfter)
{
    Clock& clock = currentClock();
    // A negative limit counts as zero. Example: runOnce(0) on a real clock with nothing ready
    // polls once without waiting, finds now >= deadline and returns TimedOut.
    const Duration deadline = saturatingAdd(clock.now(), std::max(limit, Duration::zero()));
    ++nesting_;
    struct Leave {
        int& nesting;
        ~Leave() { --nesting; }
    } leave{nesting_};

    for (;;) {
        // Stop is checked before and after each step, so a stop requested from a callback ends the
        // run before the next wait.
        if (stopRequested_.exchange(false, std::memory_order_acq_rel)) return RunResult::Stopped;
        // hasWork ignores timers and sources inside their own callback, so a run nested in that
        // callback can finish when nothing else is left.
        if (!hasWork()) return RunResult::Finished;
        const Step done = step(clock, deadline);
        if (stopRequested_.exchange(false, std::memory_order_acq_rel)) return RunResult::Stopped;
        if (done.nothingLeft) return RunResult::Finished;
        if (stopAfter == StopAfter::AnyEvent && (done.sourceHandled || done.timerFired)) return RunResult::Handled;
        if (stopAfter == StopAfter::Source && done.sourceHandled) return RunResult::Handled;
        if (done.timedOut) return RunResult::TimedOut;
    }
}

// One pass: wait as the clock allows, then handle what is ready and fire what is due.
RunLoop::Step RunLoop::step(Clock& clock, Duration deadline)
{
    Step result;
    Duration now = clock.now();
    std::optional<Duration> nextTimer = nextTimerFireTime();

    // Starts at no wait, which holds for a virtual clock and for a timer already due. Otherwise
    // the wait ends at the earlier of the deadline and the next timer, and nullopt blocks until an
    // event when neither exists. Example: with the deadline 5 s away and a timer 2 s away, the
    // wait is 2 s.
    std::optional<Duration> wait = Duration::zero();
    if (!clock.isVirtual() && !(nextTimer && *nextTimer <= now)) {
        const Duration until = std::min(deadline, nextTimer.value_or(Duration::max()));
        if (until != Duration::max()) wait = std::max(until - now, Duration::zero());
        else wait = std::nullopt;
    }
    result.sourceHandled = dispatch(poll(wait));
    // Timers are compared against a fresh reading, since dispatch may have taken time.
    result.timerFired = fireDueTimers(clock.now());
    if (result.sourceHandled || result.timerFired || stopRequested_.load(std::memory_order_acquire)) return result;

    now = clock.now();
    if (!clock.isVirtual()) {
        // A real clock has already waited as long as allowed, so the pass ends here and reports
        // whether the deadline was reached.
        result.timedOut = now >= deadline;
        return result;
    }

    // Virtual time: jump to the next timer within the limit instead of waiting for it.
    nextTimer = nextTimerFireTime();
    // Moves the virtual clock forward by exactly the gap to the earliest timer, then fires what
    // became due.
    if (nextTimer && *nextTimer <= deadline) {
        clock.sleepFor(*nextTimer - now);
        result.timerFired = fireDueTimers(clock.now());
        return result;
    }
    // No timer within the limit: only the outside world can bring work, so wait for it for real,
    // at most the limit.
    if (hasOutsideSources()) {
        std::optional<Duration> realWait;
        // No deadline leaves realWait empty, so the poll blocks until a descriptor or signal
        // arrives.
        if (deadline != Duration::max()) realWait = std::max(deadline - now, Duration::zero());
        result.sourceHandled = dispatch(poll(realWait));
        if (result.sourceHandled || stopRequested_.load(std::memory_order_acquire)) return result;
    } else if (deadline == Duration::max() && !nextTimer) {
        result.nothingLeft = true;
        return result;
    }
    // With a deadline, the virtual clock moves to it whether or not a real wait happened, and the
    // run times out.
    if (deadline != Duration::max()) {
        clock.sleepFor(deadline - clock.now());
        result.timedOut = true;
    }
    return result;
}

bool RunLoop::hasWork() const
{
    std::lock_guard lock(mutex_);
    // A registered signal handler keeps the loop alive even with no sources, since a signal may
    // arrive at any time.
    if (!posted_.empty() || !signalHandlers_.empty()) return true;
    const bool anyTimer = std::any_of(timers_.begin(), timers_.end(), [](const auto& t) { return t->isValid() && !t->firing_; });
    const bool anySource = std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->isValid() && !s->dispatching_; });
    return anyTimer || anySource;
}

bool RunLoop::hasOutsideSources() const
{
    std::lock_guard lock(mutex_);
    if (!signalHandlers_.empty()) return true;
    return std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->isValid() && !s->dispatching_; });
}

std::optional<Duration> RunLoop::nextTimerFireTime() const
{
    std::lock_guard lock(mutex_);
    std::optional<Duration> earliest;
    for (const auto& timer : timers_) {
        // Timers inside their own callback are skipped; fireDueTimers sets their next time before
        // the callback runs.
        if (!timer->isValid() || timer->firing_) continue;
        const Duration fire = timer->nextFireTime();
        if (!earliest || fire < *earliest) earliest = fire;
    }
    return earliest;
}

RunLoop::Ready RunLoop::poll(std::optional<Duration> timeout)
{
    std::vector<pollfd> fds;
    std::vector<Ref<RunLoopSource>> polled;
    {
        // Built under the lock. Slots 0 and 1 are always the wake and signal descriptors, so their
        // results are read by index, and sources follow in the order of `polled`. `polled` holds
        // references, so a source removed during the wait stays alive.
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) timeout = Duration::zero();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({signalReadFd_, POLLIN, 0}); // a negative descriptor is skipped by poll
        for (const auto& source : sources_) {
            if (!source->isValid() || source->dispatching_) continue;
            fds.push_back({source->fd_, POLLIN, 0});
            polled.push_back(source);
        }
    }
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
        // Whole seconds are clamped to the range of time_t, and the part below a second goes into
        // tv_nsec.
        ts.tv_sec = static_cast<time_t>(std::min<std::int64_t>(seconds.count(), std::numeric_limits<time_t>::max()));
        ts.tv_nsec = static_cast<long>((*timeout - seconds).count());
        tsp = &ts;
    }
    Ready ready;
    int count = ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (count < 0 && errno == EINTR) {
        // A caught signal has written to the pipe before interrupting us: collect it now.
        const timespec zero{};
        count = ppoll(fds.data(), fds.size(), &zero, nullptr);
    }
    if (count <= 0) return ready;
    ready.wake = (fds[0].revents & POLLIN) != 0;
    ready.signal = (fds[1].revents & POLLIN) != 0;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short events = fds[i + 2].revents;
        // POLLNVAL means the descriptor is no longer open, so the source is invalidated rather
        // than reported ready.
        if (events & POLLNVAL) {
            std::fprintf(stderr, "run loop: descriptor %d was closed while still watched; its source is removed\n", polled[i]->fd_);
            polled[i]->invalidate();
        } else if (events & (POLLIN | POLLHUP | POLLERR)) {
            ready.sources.push_back(polled[i]);
        }
    }
    return ready;
}

bool RunLoop::dispatch(const Ready& ready)
{
    // Drains the eventfd first, then runs posted work, signals and readable sources in that order.
    if (ready.wake) {
        std::uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) < 0) {
            // Already drained by a nested run.
        }
    }
    bool handled = runPostedWork();
    if (ready.signal) handled = dispatchSignals() || handled;
    bool first = true;
    for (const auto& source : ready.sources) {
        // An earlier callback in this batch may have invalidated the source, removed it or moved
        // it to another loop.
        if (!source->isValid() || source->owner_.load(std::memory_order_acquire) != this || source->dispatching_) continue;
        // An earlier callback may have run the loop and consumed this descriptor's data.
        if (!first && !isReadableNow(source->fd_)) continue;
        // The first ready source is not rechecked, because poll has only just reported it.
        first = false;
        // dispatching_ keeps a nested run from polling or dispatching this source while its own
        // callback runs.
        source->dispatching_ = true;
        source->onReadable_();
        source->dispatching_ = false;
        handled = true;
    }
    return handled;
}

bool RunLoop::runPostedWork()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Swaps the whole queue out under the lock, so work may post more work. What it posts
        // waits for the next pass.
        work.swap(posted_);
    }
    for (auto& item : work) item();
    return !work.empty();
}

bool RunLoop::dispatchSignals()
{
    // Reads at most 16 buffers of 64 bytes per call, so a flood of signals cannot hold the loop
    // here; anything left stays in the pipe for the next poll. Each byte is one delivery, so a
    // signal caught twice runs its handler twice.
    unsigned char buffer[64];
    bool handled = false;
    for (int rounds = 0; rounds < 16; ++rounds) {
        const ssize_t count = read(signalReadFd_, buffer, sizeof buffer);
        if (count <= 0) break;
        for (ssize_t i = 0; i < count; ++i) {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                auto it = signalHandlers_.find(buffer[i]);
                // The handler is copied out so it runs without the lock and may add or remove
                // handlers itself.
                if (it != signalHandlers_.end()) handler = it->second;
            }
            if (handler) {
                handler();
                handled = true;
            }
        }
    }
    return handled;
}

bool RunLoop::fireDueTimers(Duration now)
{
    // Collects the due timers under the lock, orders them by fire time and then by the order they
    // were added, and fires them without the lock.
    std::vector<Ref<RunLoopTimer>> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& timer : timers_) {
            if (timer->isValid() && !timer->firing_ && timer->nextFireTime() <= now) due.push_back(timer);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        if (a->nextFireTime() != b->nextFireTime()) return a->nextFireTime() < b->nextFireTime();
        return a->sequence_ < b->sequence_;
    });
    bool fired = false;
    for (const auto& timer : due) {
        // A nested run in an earlier callback may have fired, moved or removed it.
        if (!timer->isValid() || timer->firing_ || timer->owner_.load(std::memory_order_acquire) != this) continue;
        const Duration fireTime = timer->nextFireTime();
        if (fireTime > now) continue;
        if (timer->isRepeating()) {
            // The next slot after now: a timer that fell behind fires once, not once per slot.
            const auto slots = (now - fireTime) / timer->interval_ + 1;
            // Guards the multiplication: a product past Duration::max() pins the next time to
            // Duration::max().
            const bool overflows = slots > Duration::max() / timer->interval_;
            const Duration next = overflows ? Duration::max() : saturatingAdd(fireTime, timer->interval_ * slots);
            timer->nextFire_.store(next.count(), std::memory_order_release);
        } else {
            // A one-shot timer is marked invalid before its callback, and the check after the
            // callback removes it from the loop.
            timer->valid_.store(false, std::memory_order_release);
        }
        timer->firing_ = true;
        if (timer->callback_) timer->callback_(*timer);
        timer->firing_ = false;
        fired = true;
        // Removing it drops the loop's reference, which may destroy the timer; `due` keeps its own
        // reference until the loop over it ends.
        if (!timer->isValid()) removeTimer(timer.get());
    }
    return fired;
}

} // namespace sc::core
