/*
 * Drives the X11 overlay window and display code against a private Xvfb server that each fixture
 * test starts for itself. It then checks the outcome through a second, independent XCB connection
 * (the probe), which asks the server directly about pixels, attributes, geometry, shapes, stacking
 * order and root properties. SetUp opens both the display under test and the probe on the same
 * server, and makeWindow creates windows only through the display. The MainDisplayTest cases go
 * through $DISPLAY and the process-wide main display instead, clearing it with
 * setMainDisplay(nullptr) so that no test sees another's display.
 */
#include "XcbTestSupport.h"
#include "XvfbServer.h"

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/ImageCanvas.h"
#include "platform/graphics/XcbDisplay.h"
#include "platform/graphics/XcbOverlayWindow.h"

#include <gtest/gtest.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace sc::graphics;

namespace {

class XcbOverlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion here stops SetUp, and Google Test then skips the test body, so every
        // test below may assume both connections are open.
        ASSERT_FALSE(xvfb_.display().empty()) << xvfb_.error();
        std::string error;
        display_ = XcbDisplay::open(xvfb_.display().c_str(), error);
        ASSERT_TRUE(display_) << error;
        // The probe is a separate client, so what it reads is the server's state, not anything the
        // display under test holds locally.
        probe_ = std::make_unique<XcbConnection>(xvfb_.display().c_str());
        ASSERT_TRUE(probe_->isOpen());
    }

    xcb_connection_t* probe() const { return probe_->get(); }
    xcb_window_t root() const { return probe_->screen()->root; }

    std::unique_ptr<XcbOverlayWindow> makeWindow(Size size)
    {
        std::unique_ptr<OverlayWindow> window = display_->createOverlayWindow(size);
        // The result is null when the display hands back some other OverlayWindow type, which is
        // why each test asserts on it before use.
        return std::unique_ptr<XcbOverlayWindow>(dynamic_cast<XcbOverlayWindow*>(window.release()));
    }

    void setCardinals(const char* name, std::vector<std::uint32_t> values)
    {
        // Replaces the whole root property with 32-bit CARDINAL values. The length argument counts
        // values, not bytes, so {1} writes one item.
        xcb_change_property(probe(), XCB_PROP_MODE_REPLACE, root(), probe_->atom(name), XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        // Sync makes the change reach the server before the display under test reads the property
        // back.
        probe_->sync();
    }

    XvfbServer xvfb_;
    std::shared_ptr<XcbDisplay> display_;
    std::unique_ptr<XcbConnection> probe_;
};

// A quarter-opacity black fill with an opaque green 6 by 30 bar at (2, 2), so the image holds both
// translucent and fully opaque pixels.
Image pattern(Size size)
{
    Image image(size);
    ImageCanvas canvas(image);
    canvas.setColor(Color::black(0.25));
    canvas.fillRects(std::array{Rect{{0, 0}, size}});
    canvas.setColor({0.1, 0.9, 0.2, 1});
    canvas.fillRects(std::array{Rect{{2, 2}, {6, 30}}});
    return image;
}

} // namespace

TEST_F(XcbOverlayWindowTest, ShowsItsImageAboveEverythingAndLetsThePointerThrough)
{
    auto window = makeWindow({26, 174});
    ASSERT_TRUE(window);
    const Image image = pattern({26, 174});
    window->setFrameOrigin({900, 100});
    window->setImage(image);
    window->orderFront();

    // Exactly the image's premultiplied ARGB pixels, read back from the server.
    const std::vector<std::uint8_t> pixels = xcbtest::windowPixels(probe(), window->window(), 26, 174);
    // At four bytes a pixel, 26 × 174 × 4 = 18096 bytes. Rows are compared one at a time because
    // the image's stride may be wider than a packed 104-byte row.
    ASSERT_EQ(pixels.size(), 26u * 174u * 4u);
    for (int row = 0; row < 174; ++row)
        ASSERT_EQ(std::memcmp(pixels.data() + row * 26 * 4, image.data() + row * image.stride(), 26 * 4), 0)
            << "row " << row;

    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(probe(), xcb_get_window_attributes(probe(), window->window()), nullptr);
    ASSERT_TRUE(attributes);
    // With override_redirect set, a window manager does not intercept the window's mapping or
    // placement.
    EXPECT_TRUE(attributes->override_redirect);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);

    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(probe(), xcb_get_geometry(probe(), window->window()), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->depth, 32);
    EXPECT_EQ(geometry->x, 900);
    // Frame origins count upward from the screen's bottom edge, while X counts down from the top,
    // so 768 − 100 − 174 = 494 is the window's top edge.
    EXPECT_EQ(geometry->y, XvfbServer::kHeight - 100 - 174);
    EXPECT_EQ(geometry->width, 26);
    std::free(geometry);

    xcb_shape_get_rectangles_reply_t* input = xcb_shape_get_rectangles_reply(
        probe(), xcb_shape_get_rectangles(probe(), window->window(), XCB_SHAPE_SK_INPUT), nullptr);
    ASSERT_TRUE(input);
    // An empty input shape leaves the window no area that receives pointer events, so clicks reach
    // whatever lies below it.
    EXPECT_EQ(input->rectangles_len, 0);
    std::free(input);

    EXPECT_EQ(xcbtest::windowName(probe(), window->window()), "Swiftcrest sensitivity");
}

