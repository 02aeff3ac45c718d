/*
 * Checks the driver's pointer and wheel scaling against tables of worked values and against edge
 * cases. Pointer deltas go through filterMouseAxis with an explicit sensitivity, where 0xA0000
 * leaves a value unchanged, and filterMouse uses the stored X and Y sensitivities. Wheel deltas go
 * through filterScrollWheel, whose speed and mapping types the wheel tests first set as properties
 * through setWheel.
 */
#include "DriverTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

using sc::core::make;
using sc::core::Ref;
using sc::test::Driver;
using sc::test::mappingArray;

namespace {

class Scaling : public ::testing::Test {
protected:
    // Sets speed and mappings in one setProperties call; with the default types 10 and 11 on the
    // last two inputs the rows keep the delta's sign, and swapping them reverses it.
    void setWheel(SInt32 speed, std::initializer_list<std::uint8_t> types = {0, 1, 0, 0, 0, 10, 11})
    {
        auto properties = make<OSDictionary>();
        properties->set("ScrollWheelSpeed", OSNumber::int32(speed));
        properties->set("ButtonMappings", mappingArray(types));
        driver->setProperties(properties.get());
    }

    // Each test gets its own fixture and driver, so settings and the sensitivities filterMouse
    // fills in never carry over from test to test.
    Ref<Driver> driver = make<Driver>();
};

TEST_F(Scaling, MotionByTheWorkedValues)
{
    const SInt16 values[] = {1, 2, 3, 5, 7, 10, 15, 100, -3};
    struct Row {
        SInt32 sensitivity;
        SInt16 results[9];
    };
    // Each value is scaled by sensitivity over 0xA0000 and rounded: 0x50000 is half of neutral, so
    // 7 gives 3.5 and the row expects 4; 0xF0000 is one and a half, so 15 gives 22.5 and the row
    // expects 23.
    const Row rows[] = {
        {0x10000, {1, 1, 1, 1, 1, 1, 1, 10, -1}},
        {0x50000, {1, 1, 2, 3, 4, 5, 8, 50, -2}},
        {0x78000, {1, 2, 2, 4, 5, 8, 11, 75, -2}},
        {0xA0000, {1, 2, 3, 5, 7, 10, 15, 100, -3}},
        {0xF0000, {2, 3, 5, 8, 11, 15, 23, 150, -5}},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < std::size(values); ++i) {
            EXPECT_EQ(driver->filterMouseAxis(values[i], row.sensitivity), row.results[i])
                << "sensitivity 0x" << std::hex << row.sensitivity << std::dec << ", value " << values[i];
            // Scaled by magnitude: the same result with the opposite sign.
            EXPECT_EQ(driver->filterMouseAxis(static_cast<SInt16>(-values[i]), row.sensitivity), -row.results[i]);
        }
    }
}

