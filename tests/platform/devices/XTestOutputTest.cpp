#include "XRecordObserver.h"
#include "XvfbServer.h"
#include "platform/devices/XTestOutput.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>

using sc::devices::XTestOutput;
using Event = XRecordObserver::Event;
using Events = std::vector<Event>;

namespace {

constexpr std::uint8_t kPress = XCB_KEY_PRESS, kRelease = XCB_KEY_RELEASE;
constexpr std::uint8_t kButtonPress = XCB_BUTTON_PRESS, kButtonRelease = XCB_BUTTON_RELEASE;
// X keycodes (evdev + 8).
constexpr std::uint8_t kShiftL = 50, kControlL = 37, kAltL = 64, kSuperL = 133, kCapsLock = 66, kC = 54, kA = 38,
                       kF19 = 197;

HidEvent key(HidEvent::Kind kind, int keyCode)
{
    HidEvent event{kind};
    event.keyCode = keyCode;
    return event;
}
HidEvent flags(std::uint32_t value)
{
    HidEvent event{HidEvent::Kind::FlagsChanged};
    event.flags = value;
    return event;
}
HidEvent system(int subType, std::uint32_t data)
{
    HidEvent event{HidEvent::Kind::SystemDefined};
    event.subType = subType;
    event.data = data;
    return event;
}
HidEvent button(HidEvent::Kind kind, int number) { return {kind, number}; }

struct XTestFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
        std::string error;
        output = XTestOutput::open(xvfb.display().c_str(), error);
        ASSERT_TRUE(output) << error;
        observer = std::make_unique<XRecordObserver>(xvfb.display().c_str());
        ASSERT_TRUE(observer->recording());
    }
    // Emits the events, then F19 pressed and released as an end mark, and gives what the server
    // received before the mark: anything extra or missing shows.
    Events received(const std::vector<HidEvent>& events, std::size_t expected)
    {
        for (const auto& e : events) output->emit(e);
        output->emit(key(HidEvent::Kind::KeyDown, 0x50));
        output->emit(key(HidEvent::Kind::KeyUp, 0x50));
        output->endReport();
        auto got = observer->take(expected + 2);
        const Events mark{{kPress, kF19}, {kRelease, kF19}};
        if (got.size() >= 2 && Events(got.end() - 2, got.end()) == mark) got.resize(got.size() - 2);
        else ADD_FAILURE() << "the end mark did not arrive last";
        return got;
    }

    XvfbServer xvfb{1280, 1024};
    std::unique_ptr<XTestOutput> output;
    std::unique_ptr<XRecordObserver> observer;
};

} // namespace

TEST_F(XTestFixture, ModifiersAreHeldExactlyWhileTheirFlagsAreSet)
{
    using K = HidEvent::Kind;
    EXPECT_EQ(received({flags(0x20000), key(K::KeyDown, 8), key(K::KeyUp, 8), flags(0)}, 4),
              (Events{{kPress, kShiftL}, {kPress, kC}, {kRelease, kC}, {kRelease, kShiftL}}));
    // Control, then Command added, then both gone at once; a repeated flag changes nothing.
    EXPECT_EQ(received({flags(0x40000), flags(0x140000), flags(0x140000), flags(0)}, 4),
              (Events{{kPress, kControlL}, {kPress, kSuperL}, {kRelease, kControlL}, {kRelease, kSuperL}}));
    EXPECT_EQ(received({flags(0x80000), flags(0)}, 2), (Events{{kPress, kAltL}, {kRelease, kAltL}}));
}

TEST_F(XTestFixture, CapsLockFlagChangeIsATap)
{
    EXPECT_EQ(received({flags(0x10000)}, 2), (Events{{kPress, kCapsLock}, {kRelease, kCapsLock}}));
    // From Caps Lock on: Shift added, then Caps Lock off, then Shift off.
    EXPECT_EQ(received({flags(0x30000), flags(0x20000), flags(0)}, 4),
              (Events{{kPress, kShiftL}, {kPress, kCapsLock}, {kRelease, kCapsLock}, {kRelease, kShiftL}}));
}

