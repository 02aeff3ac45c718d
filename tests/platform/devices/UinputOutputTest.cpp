/*
 * Drives UinputOutput into a pipe in place of the uinput device and decodes the input_event
 * records it writes, so each test compares the exact sequence of type, code and value triples.
 * Small builders make the mouse, key, modifier-flag and system-defined HidEvents. The table-driven
 * cases feed them report by report, calling endReport after each. Further tests cover what the
 * output releases when destroyed, one sync per frame through IOHIDSystem, the declared key set and
 * the error text from open.
 */
#include "common/VirtualKeyTable.h"
#include "platform/devices/UinputOutput.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ostream>

using sc::devices::UinputOutput;

namespace {

// One event as the device would receive it, without its time.
struct Written {
    int type, code, value;
    // Defaulted equality and the stream operator below let EXPECT_EQ compare whole event lists and
    // print them on failure.
    bool operator==(const Written&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Written& w)
{
    return out << "{" << w.type << ", " << w.code << ", " << w.value << "}";
}
using WrittenEvents = std::vector<Written>;

constexpr Written kSyn{EV_SYN, SYN_REPORT, 0};
Written keyEvent(int code, int value) { return {EV_KEY, code, value}; }
Written rel(int code, int value) { return {EV_REL, code, value}; }

HidEvent button(HidEvent::Kind kind, int number) { return {kind, number}; }
HidEvent motion(int dx, int dy)
{
    HidEvent event{HidEvent::Kind::Motion};
    event.dx = dx;
    event.dy = dy;
    return event;
}
HidEvent wheel(int steps)
{
    HidEvent event{HidEvent::Kind::Wheel};
    event.wheel = steps;
    return event;
}
HidEvent key(HidEvent::Kind kind, int keyCode, bool repeat = false)
{
    HidEvent event{kind};
    event.keyCode = keyCode;
    event.repeat = repeat;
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

// The output writes into a pipe; what it wrote is decoded from the other end.
struct PipeFixture : ::testing::Test {
    void SetUp() override
    {
        // pipe2 makes both ends non-blocking; on the read end this lets written() stop at an empty
        // pipe instead of waiting for more.
        ASSERT_EQ(pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
        output = std::make_unique<UinputOutput>(fds[1]);
    }
    void TearDown() override
    {
        // The output is reset before the read end is closed because destroying it writes release
        // events, and a write to a pipe with no reader fails (raising SIGPIPE by default).
        output.reset();
        ::close(fds[0]);
    }
    WrittenEvents written()
    {
        WrittenEvents events;
        input_event event{};
        // Reads whole input_event records until a short or failed read; the time fields are
        // dropped, since only type, code and value are compared.
        while (::read(fds[0], &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
            events.push_back({event.type, event.code, event.value});
        }
        return events;
    }

    std::array<int, 2> fds{-1, -1};
    std::unique_ptr<UinputOutput> output;
};

// Each case is a list of reports (each its events, then the end of the report).
struct OutputCase {
    const char* name;
    std::vector<std::vector<HidEvent>> reports;
    WrittenEvents expected;
};

class UinputOutputCases : public PipeFixture, public ::testing::WithParamInterface<OutputCase> {};

// The expected streams have no EV_SYN for a report that wrote nothing, as in
// ButtonBeyondFiveDropped and the empty second report of KeyTheTableLacksWritesNothing.
TEST_P(UinputOutputCases, WritesTheEventsOfEachReportThenOneSyn)
{
    for (const auto& report : GetParam().reports) {
        for (const auto& event : report) output->emit(event);
        // endReport closes every inner list, including an empty one.
        output->endReport();
    }
    EXPECT_EQ(written(), GetParam().expected);
}

// Buttons 1 to 5 become BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE and BTN_EXTRA, and button 6
// writes nothing. A wheel value of 10 tenths is one notch: REL_WHEEL 1 plus 120 on the hi-res
// axis. A value of 5 writes 60 hi-res every time and a whole notch every second report. Turning
// back drops the leftover part of a notch: +5, −5, −5, +5 yields one notch, on the third report,
// where a plain running sum would yield none. Caps lock gets a press and release both when its
// flag is set and when it is cleared.
const OutputCase kCases[] = {
    {"ButtonsInOneReport",
     {{button(HidEvent::Kind::ButtonDown, 1), button(HidEvent::Kind::ButtonDown, 5), motion(3, -2)},
      {button(HidEvent::Kind::ButtonUp, 1)}},
     {keyEvent(BTN_LEFT, 1), keyEvent(BTN_EXTRA, 1), rel(REL_X, 3), rel(REL_Y, -2), kSyn, keyEvent(BTN_LEFT, 0),
      kSyn}},
    {"EveryButton",
     {{button(HidEvent::Kind::ButtonDown, 2), button(HidEvent::Kind::ButtonDown, 3),
       button(HidEvent::Kind::ButtonDown, 4)}},
     {keyEvent(BTN_RIGHT, 1), keyEvent(BTN_MIDDLE, 1), keyEvent(BTN_SIDE, 1), kSyn}},
    {"ButtonBeyondFiveDropped", {{button(HidEvent::Kind::ButtonDown, 6)}}, {}},
    {"MotionOnOneAxis", {{motion(0, 7)}}, {rel(REL_Y, 7), kSyn}},
    // The wheel's value counts tenths of a notch: the driver's value for one notch of the mouse at
    // the wheel speed of 10 (the default), 5 and 20.
    {"WheelAtSpeedTenOneNotchANotch",
     {{wheel(10)}, {wheel(-10)}},
     {rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 120), kSyn, rel(REL_WHEEL, -1), rel(REL_WHEEL_HI_RES, -120), kSyn}},
    {"WheelAtSpeedFiveAWholeNotchEverySecondValue",
     {{wheel(5)}, {wheel(5)}, {wheel(5)}},
     {rel(REL_WHEEL_HI_RES, 60), kSyn, rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 60), kSyn, rel(REL_WHEEL_HI_RES, 60),
      kSyn}},
    {"WheelAtSpeedTwentyTwoNotchesANotch", {{wheel(20)}}, {rel(REL_WHEEL, 2), rel(REL_WHEEL_HI_RES, 240), kSyn}},
    {"WheelTurnedBackDropsThePartOfANotch",
     {{wheel(5)}, {wheel(-5)}, {wheel(-5)}, {wheel(5)}},
     {rel(REL_WHEEL_HI_RES, 60), kSyn, rel(REL_WHEEL_HI_RES, -60), kSyn, rel(REL_WHEEL, -1),
      rel(REL_WHEEL_HI_RES, -60), kSyn, rel(REL_WHEEL_HI_RES, 60), kSyn}},
    {"KeysThroughTheTable",
     {{key(HidEvent::Kind::KeyDown, 0x24)}, {key(HidEvent::Kind::KeyDown, 0x24, true)},
      {key(HidEvent::Kind::KeyUp, 0x24)}},
     {keyEvent(KEY_ENTER, 1), kSyn, keyEvent(KEY_ENTER, 2), kSyn, keyEvent(KEY_ENTER, 0), kSyn}},
    {"KeyTheTableLacksWritesNothing", {{key(HidEvent::Kind::KeyDown, 0x3F)}, {}}, {}},
    {"ModifiersHeldWhileTheirFlagIsSet",
     {{flags(0x20000 | 0x100000)}, {flags(0x20000)}, {flags(0)}},
     {keyEvent(KEY_LEFTSHIFT, 1), keyEvent(KEY_LEFTMETA, 1), kSyn, keyEvent(KEY_LEFTMETA, 0), kSyn,
      keyEvent(KEY_LEFTSHIFT, 0), kSyn}},
    {"CapsLockFlagIsATap",
     {{flags(0x10000)}, {flags(0)}},
     {keyEvent(KEY_CAPSLOCK, 1), kSyn, keyEvent(KEY_CAPSLOCK, 0), kSyn, keyEvent(KEY_CAPSLOCK, 1), kSyn,
      keyEvent(KEY_CAPSLOCK, 0), kSyn}},
    {"MediaKeysAreTaps",
     {{system(8, 7 << 16 | 0x0A00)}, {system(8, 7 << 16 | 0x0B00)}, {system(8, 0 << 16 | 0x0A00)}, {system(10, 0)}},
     {keyEvent(KEY_MUTE, 1), kSyn, keyEvent(KEY_MUTE, 0), kSyn, keyEvent(KEY_VOLUMEUP, 1), kSyn,
      keyEvent(KEY_VOLUMEUP, 0), kSyn, keyEvent(KEY_EJECTCD, 1), kSyn, keyEvent(KEY_EJECTCD, 0), kSyn}},
};

// Each case name becomes a test name, so the names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Events, UinputOutputCases, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PipeFixture, ReleasesWhatItHoldsWhenItGoes)
{
    output->emit(button(HidEvent::Kind::ButtonDown, 2));
    output->emit(key(HidEvent::Kind::KeyDown, 0x00)); // A
    output->emit(flags(0x40000));
    output->endReport();
    output->emit(key(HidEvent::Kind::KeyDown, 0x0B)); // B, never ended by a report
    // Destruction first ends the open report holding B with an EV_SYN, then releases the modifier,
    // the keys in the order they were pressed and the button, and closes with one more EV_SYN.
    output.reset();
    const WrittenEvents expected{keyEvent(BTN_RIGHT, 1), keyEvent(KEY_A, 1), keyEvent(KEY_LEFTCTRL, 1), kSyn,
                                 keyEvent(KEY_B, 1),     kSyn, keyEvent(KEY_LEFTCTRL, 0), keyEvent(KEY_A, 0),
                                 keyEvent(KEY_B, 0),     keyEvent(BTN_RIGHT, 0), kSyn};
    EXPECT_EQ(written(), expected);
}

TEST_F(PipeFixture, OneSynPerPublishedReportAndPostedEvent)
{
    auto hidSystem = sc::core::make<IOHIDSystem>();
    hidSystem->setOutput(output.get());
    // Buttons 1 and 2, wheel up one notch (ten tenths), X 5 and Y -1.
    const std::uint8_t report[8] = {0x03, 0, 0, 0x0A, 0x05, 0x00, 0xFF, 0xFF};
    hidSystem->dispatchReport(nullptr, report);
    hidSystem->dispatchReport(nullptr, report); // nothing new: the same buttons, the same motion
    const std::uint8_t still[8] = {0x03, 0, 0, 0, 0, 0, 0, 0};
    hidSystem->dispatchReport(nullptr, still); // no change at all: no frame
    hidSystem->postEvent(key(HidEvent::Kind::KeyDown, 0x31)); // space
    // Forgetting the sender releases its held buttons in a frame of their own; the posted space
    // key gets no release in the expected stream.
    hidSystem->forgetSender(nullptr);
    hidSystem->setOutput(nullptr);

    const WrittenEvents motionAndWheel{rel(REL_X, 5), rel(REL_Y, -1), rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 120),
                                       kSyn};
    // The buttons go down once; the second, identical report repeats only the motion and the
    // wheel, which are relative and so are written again each time.
    WrittenEvents expected{keyEvent(BTN_LEFT, 1), keyEvent(BTN_RIGHT, 1)};
    expected.insert(expected.end(), motionAndWheel.begin(), motionAndWheel.end());
    expected.insert(expected.end(), motionAndWheel.begin(), motionAndWheel.end());
    expected.insert(expected.end(), {keyEvent(KEY_SPACE, 1), kSyn, keyEvent(BTN_LEFT, 0), keyEvent(BTN_RIGHT, 0), kSyn});
    EXPECT_EQ(written(), expected);
}

TEST(UinputOutputDeclaration, DeclaresTheButtonsEveryTableKeyAndTheMediaKeys)
{
    const auto keys = UinputOutput::declaredKeys();
    // binary_search relies on declaredKeys returning its codes sorted in ascending order.
    auto declared = [&](int code) { return std::binary_search(keys.begin(), keys.end(), code); };
    for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE,
                     KEY_EJECTCD, KEY_CAPSLOCK, KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTMETA}) {
        EXPECT_TRUE(declared(code)) << code;
    }
    // Every virtual key from 0 to 0xFF that the table maps to an evdev code must be declared as
    // well.
    for (int virtualKey = 0; virtualKey <= 0xFF; ++virtualKey) {
        if (auto evdev = sc::evdevFromVirtualKey(virtualKey)) {
            EXPECT_TRUE(declared(*evdev)) << virtualKey;
        }
    }
}

TEST(UinputOutputOpen, SaysWhyWhenTheDeviceCannotBeOpened)
{
    std::string error;
    // open signals failure by returning null and puts the path it tried into the error text.
    EXPECT_EQ(UinputOutput::open("/nonexistent/uinput", error), nullptr);
    EXPECT_NE(error.find("/nonexistent/uinput"), std::string::npos) << error;
}

} // namespace
