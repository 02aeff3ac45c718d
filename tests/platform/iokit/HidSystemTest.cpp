/*
 * Checks that IOHIDSystem turns raw mouse reports and posted events into log lines. The fixture
 * points the system's output at a LogOutput, sends each report as though from one IOService and
 * takes the lines that report produced. Only changes are logged. Button state is kept per sender,
 * and held keys, buttons and flags per poster, so forgetting either releases exactly what it still
 * holds.
 */
#include "platform/devices/LogOutput.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gtest/gtest.h>

using sc::core::make;

namespace {

struct HidSystemFixture : ::testing::Test {
    HidSystemFixture() { hid->setOutput(&output); }
    ~HidSystemFixture() override { hid->setOutput(nullptr); }

    // Sends one report from sender, or from the fixture's mouse when none is given, and returns
    // just that report's lines, because takeLines empties the log.
    std::vector<std::string> dispatch(std::vector<std::uint8_t> report, IOService* sender = nullptr)
    {
        hid->dispatchReport(sender ? sender : mouse.get(), report);
        return output.takeLines();
    }

    sc::devices::LogOutput output;
    sc::core::Ref<IOHIDSystem> hid = make<IOHIDSystem>();
    sc::core::Ref<IOService> mouse = make<IOService>();
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(HidSystemFixture, ReportsBecomeButtonMotionAndWheelEvents)
{
    // Byte 0 is a button bit mask, so 0x05 sets bits 0 and 2 (buttons 1 and 3). Bytes 4–5 and 6–7
    // are little-endian signed motion: 0x00,0x80 is -32768 and 0xFF,0x7F is 32767. Wheel byte 3 of
    // 2 is logged as hires 24.
    EXPECT_EQ(dispatch({0x05, 9, 9, 2, 0x00, 0x80, 0xFF, 0x7F}),
              (Lines{"button 1 down", "button 3 down", "motion -32768 32767", "wheel 0 hires 24"}));
    // 0x14 sets bits 2 and 4. Bit 0 cleared gives button 1 up and the new bit 4 gives button 5
    // down, while button 3, still held, gives no line.
    EXPECT_EQ(dispatch({0x14, 0, 0, 0, 0, 0, 0, 0}), (Lines{"button 1 up", "button 5 down"}));
    EXPECT_EQ(dispatch({0x14, 0, 0, 0, 0, 0, 0, 0}), Lines{}); // nothing changed, nothing moved
    EXPECT_EQ(dispatch({0x00}), (Lines{"button 3 up", "button 5 up"}));  // a short report: buttons only
    EXPECT_EQ(dispatch({}), Lines{});
}

TEST_F(HidSystemFixture, ButtonModeOneMakesTheRightButtonPrimary)
{
    hid->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(1).get());
    EXPECT_EQ(dispatch({0x02, 0, 0, 0, 0, 0, 0, 0}), Lines{"button 1 down"});
    hid->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(2).get());
    EXPECT_EQ(dispatch({0x03, 0, 0, 0, 0, 0, 0, 0}), Lines{"button 1 down"});
}

TEST_F(HidSystemFixture, EachSenderHasItsOwnButtonsAndLeavesNoneHeld)
{
    auto second = make<IOService>();
    EXPECT_EQ(dispatch({0x01}), Lines{"button 1 down"});
    // The second sender's bit 0 logs a new press although the mouse already holds button 1,
    // because each sender keeps its own previous mask.
    EXPECT_EQ(dispatch({0x01}, second.get()), Lines{"button 1 down"});
    hid->forgetSender(mouse.get());
    EXPECT_EQ(output.takeLines(), Lines{"button 1 up"});
    hid->forgetSender(mouse.get());
    EXPECT_EQ(output.takeLines(), Lines{});
}

// What a poster (a client connection) still holds when it goes is released, and nothing else:
// keys another poster holds too stay down, and the modifier flags go back to 0 only when the
// poster that goes was the last to set them.
TEST_F(HidSystemFixture, APosterThatGoesReleasesExactlyWhatItStillHolds)
{
    const int a = 0, b = 0; // two posters, named by their addresses
    const void* A = &a;
    const void* B = &b;
    auto key = [](HidEvent::Kind kind, int code) {
        HidEvent event{kind};
        event.keyCode = code;
        return event;
    };
    auto flags = [](std::uint32_t value) {
        HidEvent event{HidEvent::Kind::FlagsChanged};
        event.flags = value;
        return event;
    };
    using K = HidEvent::Kind;
    struct Post {
        const void* poster;
        HidEvent event;
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;
        Lines released; // when A goes
    };
    const Case cases[] = {
        {"a key and modifiers mid-chord",
         {{A, flags(0x40000)}, {A, key(K::KeyDown, 0x08)}},
         {"key 0x08 up flags 0x40000", "flags 0x0"}},
        {"everything released already", {{A, flags(0x40000)}, {A, key(K::KeyDown, 0x08)}, {A, key(K::KeyUp, 0x08)}, {A, flags(0)}}, {}},
        {"a repeated key, released once", {{A, key(K::KeyDown, 0x24)}, {A, key(K::KeyDown, 0x24)}}, {"key 0x24 up flags 0x0"}},
        {"another's key stays down", {{A, key(K::KeyDown, 0x24)}, {B, key(K::KeyDown, 0x31)}}, {"key 0x24 up flags 0x0"}},
        {"a key both hold stays down", {{A, key(K::KeyDown, 0x24)}, {B, key(K::KeyDown, 0x24)}}, {}},
        {"flags another set since stay", {{A, flags(0x40000)}, {B, flags(0x20000)}}, {}},
        {"a button", {{A, {K::ButtonDown, 4}}, {A, {K::ButtonDown, 5}}, {A, {K::ButtonUp, 5}}}, {"button 4 up"}},
        {"media keys hold nothing", {{A, {K::SystemDefined}}}, {}},
    };
    for (const auto& c : cases) {
        for (const auto& post : c.posts) hid->postEvent(post.event, post.poster);
        // Discard what the posts themselves logged, so that only forgetPoster's lines are
        // compared.
        output.takeLines();
        hid->forgetPoster(A);
        EXPECT_EQ(output.takeLines(), c.released) << c.name;
        hid->forgetPoster(A);
        EXPECT_EQ(output.takeLines(), Lines{}) << c.name << ": released once";
        // Forgetting B and discarding its lines clears whatever B holds, so no key or flags carry
        // into the next case.
        hid->forgetPoster(B);
        output.takeLines();
    }
    // B's key outlived A above; it goes with B.
    hid->postEvent(key(K::KeyDown, 0x24), A);
    hid->postEvent(key(K::KeyDown, 0x24), B);
    hid->forgetPoster(A);
    hid->forgetPoster(B);
    EXPECT_EQ(output.takeLines(), (Lines{"key 0x24 down flags 0x0", "key 0x24 down flags 0x0", "key 0x24 up flags 0x0"}));
}