TEST_F(XcbOverlayWindowTest, TheWindowIsMadeOfTheImagesDrawnPixels)
{
    // A rounded shape on a clear image: without a compositor its clear corners would show black.
    Image image({40, 60});
    {
        ImageCanvas canvas(image);
        canvas.setColor(Color::black(0.15));
        BezierPath path;
        // A circle of radius 20 centred in the 40 by 60 image. The bands above and below it, and
        // the corners beside it, stay fully transparent.
        path.appendArc({20, 30}, 20, 0, 360);
        path.closePath();
        canvas.fill(path);
    }
    auto window = makeWindow({40, 60});
    ASSERT_TRUE(window);
    window->setImage(image);
    window->orderFront();

    xcb_shape_get_rectangles_reply_t* shape = xcb_shape_get_rectangles_reply(
        probe(), xcb_shape_get_rectangles(probe(), window->window(), XCB_SHAPE_SK_BOUNDING), nullptr);
    ASSERT_TRUE(shape);
    const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape);
    // Uses a half-open test, as X rectangles do: a pixel lies inside when r.x <= x < r.x + width,
    // and likewise for y.
    const auto inShape = [&](int x, int y) {
        return std::any_of(rectangles, rectangles + shape->rectangles_len, [&](const xcb_rectangle_t& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
    };
    // Every pixel is checked both ways: each drawn pixel (alpha above zero) must lie in the
    // bounding shape, and each clear one must lie outside it.
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(inShape(x, y), image.pixelAt(x, y).alpha != 0) << x << "," << y;
    }
    EXPECT_LT(shape->rectangles_len, 60) << "rows alike share their rectangles";
    std::free(shape);
}

