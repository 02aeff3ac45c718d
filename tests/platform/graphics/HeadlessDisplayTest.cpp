/*
 * Tests an off-screen display that keeps a record of each overlay window and composites the
 * visible ones into a snapshot. A window stays hidden until orderFront, which also raises it above
 * the others. After close, a window stays hidden. The records in windows() keep each window's
 * flags and count of orderFront calls even after its handle is dropped. Frame origins count from
 * the lower left, while snapshot rows count from the top.
 */
#include "platform/graphics/HeadlessDisplay.h"
#include "platform/graphics/ImageCanvas.h"

#include <gtest/gtest.h>

using namespace sc::graphics;

namespace {

// Makes an image of the given size covered entirely by one colour, so each window can be told
// apart by its pixels.
Image filled(Size size, Color color)
{
    Image image(size);
    ImageCanvas canvas(image);
    canvas.setColor(color);
    canvas.fillRects(std::array{Rect{{0, 0}, size}});
    return image;
}

} // namespace

TEST(HeadlessDisplayTest, SnapshotShowsVisibleWindowsInStackingOrderFromTheLowerLeft)
{
    HeadlessDisplay display({100, 80});
    // With no frame given, the visible frame is the whole screen.
    EXPECT_EQ(display.visibleFrame(), (Rect{{0, 0}, {100, 80}}));
    auto red = display.createOverlayWindow({20, 10});
    auto blue = display.createOverlayWindow({20, 10});
    auto hidden = display.createOverlayWindow({20, 10});
    red->setImage(filled({20, 10}, {1, 0, 0, 1}));
    blue->setImage(filled({20, 10}, {0, 0, 1, 1}));
    hidden->setImage(filled({20, 10}, {0, 1, 0, 1}));
    red->setFrameOrigin({0, 0});
    blue->setFrameOrigin({10, 5});
    blue->orderFront();
    red->orderFront();

    Image screen = display.snapshot();
    // Red sits at (0, 0) and is 10 high, so it covers rows 70 to 79 of the 80-row snapshot; its
    // lower-left pixel is row 79.
    EXPECT_EQ(screen.pixelAt(0, 79), (Pixel{255, 0, 0, 255}));
    // Where they overlap, red was brought to the front last.
    EXPECT_EQ(screen.pixelAt(15, 72), (Pixel{255, 0, 0, 255}));
    // Row 66 is 13 points up, inside blue's 5 to 15. Column 25 is beyond red's 20, so only blue
    // shows here.
    EXPECT_EQ(screen.pixelAt(25, 66), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(screen.pixelAt(50, 40), Pixel{});

    blue->orderFront();
    red->close();
    red->orderFront(); // closed: stays hidden
    screen = display.snapshot();
    EXPECT_EQ(screen.pixelAt(0, 79), Pixel{});
    EXPECT_EQ(screen.pixelAt(15, 72), (Pixel{0, 0, 255, 255}));

    ASSERT_EQ(display.windows().size(), 3u);
    EXPECT_TRUE(display.windows()[0]->closed);
    // Red's orderFront after close is not counted, so its count stays at one. Blue was ordered
    // front twice.
    EXPECT_EQ(display.windows()[0]->orderFrontCount, 1);
    EXPECT_EQ(display.windows()[1]->orderFrontCount, 2);
    EXPECT_FALSE(display.windows()[2]->visible);
    // Dropping the last handle closes the window, which the record shows.
    blue.reset();
    EXPECT_TRUE(display.windows()[1]->closed);
}

TEST(HeadlessDisplayTest, WindowKeepsItsSizeAndCentresAnotherImage)
{
    // The second argument sets a visible frame smaller than the screen.
    HeadlessDisplay display({100, 80}, {{0, 20}, {90, 60}});
    EXPECT_EQ(display.visibleFrame(), (Rect{{0, 20}, {90, 60}}));
    auto window = display.createOverlayWindow({6, 4});
    window->setImage(filled({2, 2}, {1, 0, 0, 1}));
    const HeadlessWindowRecord& record = *display.windows()[0];
    // The window keeps its own 6 x 4 size. The 2 x 2 image is placed at ((6-2)/2, (4-2)/2) = (2,
    // 1), so it covers (2, 1) to (3, 2) and leaves (1, 1) transparent.
    EXPECT_EQ(record.content.size(), (Size{6, 4}));
    EXPECT_EQ(record.content.pixelAt(2, 1).alpha, 255);
    EXPECT_EQ(record.content.pixelAt(3, 2).alpha, 255);
    EXPECT_EQ(record.content.pixelAt(1, 1).alpha, 0);
}
