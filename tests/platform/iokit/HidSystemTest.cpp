#include "platform/devices/LogOutput.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gtest/gtest.h>

using sc::core::make;

namespace {

struct HidSystemFixture : ::testing::Test {
    HidSystemFixture() { hid->setOutput(&output); }
    ~HidSystemFixture() override { hid->setOutput(nullptr); }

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
    EXPECT_EQ(dispatch({0x05, 9, 9, 2, 0x00, 0x80, 0xFF, 0x7F}),
              (Lines{"button 1 down", "button 3 down", "motion -32768 32767", "wheel 2"}));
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
    EXPECT_EQ(dispatch({0x01}, second.get()), Lines{"button 1 down"});
    hid->forgetSender(mouse.get());
    EXPECT_EQ(output.takeLines(), Lines{"button 1 up"});
    hid->forgetSender(mouse.get());
    EXPECT_EQ(output.takeLines(), Lines{});
}
