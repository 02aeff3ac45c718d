// Runs inside the test VM (tests/vm/run-vm.sh): the gadget on dummy_hcd read by the kernel's own
// HID driver, which proves the gadget's descriptors and the harness.

#include "VmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

TEST(KernelMouse, ThePluggedGadgetsReportsComeOutOfItsEvdevNodeAndItGoesWhenUnplugged)
{
    DeviceEvents devices;
    std::string error;
    auto gadget = UsbGadget::create(mouseIdentity(), error);
    ASSERT_TRUE(gadget) << error;
    ASSERT_TRUE(gadget->plug(error)) << error;
    std::optional<InputNode> node;
    // The node is kept by the predicate so its path is at hand after the wait.
    ASSERT_TRUE(devices.waitUntil([&] { return (node = kernelMouseNode()).has_value(); }, 20s))
        << "no event node with the mouse's identifiers";
    EventReader reader(node->path);
    ASSERT_TRUE(reader.isOpen()) << node->path;

    struct Case {
        const char* what;
        UsbGadget::Report report;
        std::vector<InputEvent> events;
    };
    // The cases run in order, and evdev reports only what changed, so each case expects changes
    // against the one before: case two releases BTN_LEFT because case one left it down. Motion is
    // little-endian 16-bit, with bytes 0xFD,0xFF giving 0xFFFD = -3 and bytes 0x01,0x80 giving
    // 0x8001 = -32767. The wheel byte is signed, so 0xFF gives -1.
    const Case cases[] = {
        {"primary down", {0x01, 0, 0, 0, 0, 0, 0, 0}, {{EV_KEY, BTN_LEFT, 1}}},
        {"the other four down, primary up",
         {0x1E, 0, 0, 0, 0, 0, 0, 0},
         {{EV_KEY, BTN_LEFT, 0}, {EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_MIDDLE, 1}, {EV_KEY, BTN_SIDE, 1},
          {EV_KEY, BTN_EXTRA, 1}}},
        {"all up; the profile bit is not a button",
         {0x80, 0, 0, 0, 0, 0, 0, 0},
         {{EV_KEY, BTN_RIGHT, 0}, {EV_KEY, BTN_MIDDLE, 0}, {EV_KEY, BTN_SIDE, 0}, {EV_KEY, BTN_EXTRA, 0}}},
        {"16-bit motion; bytes 1 and 2 are not motion",
         {0, 0x7F, 0x81, 0, 0x05, 0x00, 0xFD, 0xFF},
         {{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}}},
        {"a large delta", {0, 0, 0, 0, 0x00, 0x01, 0x01, 0x80}, {{EV_REL, REL_X, 256}, {EV_REL, REL_Y, -32767}}},
        {"wheel down one step", {0, 0, 0, 0xFF, 0, 0, 0, 0}, {{EV_REL, REL_WHEEL, -1}, {EV_REL, REL_WHEEL_HI_RES, -120}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(gadget->sendReport(c.report, 10s)) << c.what << ": the host did not take the report";
        // Frames compare without time stamps or EV_MSC scan codes.
        EXPECT_EQ(reader.nextFrame(10s), c.events) << c.what;
    }

    // The kernel's HID driver asked for the report descriptor through the function.
    const auto requests = gadget->requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const ControlRequest& r) {
        // This is a standard GET_DESCRIPTOR (0x06) to an interface from device to host (0x81),
        // with value high byte 0x22 for a HID report descriptor, at index 0.
        return r.requestType == 0x81 && r.request == 0x06 && r.value == 0x2200;
    }));

    ASSERT_TRUE(gadget->unplug(error)) << error;
    // The wait ends once no event node carries the mouse's identifiers.
    EXPECT_TRUE(devices.waitUntil([] { return !kernelMouseNode(); }, 20s)) << "the event node stayed";
}
