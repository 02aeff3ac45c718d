/*
 * Tests the sensitivity gauge image, the rounded-rectangle path it is drawn with, and SensDrawer's
 * window on a headless display. The helpers read pixels with y counted up from the image's bottom
 * edge, find each column through SliderColumnLeft, and measure where the text's ink lies. The
 * SensDrawerTest fixture installs a HeadlessDisplay as the main display in SetUp and removes it in
 * TearDown, so every drawer made inside a test uses that display. The last test runs with no
 * display and no $DISPLAY to check how a drawer behaves when no display can be found.
 */
#include "Daemon/ABezierPathCategory.h"
#include "Daemon/SensDrawer.h"

#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"
#include "platform/graphics/ImageCanvas.h"
#include "platform/graphics/WindowLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace sc::graphics;

namespace {

// Every gauge image is this many rows tall, and the helpers flip y against it.
constexpr int kHeight = 174;

// Floors both coordinates and flips y, so y=0 is row 173 (the bottom row) and y=173 is row 0 (the
// top row).
Pixel at(const Image& image, double x, double y)
{
    return image.pixelAt(static_cast<int>(std::floor(x)), kHeight - 1 - static_cast<int>(std::floor(y)));
}

// The middle of a column's squares.
double columnMiddle(int column) { return SliderColumnLeft(static_cast<unsigned>(column)) + 6; }

// Squares start 7 above the bottom and repeat every 15; the +6 reaches the middle of a 12-point
// square, so square 0 is sampled at y=13 and square 9 at y=148. Only fully opaque pure white
// counts as lit.
bool isLit(const Image& image, int column, int square)
{
    const Pixel p = at(image, columnMiddle(column), 7 + 15 * square + 6);
    return p == Pixel{255, 255, 255, 255};
}

// Expected width: the last column's left edge, its 12-point width, then a right margin as wide as
// the left one.
double gaugeWidth(unsigned count) { return SliderColumnLeft(count - 1) + 12 + SliderColumnLeft(0); }

// The image over a plain colour, as a compositor shows it.
Image over(const Image& image, Color background)
{
    // Paints the colour fully opaque first and then the gauge with cairo's default OVER operator,
    // so translucent gauge pixels blend with it; the flush finishes the drawing before pixels are
    // read.
    Image result(image.size());
    cairo_t* cairo = cairo_create(result.surface());
    cairo_set_source_rgba(cairo, background.red, background.green, background.blue, 1);
    cairo_paint(cairo);
    cairo_set_source_surface(cairo, image.surface(), 0, 0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    cairo_surface_flush(result.surface());
    return result;
}

// Integer weights of 0.3, 0.6 and 0.1: white gives (765 + 1530 + 255) / 10 = 255, black gives 0.
int luminance(Pixel p) { return (p.red * 3 + p.green * 6 + p.blue) / 10; }

// Counts lit squares in a column, so a square lit out of order still raises or lowers the total.
unsigned litSquares(const Image& image, int column)
{
    unsigned lit = 0;
    for (int square = 0; square < 10; ++square)
        lit += isLit(image, column, square) ? 1u : 0u;
    return lit;
}

// The middle of the text's white ink in the band above the squares, between two x limits.
double textCentre(const Image& image, int fromX, int toX)
{
    // The span starts empty (left past right), so a band with no ink gives -1. Rows 0 to 17 count
    // from the top, and only pixels more than half opaque with bright red count, which leaves out
    // the dark outline.
    int left = toX, right = fromX - 1;
    for (int row = 0; row < kHeight - 156; ++row) {
        for (int x = fromX; x < toX; ++x) {
            const Pixel p = image.pixelAt(x, row);
            if (p.alpha > 128 && p.red > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // The middle of the inclusive pixel span: ink from x=10 to x=14 covers 10.0 to 15.0, giving
    // (10 + 14 + 1) / 2 = 12.5.
    return right >= left ? (left + right + 1) / 2.0 : -1;
}

} // namespace

// A value of 1.0 lights only the bottom square, and its text is centred on the column to within a
// point.
TEST(SliderImageTest, OneValueOfOne)
{
    const double values[] = {1.0};
    const Image image = createSliderImage(values, 1);
    EXPECT_EQ(image.size(), (Size{gaugeWidth(1), 174}));
    EXPECT_GE(SliderColumnLeft(0), 7) << "at least the margin of old";
    EXPECT_TRUE(isLit(image, 0, 0));
    EXPECT_EQ(litSquares(image, 0), 1u);
    EXPECT_NEAR(textCentre(image, 0, image.width()), columnMiddle(0), 1.0);
}

TEST(SliderImageTest, TwoValuesLightTheirOwnColumnsWithTheTextCentredOverEach)
{
    // 4.5 lights four squares, not five: a half value does not light the next square.
    const double values[] = {4.5, 7.0};
    const Image image = createSliderImage(values, 2);
    EXPECT_EQ(image.size(), (Size{gaugeWidth(2), 174}));
    EXPECT_GE(SliderColumnLeft(1) - SliderColumnLeft(0), 20) << "at least the pitch of old";
    EXPECT_EQ(litSquares(image, 0), 4u);
    EXPECT_EQ(litSquares(image, 1), 7u);
    for (int square = 0; square < 10; ++square) {
        EXPECT_EQ(isLit(image, 0, square), square < 4) << square;
        EXPECT_EQ(isLit(image, 1, square), square < 7) << square;
    }
    // The midpoint between the two column middles splits the image, so each text is measured only
    // against its own column.
    const int between = static_cast<int>(columnMiddle(0) + columnMiddle(1)) / 2;
    EXPECT_NEAR(textCentre(image, 0, between), columnMiddle(0), 1.0);
    EXPECT_NEAR(textCentre(image, between, image.width()), columnMiddle(1), 1.0);
}

// The texts of two columns (their outlines included) keep a clear gap between them and stay on
// the background, for every value from 0.0 to 10.0 in the desktop's font: "4.5" and "7.0" once
// read "4.57.0" and ran over the edges.
TEST(SliderImageTest, TheTextsOfAnyTwoValuesNeverTouchAndStayOnTheBackground)
{
    const int width = static_cast<int>(gaugeWidth(2));
    const int between = static_cast<int>(columnMiddle(0) + columnMiddle(1)) / 2;
    // leftEnd collects the rightmost ink left of the midpoint and rightStart the leftmost ink
    // right of it, over all 101 values; outermost and innermost bound all the ink seen.
    int leftEnd = 0, rightStart = width, outermost = width, innermost = 0;
    for (int tenths = 0; tenths <= 100; ++tenths) {
        const double values[] = {tenths / 10.0, tenths / 10.0};
        const Image image = createSliderImage(values, 2);
        // The text band: above the squares. Ink: the text or its outline over the background.
        for (int row = 0; row < kHeight - 7 - 150; ++row) {
            for (int x = 0; x < width; ++x) {
                // Alpha above 100 counts the white text and its dark outline alike, but not the
                // 38-alpha background.
                if (image.pixelAt(x, row).alpha <= 100)
                    continue;
                (x < between ? leftEnd : rightStart) = x < between ? std::max(leftEnd, x) : std::min(rightStart, x);
                outermost = std::min(outermost, x);
                innermost = std::max(innermost, x);
            }
        }
    }
    // A difference of 3 leaves at least two clear pixel columns between the nearest inks of the
    // two texts.
    EXPECT_GE(rightStart - leftEnd, 3) << "a clear gap between the two texts";
    // Columns 0 and 1 must stay clear; the next check keeps the last two columns clear the same
    // way.
    EXPECT_GE(outermost, 2) << "inside the rounded background";
    EXPECT_LE(innermost, width - 3) << "inside the rounded background";
}

// White text on a dark outline: over a white window and over a black one alike there is both
// text near white and an edge near black around it.
TEST(SliderImageTest, TheTextReadsOverWhiteAndOverBlack)
{
    const double values[] = {4.5};
    // Two backgrounds over two extremes: four composites, each checked on its own.
    for (const auto background : {SliderBackground::Translucent, SliderBackground::Opaque}) {
        for (const Color below : {Color::white(), Color::black()}) {
            const Image shown = over(createSliderImage(values, 1, background), below);
            int bright = 0, dark = 0;
            for (int row = 0; row < kHeight - 7 - 150; ++row) {
                for (int x = 0; x < shown.width(); ++x) {
                    // Above 230 counts as near white and below 40 as near black, so over white the
                    // dark pixels must come from the outline, and over black the bright ones from
                    // the text.
                    const int y = luminance(shown.pixelAt(x, row));
                    bright += y > 230 ? 1 : 0;
                    dark += y < 40 ? 1 : 0;
                }
            }
            // More than 20 of each, so a single stray pixel cannot pass.
            EXPECT_GT(bright, 20) << "the text";
            EXPECT_GT(dark, 20) << "its edge";
        }
    }
}

// Without a compositor the gauge covers what lies below: an opaque body in the look's graphite,
// unlit squares a shade lighter than it, lit ones white; only the rounded corners are clear.
TEST(SliderImageTest, TheOpaqueGaugeHasABodyInTheLookAndSquaresThatStandOut)
{
    const double values[] = {3.0};
    const Image image = createSliderImage(values, 1, SliderBackground::Opaque);
    EXPECT_EQ(image.size(), (Size{gaugeWidth(1), 174}));
    // x=3, y=80 lies in the body, left of the first column and clear of the rounded corners.
    const Pixel body = at(image, 3, 80);
    EXPECT_EQ(body.alpha, 255);
    // A range of red values is accepted for the body rather than one exact shade.
    EXPECT_GE(body.red, 0x16);
    EXPECT_LE(body.red, 0x23);
    // Square 5 of a 3.0 gauge is unlit.
    const Pixel unlit = at(image, columnMiddle(0), 7 + 15 * 5 + 6);
    EXPECT_EQ(unlit.alpha, 255);
    EXPECT_GE(luminance(unlit) - luminance(body), 20) << "unlit squares are not black on black";
    EXPECT_EQ(litSquares(image, 0), 3u);
    // The bottom-left corner pixel lies outside the rounded body, so it is fully clear.
    EXPECT_EQ(at(image, 0, 0).alpha, 0);
    // Rows 10 to 163 from the top lie between the corner curves, where every pixel across must be
    // opaque.
    for (int row = 10; row < kHeight - 10; ++row) {
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelAt(x, row).alpha, 255) << x << "," << row;
    }
}

TEST(SliderImageTest, BackgroundSquaresAndShadowsHaveTheirColours)
{
    const double values[] = {1.0};
    const Image image = createSliderImage(values, 1);
    // The rounded background is black at 0.15; its corners are cut away.
    EXPECT_EQ(at(image, 3, 80), (Pixel{0, 0, 0, 38}));
    // y=0 at x=0 is the bottom-left corner and y=173 at the last column is the top-right corner;
    // both are fully transparent.
    EXPECT_EQ(at(image, 0, 0), Pixel{});
    EXPECT_EQ(at(image, image.width() - 1, 173), Pixel{});
    // The translucent body keeps alpha 38 along its left edge, away from any square.
    EXPECT_EQ(at(image, 3, 20).alpha, 38);
    // An empty square: black at 0.5 over the background.
    EXPECT_EQ(at(image, columnMiddle(0), 7 + 15 * 5 + 6), (Pixel{0, 0, 0, 147}));
    // The lit square's shadow falls one point below it, not above.
    EXPECT_GT(at(image, columnMiddle(0), 6.5).alpha, 38 + 40);
    EXPECT_EQ(at(image, columnMiddle(0), 20.5).alpha, 38);
}

TEST(SliderImageTest, ValuesOutsideOneToTenLightAtMostTenSquares)
{
    struct Case {
        double value;
        unsigned lit;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values round down to whole squares: 9.5 lights 9 and 0.5 lights none; 10, 12.5 and +inf all
    // light 10 and read "10", while -3, -inf and NaN light none and read as written.
    for (const Case& c : {Case{10.0, 10, "10"}, Case{12.5, 10, "10"}, Case{inf, 10, "10"}, Case{9.5, 9, "9.5"},
                          Case{5.5, 5, "5.5"}, Case{1.0, 1, "1.0"}, Case{0.5, 0, "0.5"}, Case{0.0, 0, "0.0"},
                          Case{-3.0, 0, "-3.0"}, Case{-inf, 0, "-inf"}, Case{nan, 0, "nan"}}) {
        EXPECT_EQ(SliderLitSquares(c.value), c.lit) << c.value;
        EXPECT_EQ(SliderValueText(c.value), c.text) << c.value;
        const Image image = createSliderImage(&c.value, 1);
        EXPECT_EQ(litSquares(image, 0), c.lit) << c.value;
        // Nothing is drawn above the image's rounded top edge by an eleventh square.
        EXPECT_EQ(at(image, columnMiddle(0), 173), (Pixel{0, 0, 0, 38})) << c.value;
    }
}

TEST(SliderImageTest, NoValuesGiveTheBareBackgroundAndTooManyNoImage)
{
    // A null array with a count of 2 draws no columns: only the 6-wide background comes back.
    const Image image = createSliderImage(nullptr, 2);
    EXPECT_EQ(image.size(), (Size{6, 174}));
    // Wider than an image can be: nothing is drawn (and no column is visited).
    const std::vector<double> values(1700, 5.0);
    EXPECT_FALSE(createSliderImage(values.data(), 1700).isValid());
    // A count of four billion is rejected the same way as 1700.
    EXPECT_FALSE(createSliderImage(values.data(), 4000000000u).isValid());
}

TEST(RoundRectTest, RadiusIsLimitedToHalfTheShorterSide)
{
    struct Case {
        Rect rect;
        double radius;
        double used;
    };
    // Traced: a 12x40 rectangle with radius 10 uses 6, half of 12; 40x8 uses 4; a negative radius
    // becomes 0.
    for (const Case& c : {Case{{{0, 0}, {26, 174}}, 10, 10}, Case{{{0, 0}, {12, 40}}, 10, 6},
                          Case{{{5, 5}, {40, 8}}, 10, 4}, Case{{{0, 0}, {10, 10}}, -3, 0}}) {
        const BezierPath path = bezierPathWithRoundRectInRect(c.rect, c.radius);
        const auto& elements = path.elements();
        ASSERT_EQ(elements.size(), 5u);
        // The arc centres are the corners of the rectangle inset by the radius actually used.
        const Rect inner = c.rect.insetBy(c.used, c.used);
        const Point centres[] = {{inner.minX(), inner.minY()},
                                 {inner.maxX(), inner.minY()},
                                 {inner.maxX(), inner.maxY()},
                                 {inner.minX(), inner.maxY()}};
        // Four quarter arcs, each starting at the angle where the previous one ended, beginning at
        // the (minX, minY) corner; a Close ends the path.
        const double angles[][2] = {{180, 270}, {270, 360}, {0, 90}, {90, 180}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(elements[i].kind, BezierPath::Element::Kind::Arc);
            EXPECT_EQ(elements[i].point, centres[i]);
            EXPECT_EQ(elements[i].radius, c.used);
            EXPECT_EQ(elements[i].startAngle, angles[i][0]);
            EXPECT_EQ(elements[i].endAngle, angles[i][1]);
        }
        EXPECT_EQ(elements[4].kind, BezierPath::Element::Kind::Close);
    }
}

TEST(RoundRectTest, FillsTheRectangleBarItsCorners)
{
    Image image({40, 30});
    {
        // The block ends the canvas before any pixel of the image is read.
        ImageCanvas canvas(image);
        canvas.setColor(Color::white());
        canvas.fill(bezierPathWithRoundRectInRect({{0, 0}, {40, 30}}, 10));
    }
    // With radius 10 the arc centre is (10, 10): pixel (1, 1) has its centre at (1.5, 1.5), 12.0
    // away, so it is outside; (5, 5) is 6.4 away, so it is inside.
    for (auto [column, row] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {1, 1}})
        EXPECT_EQ(image.pixelAt(column, row).alpha, 0) << column << "," << row;
    for (auto [column, row] : {std::pair{20, 0}, {0, 15}, {39, 15}, {20, 29}, {5, 5}})
        EXPECT_EQ(image.pixelAt(column, row).alpha, 255) << column << "," << row;
}

class SensDrawerTest : public ::testing::Test {
protected:
    void SetUp() override { setMainDisplay(display_); }
    void TearDown() override { setMainDisplay(nullptr); }

    // A 1600x900 screen whose usable area starts 30 above the bottom and is 846 tall.
    std::shared_ptr<HeadlessDisplay> display_ =
        std::make_shared<HeadlessDisplay>(Size{1600, 900}, Rect{{0, 30}, {1600, 846}});
};

TEST_F(SensDrawerTest, FirstDrawShowsTheWindowNearTheLowerRightAboveTheScreenSaver)
{
    SensDrawer drawer;
    // BeginDraw alone opens no window; the window comes with the first Draw.
    drawer.BeginDraw();
    EXPECT_TRUE(display_->windows().empty());

    const double values[] = {3.0};
    drawer.Draw(values, 1);
    ASSERT_EQ(display_->windows().size(), 1u);
    const HeadlessWindowRecord& window = *display_->windows()[0];
    // The window's left edge is 100 in from the right (1600 - 100 = 1500), and its bottom is 100
    // above the usable area's bottom (30 + 100 = 130).
    EXPECT_EQ(window.frame, (Rect{{1500, 130}, {gaugeWidth(1), 174}}));
    // One level above the screen saver's, so the gauge stays over it.
    EXPECT_EQ(window.level, CGWindowLevelForKey(kCGScreenSaverWindowLevelKey) + 1);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(litSquares(window.content, 0), 3u);

    // The snapshot has the gauge at that place.
    const Image screen = display_->snapshot();
    // Snapshot rows count from the top: 900 - 130 - 174 = 596 is the window's top row, and 173 -
    // 13 more reaches y=13 from its bottom, the middle of square 0.
    EXPECT_EQ(screen.pixelAt(1500 + static_cast<int>(columnMiddle(0)), 900 - 130 - 174 + 173 - (7 + 6)),
              (Pixel{255, 255, 255, 255}));
}

TEST_F(SensDrawerTest, WithoutACompositorTheWindowShowsTheOpaqueGauge)
{
    const double values[] = {6.5, 2.0};
    // A fresh drawer for each compositor state; the window must show, pixel for pixel, the image
    // drawn with the matching background.
    for (const bool compositing : {false, true}) {
        display_->setCompositing(compositing);
        SensDrawer drawer;
        drawer.Draw(values, 2);
        const Image expected = createSliderImage(
            values, 2, compositing ? SliderBackground::Translucent : SliderBackground::Opaque);
        // The window just made for this pass is the last one, because the previous drawer was
        // destroyed at the end of its pass.
        const Image& shown = display_->windows().back()->content;
        ASSERT_EQ(shown.size(), expected.size());
        for (int row = 0; row < kHeight; ++row) {
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_EQ(shown.pixelAt(x, row), expected.pixelAt(x, row)) << compositing << " " << x << "," << row;
        }
    }
}

TEST_F(SensDrawerTest, EveryDrawReusesTheWindowRaisesItAndKeepsItsSize)
{
    SensDrawer drawer;
    const double one[] = {3.0};
    drawer.Draw(one, 1);
    const double two[] = {6.5, 2.0};
    drawer.Draw(two, 2);
    ASSERT_EQ(display_->windows().size(), 1u);
    const HeadlessWindowRecord& window = *display_->windows()[0];
    // Each Draw brings the window to the front again, so two draws count 2.
    EXPECT_EQ(window.orderFrontCount, 2);
    // The window keeps the first image's size even though the two-value image is wider.
    EXPECT_EQ(window.frame.size, (Size{gaugeWidth(1), 174}));
    // The two-value image centred in the one-value window: the middle of it shows.
    const Image expected = createSliderImage(two, 2).centredIn(window.frame.size);
    ASSERT_EQ(window.content.size(), expected.size());
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(window.content.pixelAt(x, row), expected.pixelAt(x, row)) << x << "," << row;
    }
}

TEST_F(SensDrawerTest, EndDrawAndDestructionCloseTheWindow)
{
    const double values[] = {5.0};
    {
        SensDrawer drawer;
        // EndDraw with nothing shown, and a second EndDraw in a row, have nothing to close and
        // leave no extra window behind.
        drawer.EndDraw();
        drawer.Draw(values, 1);
        drawer.EndDraw();
        drawer.EndDraw();
        ASSERT_EQ(display_->windows().size(), 1u);
        EXPECT_TRUE(display_->windows()[0]->closed);

        // Drawing again makes a new window.
        drawer.Draw(values, 1);
        ASSERT_EQ(display_->windows().size(), 2u);
        EXPECT_TRUE(display_->windows()[1]->visible);
    }
    // Leaving the block destroys the drawer, which closes the second window as well.
    EXPECT_TRUE(display_->windows()[1]->closed);
    EXPECT_FALSE(display_->windows()[1]->visible);
}

// The observer hears each gauge shown with its values, and one close per shown window, whether
// EndDraw or destruction closes it; a close with nothing shown is not heard.
TEST_F(SensDrawerTest, ObserverHearsEveryShownGaugeAndEachClose)
{
    std::vector<std::string> heard;
    // The observer is set on the class, not on one drawer, and both lambdas hold heard by
    // reference, so it is cleared with an empty observer before heard goes out of scope.
    SensDrawer::SetObserver({[&heard](const double values[], unsigned count) {
                                 std::string text = "shown";
                                 // Appended piece by piece: GCC 12's optimiser takes " " + text for an overlapping copy.
                                 for (unsigned i = 0; i < count; ++i) text.append(" ").append(SliderValueText(values[i]));
                                 heard.push_back(text);
                             },
                             [&heard] { heard.emplace_back("closed"); }});
    const double one[] = {9.5};
    const double two[] = {3.0, 7.0};
    {
        SensDrawer drawer;
        drawer.EndDraw();
        drawer.Draw(one, 1);
        drawer.Draw(two, 2);
        drawer.EndDraw();
        drawer.EndDraw();
        drawer.Draw(one, 1);
    }
    SensDrawer::SetObserver({});
    // Trace: the first EndDraw is not heard; the two Draws are two shown; the next EndDraw is one
    // closed and the one after it nothing; the last Draw shows again, and destruction closes it.
    EXPECT_EQ(heard, (std::vector<std::string>{"shown 9.5", "shown 3.0 7.0", "closed", "shown 9.5", "closed"}));
}

TEST(SensDrawerNoDisplayTest, DrawWithoutADisplayShowsNothingAndAsksOncePerOverlay)
{
    // With no $DISPLAY and no main display, the first Draw finds no display and writes exactly one
    // line to stderr.
    unsetenv("DISPLAY");
    setMainDisplay(nullptr);
    ::testing::internal::CaptureStderr();
    SensDrawer drawer;
    const double values[] = {5.0, 6.0};
    drawer.Draw(values, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "overlay: no X display ($DISPLAY is not set); the sensitivity overlay is not shown\n");

    // A display that comes up later is taken by the next overlay, not by later steps of this one.
    auto display = std::make_shared<HeadlessDisplay>();
    setMainDisplay(display);
    // The same overlay has already gone without a display, so the new one is not used yet.
    drawer.Draw(values, 2);
    EXPECT_TRUE(display->windows().empty());
    drawer.EndDraw();
    // After EndDraw, a new overlay begins and takes the display now installed.
    drawer.Draw(values, 2);
    EXPECT_EQ(display->windows().size(), 1u);
    // Clears the global display so later tests do not start with this one.
    setMainDisplay(nullptr);
}
