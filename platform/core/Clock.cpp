/*
 * Supplies the machine's steady clock and a virtual clock that moves only when advanced, behind
 * one process-wide switch that sleeps and CFAbsoluteTimeGetCurrent read through currentClock(). It
 * also converts between double seconds and nanosecond counts.
 */
#include "platform/core/Clock.h"

#include <cmath>
#include <limits>
#include <thread>

namespace sc::core {
namespace {

// Null means no clock was set, so currentClock() falls back to realClock().
std::atomic<Clock*> gCurrentClock{nullptr};

} // namespace

Duration RealClock::now() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void RealClock::sleepFor(Duration duration)
{
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

void VirtualClock::advanceTo(Duration time)
{
    std::int64_t current = now_.load(std::memory_order_acquire);
    // A failed weak exchange reloads `current`, so the loop ends once the clock reaches or passes
    // `time`, even when another thread moved it further first.
    while (current < time.count()
           && !now_.compare_exchange_weak(current, time.count(), std::memory_order_acq_rel)) {
    }
}

void VirtualClock::advanceBy(Duration duration)
{
    if (duration <= Duration::zero()) return;
    std::int64_t current = now_.load(std::memory_order_acquire);
    std::int64_t target = 0;
    do {
        // Saturates instead of wrapping: with current = max - 5 and a duration of 10, the target
        // becomes max.
        const bool overflows = current > std::numeric_limits<std::int64_t>::max() - duration.count();
        target = overflows ? std::numeric_limits<std::int64_t>::max() : current + duration.count();
    } while (!now_.compare_exchange_weak(current, target, std::memory_order_acq_rel));
}

RealClock& realClock()
{
    static RealClock clock;
    return clock;
}

Clock& currentClock()
{
    Clock* clock = gCurrentClock.load(std::memory_order_acquire);
    return clock ? *clock : realClock();
}

void setCurrentClock(Clock* clock)
{
    gCurrentClock.store(clock, std::memory_order_release);
}

void sleepFor(Duration duration)
{
    currentClock().sleepFor(duration);
}

void sleepForMicroseconds(std::int64_t microseconds)
{
    sleepFor(std::chrono::microseconds(microseconds));
}

Duration durationFromSeconds(double seconds)
{
    // NaN has no ordering against the limits below, so it is mapped to zero first.
    if (std::isnan(seconds)) return Duration::zero();
    const double nanos = seconds * 1e9;
    // 2^63: every double below it fits a 64-bit count.
    constexpr double kLimit = 9223372036854775808.0;
    // For example, 1e10 seconds gives 1e19 nanoseconds, which is past 2^63 and saturates to
    // Duration::max().
    if (nanos >= kLimit) return Duration::max();
    if (nanos <= -kLimit) return Duration::min();
    // llround rounds halves away from zero, so 1.5e-9 seconds becomes 2 ns.
    return Duration(std::llround(nanos));
}

double secondsFromDuration(Duration duration)
{
    return static_cast<double>(duration.count()) / 1e9;
}

} // namespace sc::core

// The seconds count from the current clock's epoch, for both the real and the virtual clock.
CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    return sc::core::secondsFromDuration(sc::core::currentClock().now());
}