TEST_F(Scaling, MotionEdges)
{
    // Zero, negative and extreme sensitivities alike must keep zero at zero and must never turn a
    // one-count move into no move.
    for (SInt32 sensitivity : {0, 1, 0x10000, 0xA0000, 0xF0000, -0x50000, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(driver->filterMouseAxis(0, sensitivity), 0) << sensitivity;
        EXPECT_NE(driver->filterMouseAxis(1, sensitivity), 0) << sensitivity;
        EXPECT_NE(driver->filterMouseAxis(-1, sensitivity), 0) << sensitivity;
    }
    // Neutral returns the value exactly, even where rounding could not.
    EXPECT_EQ(driver->filterMouseAxis(INT16_MIN, 0xA0000), INT16_MIN);
    EXPECT_EQ(driver->filterMouseAxis(12345, 0xA0000), 12345);
    // A tiny sensitivity never stops motion.
    EXPECT_EQ(driver->filterMouseAxis(1, 1), 1);
    EXPECT_EQ(driver->filterMouseAxis(-1, 1), -1);
    // Beyond a 16-bit delta the result saturates instead of wrapping.
    EXPECT_EQ(driver->filterMouseAxis(30000, 0xF0000), 32767);
    // The negative side stops at -32767 rather than -32768, so the limit is the same on both
    // sides.
    EXPECT_EQ(driver->filterMouseAxis(INT16_MIN, 0xF0000), -32767);
    EXPECT_EQ(driver->filterMouseAxis(INT16_MAX, INT32_MAX), 32767);
    EXPECT_EQ(driver->filterMouseAxis(INT16_MIN, INT32_MAX), -32767);
    // Just below the limit the result is exact; 21845 x 1.5 = 32767.5 rounds to 32768 and saturates.
    EXPECT_EQ(driver->filterMouseAxis(21844, 0xF0000), 32766);
    EXPECT_EQ(driver->filterMouseAxis(21845, 0xF0000), 32767);
}

TEST_F(Scaling, UnsetSensitivitiesBecomeNeutralAndStay)
{
    SInt16 dx = 7;
    SInt16 dy = -7;
    // Both sensitivities start at 0; the first filterMouse stores 0xA0000 in each, so these deltas
    // pass through unchanged.
    driver->filterMouse(&dx, &dy);
    EXPECT_EQ(dx, 7);
    EXPECT_EQ(dy, -7);
    EXPECT_EQ(driver->fields().sensitivityX, 0xA0000);
    EXPECT_EQ(driver->fields().sensitivityY, 0xA0000);

    auto properties = make<OSDictionary>();
    properties->set("MasterSensitivityOn", OSNumber::int32(1));
    properties->set("MasterSensitivityX", OSNumber::int32(0x50000));
    properties->set("MasterSensitivityY", OSNumber::int32(0xF0000));
    driver->setProperties(properties.get());
    dx = 7;
    dy = -7;
    driver->filterMouse(&dx, &dy);
    // X at 0x50000 halves 7 to 3.5, rounded to 4; Y at 0xF0000 takes -7 to -10.5, rounded to -11.
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, -11);
}

TEST_F(Scaling, WheelByTheWorkedValues)
{
    const SInt8 deltas[] = {1, 2, -1, -2};
    struct Row {
        SInt32 speed;
        SInt8 results[4];
    };
    // Speed is read against 0x10000 per notch: 0x8000 halves, so 2 gives 1 while 1 gives 0, and
    // 0x30000 triples every delta.
    const Row rows[] = {
        {0, {0, 0, 0, 0}},
        {0x8000, {0, 1, 0, -1}},
        {0x10000, {1, 2, -1, -2}},
        {0x30000, {3, 6, -3, -6}},
        {0xA0000, {10, 20, -10, -20}},
    };
    for (const auto& row : rows) {
        setWheel(row.speed);
        for (std::size_t i = 0; i < std::size(deltas); ++i) {
            EXPECT_EQ(driver->filterScrollWheel(deltas[i]), row.results[i])
                << "speed 0x" << std::hex << row.speed << std::dec << ", delta " << int{deltas[i]};
        }
    }
}

TEST_F(Scaling, WheelEdges)
{
    setWheel(0x30000, {0, 1, 0, 0, 0, 11, 10}); // directions swapped
    EXPECT_EQ(driver->filterScrollWheel(1), -3);
    EXPECT_EQ(driver->filterScrollWheel(-1), 3);
    setWheel(0x30000, {0, 1, 0, 0, 0, 11, 11}); // both down: only wheel up reverses
    EXPECT_EQ(driver->filterScrollWheel(1), -3);
    EXPECT_EQ(driver->filterScrollWheel(-1), -3);

    setWheel(0xA0000);
    EXPECT_EQ(driver->filterScrollWheel(0), 0);
    // Thirteen notches at ten times give 130, which is held at 127; -128 gives -127, so the limit
    // is symmetric.
    EXPECT_EQ(driver->filterScrollWheel(13), 127);
    EXPECT_EQ(driver->filterScrollWheel(-13), -127);
    EXPECT_EQ(driver->filterScrollWheel(-128), -127);
    // A speed whose product leaves 32 bits is limited, not wrapped.
    setWheel(INT32_MAX);
    EXPECT_EQ(driver->filterScrollWheel(2), 127);
    EXPECT_EQ(driver->filterScrollWheel(-128), -127);
    // A negative speed reverses the direction (rounded down, so a fraction becomes a step).
    setWheel(-0x8000);
    EXPECT_EQ(driver->filterScrollWheel(1), -1);
    EXPECT_EQ(driver->filterScrollWheel(-2), 1);
}

} // namespace