TEST_F(XTestFixture, VolumeAndEjectBecomeMediaKeyPressAndRelease)
{
    EXPECT_EQ(received({system(8, 0x00000A00), system(8, 0x00010A00), system(8, 0x00070A00), system(10, 0)}, 8),
              (Events{{kPress, 123}, {kRelease, 123}, {kPress, 122}, {kRelease, 122}, {kPress, 121}, {kRelease, 121},
                      {kPress, 169}, {kRelease, 169}}));
    EXPECT_EQ(received({system(8, 0x00000B00), system(8, 0x00100A00), system(14, 0)}, 0), Events{});
}

TEST_F(XTestFixture, KeysWithoutAnEvdevCodeAreDropped)
{
    using K = HidEvent::Kind;
    EXPECT_EQ(received({key(K::KeyDown, 0x3F), key(K::KeyUp, 0x3F), key(K::KeyDown, 0xFF)}, 0), Events{});
}

TEST_F(XTestFixture, MouseButtonsMotionAndWheel)
{
    using K = HidEvent::Kind;
    EXPECT_EQ(received({button(K::ButtonDown, 1), button(K::ButtonDown, 2), button(K::ButtonDown, 3),
                        button(K::ButtonDown, 4), button(K::ButtonDown, 5), button(K::ButtonUp, 1),
                        button(K::ButtonUp, 2), button(K::ButtonUp, 3), button(K::ButtonUp, 4), button(K::ButtonUp, 5)},
                       10),
              (Events{{kButtonPress, 1}, {kButtonPress, 3}, {kButtonPress, 2}, {kButtonPress, 8}, {kButtonPress, 9},
                      {kButtonRelease, 1}, {kButtonRelease, 3}, {kButtonRelease, 2}, {kButtonRelease, 8},
                      {kButtonRelease, 9}}));

    // The wheel's value counts tenths of a notch; one click per whole notch. The driver's values
    // for one notch of the mouse at the wheel speed of 10 (the default), 5 and 20, then a turn
    // back at 5, which drops the half notch kept.
    const auto wheel = [](int tenths) {
        HidEvent event{K::Wheel};
        event.wheel = tenths;
        return event;
    };
    const Events up{{kButtonPress, 4}, {kButtonRelease, 4}}, down{{kButtonPress, 5}, {kButtonRelease, 5}};
    EXPECT_EQ(received({wheel(10), wheel(-10)}, 4), (Events{up[0], up[1], down[0], down[1]}));
    EXPECT_EQ(received({wheel(5)}, 0), Events{});
    EXPECT_EQ(received({wheel(5)}, 2), up);
    EXPECT_EQ(received({wheel(20)}, 4), (Events{up[0], up[1], up[0], up[1]}));
    EXPECT_EQ(received({wheel(5), wheel(-5)}, 0), Events{});
    EXPECT_EQ(received({wheel(-5)}, 2), down);

    std::int16_t x = 0, y = 0;
    ASSERT_TRUE(observer->pointer(x, y));
    HidEvent motion{K::Motion};
    motion.dx = 10;
    motion.dy = -5;
    const auto moved = received({motion}, 1);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].type, XCB_MOTION_NOTIFY);
    EXPECT_EQ(moved[0].rootX, x + 10);
    EXPECT_EQ(moved[0].rootY, y - 5);
}

TEST_F(XTestFixture, WhatIsHeldIsReleasedWhenTheOutputGoes)
{
    using K = HidEvent::Kind;
    EXPECT_EQ(received({flags(0x20000), key(K::KeyDown, 0x00), button(K::ButtonDown, 1)}, 3),
              (Events{{kPress, kShiftL}, {kPress, kA}, {kButtonPress, 1}}));
    output.reset();
    auto released = observer->take(3);
    std::sort(released.begin(), released.end(),
              [](const Event& a, const Event& b) { return a.type != b.type ? a.type < b.type : a.detail < b.detail; });
    EXPECT_EQ(released, (Events{{kRelease, kA}, {kRelease, kShiftL}, {kButtonRelease, 1}}));
}

TEST(XTestOutput, NoDisplayIsAClearError)
{
    std::string error;
    EXPECT_FALSE(XTestOutput::open(":9999", error));
    EXPECT_NE(error.find("cannot open the X display :9999"), std::string::npos) << error;
}
