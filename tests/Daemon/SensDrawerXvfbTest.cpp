#include "Daemon/SensDrawer.h"

#include "XcbTestSupport.h"
#include "XvfbServer.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/XcbConnection.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sc::graphics;

// The agent's path end to end: the display comes from $DISPLAY at the first Draw, and the X
// server really holds the gauge's pixels in an override-redirect window on top.
TEST(SensDrawerXvfbTest, TheServerShowsTheGaugeNearTheLowerRight)
{
    XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setMainDisplay(nullptr);
    XcbConnection probe(xvfb.display().c_str());
    ASSERT_TRUE(probe.isOpen());
    const xcb_window_t root = probe.screen()->root;
    const auto before = xcbtest::rootChildrenBottomToTop(probe.get(), root);

    {
        SensDrawer drawer;
        drawer.BeginDraw();
        const double values[] = {4.5, 7.0};
        drawer.Draw(values, 2);

        const auto after = xcbtest::rootChildrenBottomToTop(probe.get(), root);
        ASSERT_EQ(after.size(), before.size() + 1);
        const xcb_window_t window = after.back();
        EXPECT_EQ(xcbtest::windowName(probe.get(), window), "Swiftcrest sensitivity");

        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(probe.get(), xcb_get_geometry(probe.get(), window), nullptr);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->x, XvfbServer::kWidth - 100);
        EXPECT_EQ(geometry->y, XvfbServer::kHeight - 100 - 174);
        // Xvfb runs no compositor: the opaque gauge.
        const Image image = createSliderImage(values, 2, SliderBackground::Opaque);
        const int width = image.width();
        EXPECT_EQ(geometry->width, width);
        EXPECT_EQ(geometry->height, 174);
        std::free(geometry);

        // Its rows below and above the rounded corners, as the server holds them.
        const std::vector<std::uint8_t> pixels = xcbtest::windowPixels(probe.get(), window, width, 174);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * 174u * 4u);
        for (int row = 10; row < 164; ++row)
            ASSERT_EQ(std::memcmp(pixels.data() + row * width * 4, image.data() + row * image.stride(),
                                  static_cast<std::size_t>(width) * 4),
                      0)
                << "row " << row;

        drawer.EndDraw();
        EXPECT_EQ(xcbtest::rootChildrenBottomToTop(probe.get(), root), before);
    }
    setMainDisplay(nullptr);
}