TEST_F(XcbOverlayWindowTest, CompositingFollowsTheOwnerOfTheCompositorsSelection)
{
    // On a fresh Xvfb nobody owns the screen-0 compositing selection, so the display reports no
    // compositor.
    EXPECT_FALSE(display_->isCompositing());
    // What a compositor does when it starts: it takes _NET_WM_CM_S<screen>.
    const xcb_window_t compositor = xcb_generate_id(probe());
    // An input-only 1 by 1 window is enough to own a selection; it is never mapped.
    xcb_create_window(probe(), XCB_COPY_FROM_PARENT, compositor, root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(probe(), compositor, probe_->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    probe_->sync();
    EXPECT_TRUE(display_->isCompositing());
    xcb_destroy_window(probe(), compositor); // the compositor goes: the selection has no owner
    probe_->sync();
    // The answer must follow the owner's departure without any call on the overlay in between.
    EXPECT_FALSE(display_->isCompositing());
}

TEST_F(XcbOverlayWindowTest, EveryOrderFrontRaisesItAboveAFullScreenWindow)
{
    auto window = makeWindow({46, 174});
    ASSERT_TRUE(window);
    window->setImage(pattern({46, 174}));
    window->orderFront();

    // An ordinary window covering the screen, mapped and raised after the overlay.
    const xcb_window_t cover = xcb_generate_id(probe());
    xcb_create_window(probe(), XCB_COPY_FROM_PARENT, cover, root(), 0, 0, XvfbServer::kWidth, XvfbServer::kHeight,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(probe(), cover);
    probe_->sync();
    // The X server lists a window's children bottom to top, so the last entry is the topmost:
    // here, the cover mapped after the overlay.
    EXPECT_EQ(xcbtest::rootChildrenBottomToTop(probe(), root()).back(), cover);

    // The overlay is already mapped but now lies beneath the cover, so this second orderFront must
    // restack it rather than only map it.
    window->orderFront();
    probe_->sync();
    EXPECT_EQ(xcbtest::rootChildrenBottomToTop(probe(), root()).back(), window->window());
}

TEST_F(XcbOverlayWindowTest, OriginsOffTheCoordinateRangeAreHeldAtItsEnds)
{
    auto window = makeWindow({26, 174});
    ASSERT_TRUE(window);
    struct Case {
        Point origin;
        int x, y;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked against the 768-pixel screen and 174-pixel height. An x of 1e12 clamps to 32767. A y
    // of −1e12 flips to 1e12 + 594, also clamped to 32767, and the opposite signs give −32767
    // twice. NaN lands at 0 on both axes. (10.4, 20.6) rounds to (10, 21), whose flipped top is
    // 768 − 21 − 174 = 573.
    for (const Case& c : {Case{{1e12, -1e12}, 32767, 32767}, Case{{-1e12, 1e12}, -32767, -32767},
                          Case{{nan, nan}, 0, 0}, Case{{10.4, 20.6}, 10, XvfbServer::kHeight - 21 - 174}}) {
        window->setFrameOrigin(c.origin);
        window->orderFront();
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(probe(), xcb_get_geometry(probe(), window->window()), nullptr);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->x, c.x);
        EXPECT_EQ(geometry->y, c.y);
        std::free(geometry);
    }
}

TEST_F(XcbOverlayWindowTest, CloseDestroysTheWindowOnce)
{
    auto window = makeWindow({26, 174});
    ASSERT_TRUE(window);
    window->orderFront();
    // The id is taken before close so it can be looked for among the root's children afterwards.
    const xcb_window_t id = window->window();
    window->close();
    // A second close, and an orderFront after closing, must neither fail nor bring a window back;
    // the probe then finds no child with the old id.
    window->close();
    window->orderFront();
    probe_->sync();
    const auto children = xcbtest::rootChildrenBottomToTop(probe(), root());
    EXPECT_EQ(std::find(children.begin(), children.end(), id), children.end());
}

TEST_F(XcbOverlayWindowTest, VisibleFrameLeavesOutTheWorkAreaReservations)
{
    // With no _NET_WORKAREA on the root, the whole 1024 by 768 screen counts as visible.
    EXPECT_EQ(display_->visibleFrame(), (Rect{{0, 0}, {XvfbServer::kWidth, XvfbServer::kHeight}}));

    // Two desktops; on the second a 40-point panel at the bottom and 60 points on the left.
    setCardinals("_NET_WORKAREA", {0, 24, 1024, 744, 60, 0, 964, 728});
    setCardinals("_NET_CURRENT_DESKTOP", {1});
    // _NET_WORKAREA holds x, y, width and height for each desktop in top-left coordinates. Desktop
    // 1 is (60, 0, 964, 728), and its bottom gap is 768 − 0 − 728 = 40, so in bottom-up frame
    // coordinates it becomes origin (60, 40), size 964 by 728.
    EXPECT_EQ(display_->visibleFrame(), (Rect{{60, 40}, {964, 728}}));

    // Nonsense from a window manager is ignored.
    setCardinals("_NET_CURRENT_DESKTOP", {7});
    // Desktop 7 has no entry in the two-desktop list, so the whole screen is used.
    EXPECT_EQ(display_->visibleFrame(), (Rect{{0, 0}, {XvfbServer::kWidth, XvfbServer::kHeight}}));
    // A zero-sized work area for desktop 0 is likewise rejected in favour of the whole screen.
    setCardinals("_NET_WORKAREA", {0, 0, 0, 0});
    setCardinals("_NET_CURRENT_DESKTOP", {0});
    EXPECT_EQ(display_->visibleFrame(), (Rect{{0, 0}, {XvfbServer::kWidth, XvfbServer::kHeight}}));
}

TEST_F(XcbOverlayWindowTest, AWindowOutlivesTheServerQuietly)
{
    auto window = makeWindow({26, 174});
    ASSERT_TRUE(window);
    window->orderFront();
    // The server goes while the window still exists. Every later call must return without
    // crashing, and the display then reports itself disconnected.
    xvfb_.stop();
    window->setFrameOrigin({10, 10});
    window->setImage(pattern({26, 174}));
    window->orderFront();
    EXPECT_FALSE(display_->isConnected());
    window->close();
}

TEST(MainDisplayTest, NoDisplayIsReportedOnceAndAskedAgain)
{
    struct Case {
        const char* display;
        const char* message;
    };
    for (const Case& c : {Case{nullptr, "overlay: no X display ($DISPLAY is not set); the sensitivity overlay is not shown\n"},
                          Case{":65000", "overlay: cannot open the X display \":65000\"; the sensitivity overlay is not shown\n"}}) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        // Clears the process-wide display so that mainDisplay looks for one afresh in each case.
        setMainDisplay(nullptr);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mainDisplay(), nullptr);
        // The second call must print nothing more: the captured output holds the message exactly
        // once.
        EXPECT_EQ(mainDisplay(), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST(MainDisplayTest, OpensTheDisplayOfDollarDisplayOnFirstUse)
{
    XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setMainDisplay(nullptr);
    // The first call opens the server named by $DISPLAY; the second must return the same shared
    // object.
    const std::shared_ptr<Display> display = mainDisplay();
    ASSERT_TRUE(display);
    EXPECT_EQ(mainDisplay(), display);

    // Once the server is gone the next use asks again (and finds none).
    auto window = display->createOverlayWindow({26, 174});
    xvfb.stop();
    // Another test's Xvfb may take the freed display number at once, so the next use is
    // pointed at a number no server here is given.
    setenv("DISPLAY", ":59999", 1);
    // The window is used once after its server stopped; the next mainDisplay call must then try a
    // new connection, which fails on the unused number.
    window->orderFront();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mainDisplay(), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot open the X display"), std::string::npos);
    // Leaves no main display behind for later tests.
    setMainDisplay(nullptr);
}
