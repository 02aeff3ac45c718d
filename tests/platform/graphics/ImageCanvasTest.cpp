/*
 * Tests drawing into an in-memory RGBA image through a canvas whose origin is the lower left and
 * whose y grows upwards, while pixelAt counts rows from the top. Fills composite over what is
 * already there. A shadow is drawn beneath each fill at its offset and blur. Saved states scope
 * the colour and the shadow. Invalid sizes, non-finite geometry and wild shadows must draw nothing
 * harmful and never fail. Text boxes, centring into another size and PNG round trips through cairo
 * are all checked by pixel.
 */
#include "platform/graphics/ImageCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <limits>

using namespace sc::graphics;

namespace {

constexpr Color kRed{1, 0, 0, 1};

// Row of the pixel holding the point at height y (origin lower left) of an image.
int rowOf(const Image& image, double y)
{
    // In a 10-high image, y = 0.5 lies in row 9 and y = 9.9 in row 0.
    return image.height() - 1 - static_cast<int>(std::floor(y));
}

Pixel at(const Image& image, double x, double y)
{
    // The sample point is floored to the pixel that contains it.
    return image.pixelAt(static_cast<int>(std::floor(x)), rowOf(image, y));
}

} // namespace

TEST(ImageTest, SizesWithoutPixelsGiveInvalidImagesThatDrawNothing)
{
    // Zero, negative, too large and NaN sizes all give an invalid image that reports size 0 x 0.
    for (Size size : {Size{0, 5}, Size{5, -1}, Size{40000, 1}, Size{std::numeric_limits<double>::quiet_NaN(), 4}}) {
        Image image(size);
        EXPECT_FALSE(image.isValid());
        EXPECT_EQ(image.size(), (Size{0, 0}));
        ImageCanvas canvas(image);
        canvas.fillRects(std::array{Rect{{0, 0}, {1, 1}}});
        // Reading a pixel of an invalid image gives the empty pixel instead of failing.
        EXPECT_EQ(image.pixelAt(0, 0), Pixel{});
        std::string error;
        EXPECT_FALSE(image.writePng("/dev/null", error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ImageCanvasTest, OriginIsAtTheLowerLeft)
{
    Image image({10, 10});
    {
        ImageCanvas canvas(image);
        canvas.setColor(kRed);
        // A 4 x 2 rect at the origin covers columns 0 to 3 of the two bottom rows, which are rows
        // 8 and 9.
        canvas.fill(BezierPath::withRect({{0, 0}, {4, 2}}));
    }
    EXPECT_EQ(image.pixelAt(0, 9), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.pixelAt(3, 8), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.pixelAt(0, 7), Pixel{});
    EXPECT_EQ(image.pixelAt(4, 9), Pixel{});
}

TEST(ImageCanvasTest, FillsCompositeOverWhatIsThere)
{
    Image image({4, 4});
    ImageCanvas canvas(image);
    canvas.setColor(Color::black(0.5));
    canvas.fillRects(std::array{Rect{{0, 0}, {4, 4}}});
    canvas.fillRects(std::array{Rect{{0, 0}, {4, 4}}});
    // Two layers of half-opaque black give 0.5 + 0.5 x (1 - 0.5) = 0.75, and 0.75 x 255 is about
    // 191.
    EXPECT_NEAR(image.pixelAt(1, 1).alpha, 191, 1);
}

TEST(ImageCanvasTest, ShadowOffsetCountsUpwards)
{
    struct Case {
        Size offset;
        Point shadowed;
        Point free;
    };
    // A 4 x 4 square at (4, 4); its shadow one point off in each direction.
    for (const Case& c : {Case{{0, -1}, {5, 3.5}, {5, 8.5}}, Case{{0, 1}, {5, 8.5}, {5, 3.5}},
                          Case{{1, 0}, {8.5, 5}, {3.5, 5}}, Case{{-1, 0}, {3.5, 5}, {8.5, 5}}}) {
        Image image({12, 12});
        {
            ImageCanvas canvas(image);
            canvas.setColor(Color::white());
            canvas.setShadow({c.offset});
            canvas.fillRects(std::array{Rect{{4, 4}, {4, 4}}});
        }
        // The default shadow gives black at alpha 85 where it shows beside the square.
        EXPECT_EQ(at(image, c.shadowed.x, c.shadowed.y), (Pixel{0, 0, 0, 85}))
            << c.offset.width << "," << c.offset.height;
        EXPECT_EQ(at(image, c.free.x, c.free.y), Pixel{});
        // The square is drawn over its own shadow, so its inside stays opaque white.
        EXPECT_EQ(at(image, 5, 5), (Pixel{255, 255, 255, 255}));
    }
}

TEST(ImageCanvasTest, ShadowBlurSpreadsAndFades)
{
    // Returns the shadow's alpha 1.5 points left of the square's edge and 8.5 points left of it.
    const auto edgeAlpha = [](double blur) {
        Image image({30, 30});
        {
            ImageCanvas canvas(image);
            canvas.setColor(Color::white());
            canvas.setShadow({{0, 0}, blur, Color::black()});
            canvas.fillRects(std::array{Rect{{10, 10}, {10, 10}}});
        }
        return std::pair{at(image, 8.5, 15).alpha, at(image, 1.5, 15).alpha};
    };
    // Without blur the shadow lies entirely under the square, so nothing shows to its left.
    EXPECT_EQ(edgeAlpha(0), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
    // A blur of 4 reaches 1.5 points out only partly opaque, and does not reach 8.5 points out.
    const auto [near, far] = edgeAlpha(4);
    EXPECT_GT(near, 20);
    EXPECT_LT(near, 200);
    EXPECT_EQ(far, 0);
}

TEST(ImageCanvasTest, UnreasonableShadowsAndShapesNeverFail)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The shadows here have NaN, infinite or huge offsets, and NaN, infinite, huge or negative
    // blurs.
    for (const Shadow& shadow : {Shadow{{nan, 1}}, Shadow{{inf, 0}}, Shadow{{1e300, -1e300}, 2}, Shadow{{0, -1}, nan},
                                 Shadow{{0, -1}, inf}, Shadow{{0, -1}, 1e12}, Shadow{{0, -1}, -5}}) {
        Image image({12, 12});
        {
            ImageCanvas canvas(image);
            canvas.setColor(Color::white());
            canvas.setShadow(shadow);
            canvas.fillRects(std::array{Rect{{4, 4}, {4, 4}}});
            // The rects with NaN and infinite geometry and the far-off path must not disturb what
            // the finite square drew.
            canvas.fillRects(std::array{Rect{{nan, 4}, {4, 4}}, Rect{{0, 0}, {inf, 1e300}}});
            canvas.fill(BezierPath::withRect({{1e300, -1e300}, {1, 1}}));
        }
        EXPECT_EQ(at(image, 5, 5), (Pixel{255, 255, 255, 255}));
    }
}

TEST(ImageCanvasTest, SavedStateScopesTheShadowAndColour)
{
    Image image({12, 12});
    {
        ImageCanvas canvas(image);
        canvas.setColor(kRed);
        canvas.saveGraphicsState();
        canvas.setColor(Color::white());
        canvas.setShadow({{0, -1}});
        canvas.restoreGraphicsState();
        // A restore with no saved state is ignored, so the red set before the save stays current.
        canvas.restoreGraphicsState(); // one too many: ignored
        canvas.fillRects(std::array{Rect{{4, 4}, {4, 4}}});
    }
    EXPECT_EQ(at(image, 5, 5), (Pixel{255, 0, 0, 255}));
    // The shadow set inside the saved state went with it, so nothing appears below the square.
    EXPECT_EQ(at(image, 5, 3.5), Pixel{});
}

TEST(ImageCanvasTest, StrokeDrawsTheOutlineOnly)
{
    Image image({20, 20});
    {
        ImageCanvas canvas(image);
        canvas.setColor(kRed);
        // A stroke 2 wide is centred on the outline, so the left edge at x = 4 covers x 3 to 5 and
        // the top edge at 16 covers 15 to 17. The inside stays empty.
        canvas.stroke(BezierPath::withRect({{4, 4}, {12, 12}}), 2);
    }
    EXPECT_EQ(at(image, 4.5, 10).alpha, 255);
    EXPECT_EQ(at(image, 10, 15.5).alpha, 255);
    EXPECT_EQ(at(image, 10, 10), Pixel{});
}

TEST(ImageCanvasTest, TextSitsOnItsBoxsLowerLeftCorner)
{
    const TextLine text("10", Font::boldSystemFontOfSize(12));
    const Size box = text.size();
    EXPECT_GT(box.width, 8);
    EXPECT_GT(box.height, 10);
    EXPECT_LT(box.height, 20);
    // A longer string gives a wider box.
    EXPECT_GT(TextLine("10.0", Font::boldSystemFontOfSize(12)).size().width, box.width);

    Image image({60, 60});
    const Point corner{20, 10};
    {
        ImageCanvas canvas(image);
        canvas.setColor(Color::white());
        canvas.drawText(text, corner);
    }
    // The scan records the topmost and bottommost rows and the leftmost and rightmost columns of
    // opaque ink.
    int inkTop = -1, inkBottom = -1, inkLeft = 1000, inkRight = -1;
    for (int row = 0; row < image.height(); ++row) {
        for (int column = 0; column < image.width(); ++column) {
            if (image.pixelAt(column, row).alpha > 128) {
                if (inkTop < 0)
                    inkTop = row;
                inkBottom = row;
                inkLeft = std::min(inkLeft, column);
                inkRight = std::max(inkRight, column);
            }
        }
    }
    ASSERT_GE(inkTop, 0);
    // Inside the box, which stands on y = 10 (row 49) and reaches y = 10 + height.
    EXPECT_LE(inkBottom, rowOf(image, corner.y));
    EXPECT_GE(inkTop, rowOf(image, corner.y + box.height));
    // Digits stand on the baseline, a few points above the box's bottom.
    EXPECT_LT(inkBottom, rowOf(image, corner.y) - 1);
    EXPECT_GE(inkLeft, corner.x);
    EXPECT_LE(inkRight, corner.x + box.width);
}

TEST(ImageTest, CentredInCutsOrPadsEvenly)
{
    Image image({4, 2});
    {
        ImageCanvas canvas(image);
        canvas.setColor(kRed);
        canvas.fillRects(std::array{Rect{{0, 0}, {4, 2}}});
    }
    // Centring 4 x 2 in 8 x 4 pads by 2 columns and 1 row on each side, so the red fills columns 2
    // to 5 and rows 1 and 2.
    const Image larger = image.centredIn({8, 4});
    EXPECT_EQ(larger.pixelAt(2, 1).alpha, 255);
    EXPECT_EQ(larger.pixelAt(5, 2).alpha, 255);
    EXPECT_EQ(larger.pixelAt(1, 1).alpha, 0);
    EXPECT_EQ(larger.pixelAt(6, 1).alpha, 0);
    // Centring into 2 x 2 cuts one column from each side, and what remains is all red.
    const Image smaller = image.centredIn({2, 2});
    EXPECT_EQ(smaller.pixelAt(0, 0).alpha, 255);
    EXPECT_EQ(smaller.pixelAt(1, 1).alpha, 255);
}

TEST(ImageTest, PngKeepsEveryPixel)
{
    Image image({7, 5});
    {
        ImageCanvas canvas(image);
        // A half-transparent colour makes the premultiplied stored bytes differ from the
        // unpremultiplied ones in the file.
        canvas.setColor(Color{0.2, 0.4, 0.6, 0.5});
        canvas.fill(BezierPath::withRect({{1, 1}, {5, 3}}));
    }
    const auto path = std::filesystem::temp_directory_path() /
                      ("sc-image-" + std::to_string(::getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(image.writePng(path.string(), error)) << error;
    // The file is read back with cairo directly. Its rows are compared byte by byte, each side
    // stepping by its own stride.
    cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
    std::filesystem::remove(path);
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(read), 7);
    for (int row = 0; row < 5; ++row) {
        const unsigned char* got = cairo_image_surface_get_data(read) + row * cairo_image_surface_get_stride(read);
        const unsigned char* want = image.data() + row * image.stride();
        // Unpremultiplied in the file: a component may come back one off.
        for (int i = 0; i < 7 * 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1) << "row " << row << " byte " << i;
    }
    cairo_surface_destroy(read);

    // Writing into a folder that does not exist fails and fills in the error.
    EXPECT_FALSE(image.writePng("/nonexistent-folder/x.png", error));
    EXPECT_FALSE(error.empty());
}
