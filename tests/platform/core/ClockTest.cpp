/*
 * Tests the clock layer: a VirtualClock moves only when told and never backward, the process-wide
 * current clock drives sleeps and absolute time until reset to the real clock, and seconds convert
 * to durations with rounding and saturation.
 */
#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using sc::core::Duration;
using sc::core::VirtualClock;

TEST(VirtualClockTest, MovesOnlyForwardAndOnlyWhenTold)
{
    VirtualClock clock(5s);
    EXPECT_EQ(clock.now(), 5s);
    clock.sleepFor(250ms);
    EXPECT_EQ(clock.now(), 5250ms);
    clock.advanceTo(1s); // the past: stays
    EXPECT_EQ(clock.now(), 5250ms);
    // A negative step is ignored, just like a past target.
    clock.advanceBy(-3s);
    EXPECT_EQ(clock.now(), 5250ms);
    clock.advanceTo(7s);
    EXPECT_EQ(clock.now(), 7s);
    clock.advanceBy(Duration::max()); // saturates instead of wrapping into the past
    EXPECT_EQ(clock.now(), Duration::max());
}

TEST(CurrentClockTest, SleepsAndAbsoluteTimeFollowTheCurrentClock)
{
    VirtualClock clock(100s);
    sc::core::setCurrentClock(&clock);
    EXPECT_TRUE(sc::core::currentClock().isVirtual());
    EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 100.0);
    sc::core::sleepFor(1s);
    sc::core::sleepForMicroseconds(150'000);
    // 100 s plus 1 s plus 150 000 µs gives 101.15 s.
    EXPECT_EQ(clock.now(), 101150ms);
    EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 101.15);

    sc::core::setCurrentClock(nullptr);
    EXPECT_FALSE(sc::core::currentClock().isVirtual());
    // Passing null falls back to the shared real clock.
    EXPECT_EQ(&sc::core::currentClock(), &sc::core::realClock());
}

TEST(ClockConversionTest, SecondsToNanosecondsRoundsAndSaturates)
{
    struct Case {
        double seconds;
        Duration expected;
    };
    // 0.08 has no exact binary form, so it tests rounding to 80 ms; NaN gives zero, and
    // out-of-range values clamp to the nearest end.
    const Case cases[] = {
        {0.5, 500ms},
        {0.08, 80ms},
        {15.0, 15s},
        {-0.25, -250ms},
        {std::nan(""), Duration::zero()},
        {1e300, Duration::max()},
        {-1e300, Duration::min()},
        {std::numeric_limits<double>::infinity(), Duration::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sc::core::durationFromSeconds(c.seconds), c.expected) << c.seconds;
    }
    EXPECT_DOUBLE_EQ(sc::core::secondsFromDuration(80ms), 0.08);
}
