#pragma once

#include "platform/core/CoreFoundation.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sc::core {

using Duration = std::chrono::nanoseconds;

// Source of time for every sleep and timer of the system. now() is the time since the clock's
// epoch; the run loop's timers and CFAbsoluteTimeGetCurrent read the same clock, so fire dates
// computed from "now" agree with when timers fire.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Duration now() const = 0;
    virtual void sleepFor(Duration duration) = 0;
    // A virtual clock only moves when told to; the run loop then jumps to the next due timer
    // instead of waiting for it.
    virtual bool isVirtual() const { return false; }
};

// The monotonic clock of the machine; its epoch is the steady clock's (boot time on Linux), so
// every process of the machine agrees on it.
class RealClock final : public Clock {
public:
    Duration now() const override;
    void sleepFor(Duration duration) override;
};

// Time that passes only when advanced: sleeping returns at once, having moved the time on.
// Safe to read and advance from any thread; it never goes backwards.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Duration start = Duration::zero()) : now_(start.count()) {}

    Duration now() const override { return Duration(now_.load(std::memory_order_acquire)); }
    void sleepFor(Duration duration) override { advanceBy(duration); }
    bool isVirtual() const override { return true; }

    // Moves to `time`; a time in the past leaves the clock where it is.
    void advanceTo(Duration time);
    // Negative durations are ignored.
    void advanceBy(Duration duration);
    // Sets the time, backwards too: only for setting up a test before anything reads the clock.
    void setNow(Duration time) { now_.store(time.count(), std::memory_order_release); }

private:
    std::atomic<std::int64_t> now_;
};

RealClock& realClock();

// The process-wide clock the run loops, sleeps and CFAbsoluteTimeGetCurrent use. Null restores
// the real clock. The caller keeps the clock alive while it is current.
Clock& currentClock();
void setCurrentClock(Clock* clock);

// Every sleep of the system goes through these, so a virtual clock makes them instant.
void sleepFor(Duration duration);
void sleepForMicroseconds(std::int64_t microseconds);

// Conversions between CFAbsoluteTime seconds and the clock's durations (nearest nanosecond;
// out-of-range values saturate).
Duration durationFromSeconds(double seconds);
double secondsFromDuration(Duration duration);

} // namespace sc::core

// Seconds on the current clock, as the fire dates of run-loop timers are given.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
