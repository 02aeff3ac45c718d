/*
 * Exercises custom widgets through Qt Test: a frameless window with a shadow that is dragged by
 * its background view, drawers that follow a window's edges, a drawer panel's image placement and
 * transparency, a movie view that replays on a double click, and a scroller's drawing order.
 * TestImages supplies each named image at a given size for the fixture that needs it. The window
 * tests move the pointer in screen coordinates, then compare window positions, content geometry
 * and grabbed pixels. The scroller tests record the order of the overridden draw calls during each
 * repaint.
 */
#include "TestImages.h"
#include "configurator/ADrawerView.h"
#include "configurator/CustomMovieView.h"
#include "configurator/CustomView.h"
#include "configurator/CustomWindow.h"
#include "configurator/Drawer.h"
#include "configurator/SCScroller.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The window's outer frame extends past its content by this margin on every side, as the grab size
// 300 + 2 * kMargin shows.
constexpr int kMargin = ShadowedWindow::kShadowMargin;

// A window of 300 x 200 with its background view, shown at (200, 150) (its shadow's corner; the
// view is kShadowMargin further in).
class WindowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        fWindow.setContentSize({300, 200});
        // The view is a child of the content area, not of the window, so view coordinates start at
        // the content's corner.
        fView = new CustomView(fWindow.contentArea());
        fView->resize(300, 200);
        fWindow.move(200, 150);
        fWindow.show();
        // A bounded wait of 2 s, so a window that never shows fails SetUp instead of hanging.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow, 2000));
    }

    // Drags with the left button from `from` (in the view) until the pointer is at the screen
    // point `to`.
    void drag(QPoint from, QPoint to)
    {
        // The press is given in view coordinates, while the move and release are converted from
        // the global point, so the pointer ends exactly at `to`.
        QTest::mousePress(fView, Qt::LeftButton, {}, from);
        QTest::mouseMove(fView, fView->mapFromGlobal(to));
        QTest::mouseRelease(fView, Qt::LeftButton, {}, fView->mapFromGlobal(to));
        // Delivers the queued events so the window's move has happened before the test reads any
        // positions.
        QCoreApplication::processEvents();
    }

    // The background image is the content's size, 300 x 200, which IsBorderlessAndSeeThrough
    // checks.
    TestImages fImages{{{QStringLiteral("SwiftcrestDLBackGround"), QSize(300, 200)}}};
    CustomWindow fWindow;
    CustomView* fView = nullptr;
};

TEST_F(WindowFixture, IsBorderlessAndSeeThrough)
{
    EXPECT_TRUE(fWindow.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(fWindow.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(fView->getBackGroundImage().size(), QSize(300, 200));
}

TEST_F(WindowFixture, DraggedByItsBackground)
{
    // A drag of (100, 50) moves the window from (200, 150) to (300, 200); the initial location is
    // the press point in window coordinates, which include the shadow margin: (40 + kMargin, 30 +
    // kMargin).
    drag({40, 30}, fView->mapToGlobal(QPoint(40 + 100, 30 + 50)));
    EXPECT_EQ(fWindow.pos(), QPoint(300, 200));
    EXPECT_EQ(fWindow.getInitialLocation(), QPointF(40 + kMargin, 30 + kMargin));
}

TEST_F(WindowFixture, TopEdgeStopsAtTheScreenTopOtherSidesDoNot)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // With the press at view (40, 30), the content's corner would land at (left − 100, top − 130);
    // only y is clamped, to top, and x stays at left − 100.
    drag({40, 30}, {screen.left() - 60, screen.top() - 100});
    EXPECT_EQ(fWindow.contentGeometry().topLeft(), QPoint(screen.left() - 100, screen.top()));

    // The same arithmetic gives (right + 100 − 40, bottom + 100 − 30) = (right + 60, bottom + 70),
    // with no clamping on the right or bottom.
    drag({40, 30}, {screen.right() + 100, screen.bottom() + 100});
    EXPECT_EQ(fWindow.contentGeometry().topLeft(), QPoint(screen.right() + 60, screen.bottom() + 70));
}

TEST_F(WindowFixture, CastsASoftShadowThatIsNotDraggable)
{
    const QImage window = fWindow.grab().toImage();
    ASSERT_EQ(window.size(), QSize(300 + 2 * kMargin, 200 + 2 * kMargin));
    // Below the content the shadow fades outwards, to nothing at the window's edge; it is deeper
    // below than above, since it falls downwards.
    const int x = kMargin + 150;
    const int below = kMargin + 200;
    EXPECT_GT(qAlpha(window.pixel(x, below)), qAlpha(window.pixel(x, below + 6)));
    EXPECT_GT(qAlpha(window.pixel(x, below + 6)), 0);
    EXPECT_EQ(qAlpha(window.pixel(x, window.height() - 1)), 0);
    // One pixel below the content is more opaque than two pixels above it, so the shadow is
    // heavier underneath.
    EXPECT_GT(qAlpha(window.pixel(x, below + 1)), qAlpha(window.pixel(x, kMargin - 2)));
    // Shadow pixels are black, so only their alpha varies.
    EXPECT_EQ(qGray(window.pixel(x, below + 1)), 0);
    // The content itself is as the image has it.
    EXPECT_EQ(window.pixel(kMargin + 150, kMargin + 100), qRgb(0x23, 0x26, 0x2e));

    // The press at (4, 4) in window coordinates is the spot the test expects to be shadow; the
    // drag of (100, 100) must leave the window at (200, 150).
    QTest::mousePress(&fWindow, Qt::LeftButton, {}, {4, 4});
    QTest::mouseMove(&fWindow, {104, 104});
    QTest::mouseRelease(&fWindow, Qt::LeftButton, {}, {104, 104});
    EXPECT_EQ(fWindow.pos(), QPoint(200, 150));
}

TEST_F(WindowFixture, OtherButtonsDoNotDrag)
{
    // A right-button press, move and release leave the window where it is.
    QTest::mousePress(fView, Qt::RightButton, {}, {40, 30});
    QTest::mouseMove(fView, {140, 130});
    QTest::mouseRelease(fView, Qt::RightButton, {}, {140, 130});
    EXPECT_EQ(fWindow.pos(), QPoint(200, 150));
}

TEST_F(WindowFixture, DrawersFollowTheirWindow)
{
    // The right drawer is 200 x 150 and placed 20 below the top; the left one is 120 x 150.
    Drawer right(&fWindow, Drawer::Edge::Right, {200, 150});
    right.setTopOffset(20);
    Drawer left(&fWindow, Drawer::Edge::Left, {120, 150});
    right.openDrawer();
    left.openDrawer();
    ASSERT_TRUE(right.isVisible());
    // Against the window's content (its visible edge), not its shadow.
    const QPoint content = fWindow.contentGeometry().topLeft();
    // The right drawer starts at the content's width (300) and the offset 20; the left one starts
    // its own width (120) to the left.
    EXPECT_EQ(right.contentGeometry(), QRect(content + QPoint(300, 20), QSize(200, 150)));
    EXPECT_EQ(left.contentGeometry(), QRect(content + QPoint(-120, 0), QSize(120, 150)));

    // A drag of (50, 30) moves both drawers by the same amount.
    drag({40, 30}, {fView->mapToGlobal(QPoint(40 + 50, 30 + 30))});
    EXPECT_EQ(right.contentGeometry().topLeft(), content + QPoint(350, 50));
    EXPECT_EQ(left.contentGeometry().topLeft(), content + QPoint(-70, 30));

    // A left drawer grows away from the window.
    left.setContentSize({160, 150});
    // The left drawer's x is 50 − 160 = −110, so its right edge stays against the window.
    EXPECT_EQ(left.contentGeometry().topLeft(), content + QPoint(-110, 30));

    // Hiding the window hides an open drawer and showing it brings the drawer back; after
    // closeDrawer, a hide and show keep it hidden.
    fWindow.hide();
    EXPECT_FALSE(right.isVisible());
    fWindow.show();
    EXPECT_TRUE(right.isVisible());
    right.closeDrawer();
    fWindow.hide();
    fWindow.show();
    EXPECT_FALSE(right.isVisible());
}

// The drawer panel's image position for each side and state, for a 217 x 399 image.
struct PanelCase {
    const char* name;
    bool onRight;
    bool animation;
    bool finalState;
    // Width of the repaint rectangle passed to imageX; entryX is the x value passed with it, and
    // expectedX is the result.
    int dirtyWidth;
    int entryX;
    int expectedX;
};

class DrawerPanelTest : public testing::TestWithParam<PanelCase> {};

TEST_P(DrawerPanelTest, PlacesTheImage)
{
    const PanelCase& c = GetParam();
    TestImages images{{{QStringLiteral("Pane"), QSize(217, 399)}}};
    ADrawerView view;
    view.setBackGroundImage(QStringLiteral("Pane.tiff"), c.onRight);
    view.setAnimationMode(c.animation);
    view.setEnableBackGroundDrawing(true, c.finalState);
    // The dirty rectangle is always 399 high, the image's height; only its width varies between
    // cases.
    EXPECT_EQ(view.imageX(QRect(0, 0, c.dirtyWidth, 399), c.entryX), c.expectedX);
}

// Animating on the right gives −dirtyWidth (−100); the final state on the right gives dirtyWidth −
// 217 + 16 = −101; and each opening case, right or left, returns entryX unchanged. The left side
// in its final state gives 0.
INSTANTIATE_TEST_SUITE_P(Sides, DrawerPanelTest,
                         testing::Values(PanelCase{"RightAnimating", true, true, false, 100, -195, -100},
                                         PanelCase{"RightFinal", true, false, true, 100, -195, 100 - 217 + 16},
                                         PanelCase{"RightOpening", true, false, false, 100, -195, -195},
                                         PanelCase{"LeftFinal", false, false, true, 100, -50, 0},
                                         PanelCase{"LeftOpening", false, false, false, 100, -50, -50}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DrawerPanel, TakesTheImageSizeAndCutsTheNotchOnlyWhileNotFinal)
{
    TestImages images{{{QStringLiteral("Pane"), QSize(217, 399)}}};
    QWidget parent;
    parent.resize(217, 399);
    auto* view = new ADrawerView(&parent);
    // Setting the image resizes the view to the image's size at the origin.
    view->setBackGroundImage(QStringLiteral("Pane"), true);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 217, 399));
    EXPECT_GT(view->getDbgID(), 0);

    view->move(-195, 0);
    // drawerShouldOpen(nullptr) answers true and leaves the view's geometry as it was.
    EXPECT_TRUE(view->drawerShouldOpen(nullptr));
    EXPECT_EQ(view->geometry(), QRect(-195, 0, 217, 399));
    view->move(0, 0);

    // While not final, a small cut at the left edge around row 199 (near the middle of 399) is
    // transparent: (2, 199) is clear while (10, 199) and (2, 150) are opaque.
    view->setEnableBackGroundDrawing(true, false);
    QImage notched = view->grab().toImage();
    EXPECT_EQ(qAlpha(notched.pixel(2, 199)), 0);
    EXPECT_EQ(qAlpha(notched.pixel(10, 199)), 255);
    EXPECT_EQ(qAlpha(notched.pixel(2, 150)), 255);

    // In its final state the panel overhangs the drawer by 16 and has no notch.
    view->setEnableBackGroundDrawing(true, true);
    QImage final = view->grab().toImage();
    // In the final state, columns before 16 are transparent and the image begins at 16.
    EXPECT_EQ(qAlpha(final.pixel(15, 10)), 0);
    EXPECT_EQ(qAlpha(final.pixel(16, 10)), 255);
    EXPECT_EQ(qAlpha(final.pixel(20, 199)), 255);

    view->setEnableBackGroundDrawing(false, true);
    // With background drawing off, nothing is painted.
    EXPECT_EQ(qAlpha(view->grab().toImage().pixel(100, 100)), 0);
}

// A two-frame, one-pixel GIF: black, then white.
QByteArray twoFrameGif()
{
    static const unsigned char kBytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
        0x3B};
    // `sizeof` gives the full length of the table, so the buffer holds every byte.
    return QByteArray(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

class MovieFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // fBuffer is declared before fMovie and fMovie before fView, so members are destroyed view
        // first, then movie, then buffer, and the movie never outlives its data.
        fBuffer.setData(twoFrameGif());
        fMovie = std::make_unique<QMovie>(&fBuffer);
        // Fails SetUp if the movie cannot read the data.
        ASSERT_TRUE(fMovie->isValid());
        fView.resize(40, 40);
        fView.setMovie(fMovie.get());
        fView.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fView, 2000));
    }

    QBuffer fBuffer;
    std::unique_ptr<QMovie> fMovie;
    CustomMovieView fView;
};

TEST_F(MovieFixture, RestsOnItsLastFrame)
{
    // Once shown, the movie stops on frame 1, the last of its two frames.
    EXPECT_EQ(fMovie->currentFrameNumber(), 1);
    EXPECT_EQ(fMovie->state(), QMovie::NotRunning);
}

TEST_F(MovieFixture, ASingleClickOrAnotherButtonDoesNotReplay)
{
    QTest::mouseClick(&fView, Qt::LeftButton);
    QTest::mouseDClick(&fView, Qt::RightButton);
    EXPECT_EQ(fMovie->state(), QMovie::NotRunning);
    EXPECT_EQ(fMovie->currentFrameNumber(), 1);
}

TEST_F(MovieFixture, ADoubleClickReplaysFromTheFirstFrameAndAThirdClickDoesNothing)
{
    QList<int> frames;
    // Records each frame index the movie emits, so the test can see that the replay began at frame
    // 0.
    QObject::connect(fMovie.get(), &QMovie::frameChanged, [&frames](int frame) { frames << frame; });
    QTest::mouseDClick(&fView, Qt::LeftButton);
    EXPECT_EQ(fMovie->state(), QMovie::Running);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first(), 0);

    // Stops the movie and steps it to its last frame, back to the resting state, before checking
    // that a single click does nothing.
    fMovie->stop();
    fMovie->jumpToNextFrame();
    ASSERT_EQ(fMovie->currentFrameNumber(), 1);
    QTest::mouseClick(&fView, Qt::LeftButton);
    EXPECT_EQ(fMovie->state(), QMovie::NotRunning);
    EXPECT_EQ(fMovie->currentFrameNumber(), 1);
}

// Records the order in which the scroller draws its parts.
class TracingScroller : public SCScroller {
public:
    QStringList fTrace;

protected:
    // Each override appends its name and then calls the base, so what is drawn stays the same and
    // only the order is recorded.
    void drawTopCap(QPainter& painter) override
    {
        fTrace << QStringLiteral("cap");
        SCScroller::drawTopCap(painter);
    }
    void drawKnob(QPainter& painter) override
    {
        fTrace << QStringLiteral("knob");
        SCScroller::drawKnob(painter);
    }
    void drawArrow(QPainter& painter, int arrow) override
    {
        fTrace << QStringLiteral("arrows");
        SCScroller::drawArrow(painter, arrow);
    }
    void drawKnobSlotInRect(QPainter& painter, const QRect& slot) override
    {
        fTrace << QStringLiteral("slot");
        SCScroller::drawKnobSlotInRect(painter, slot);
    }
};

class ScrollerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // 15 wide and 120 tall, with the range 0 to 100.
        fScroller.resize(15, 120);
        fScroller.setRange(0, 100);
        fScroller.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fScroller, 2000));
        // Drains the repaints caused by showing, so every test starts with an empty trace.
        settle();
        fScroller.fTrace.clear();
    }
    // Runs the pending repaints; a bounded number of rounds must leave none.
    void settle()
    {
        // Five rounds of processEvents; the tests that expect no further drawing rely on this
        // bound.
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }

    TestImages fImages{{{QStringLiteral("ScrollerKnob"), QSize(15, 20)},
                        {QStringLiteral("ScrollerSlot"), QSize(15, 20)},
                        {QStringLiteral("ScrollerArrowUp"), QSize(15, 15)},
                        {QStringLiteral("ScrollerArrowDown"), QSize(15, 15)}}};
    TracingScroller fScroller;
};

TEST_F(ScrollerFixture, KeepsItsTopRectangles)
{
    // The top position rectangle is 4 high, while its drawing rectangle is 5.
    EXPECT_EQ(fScroller.getTopPositionRect(), QRect(0, 0, 15, 4));
    EXPECT_EQ(fScroller.getTopDrawRect(), QRect(0, 0, 15, 5));
}

TEST_F(ScrollerFixture, WholeRedrawDrawsTheCapLast)
{
    // repaint draws at once, so the trace is complete when it returns.
    fScroller.repaint();
    EXPECT_EQ(fScroller.fTrace, QStringList({"slot", "arrows", "knob", "cap"}));
    fScroller.fTrace.clear();
    settle();
    // A full repaint leaves no further paint queued.
    EXPECT_TRUE(fScroller.fTrace.isEmpty());
}

TEST_F(ScrollerFixture, TopRedrawDrawsTheCapFirst)
{
    // A rectangle equal to the top position rectangle draws the cap first.
    fScroller.repaint(QRect(0, 0, 15, 4));
    EXPECT_EQ(fScroller.fTrace, QStringList({"cap", "slot", "arrows", "knob"}));
}

TEST_F(ScrollerFixture, OtherPartialRedrawDrawsNoCapButAsksForItOnce)
{
    // A partial rectangle away from the top draws no cap; the later settle shows one more full
    // sequence, cap first, and only one.
    fScroller.repaint(QRect(0, 40, 15, 30));
    EXPECT_EQ(fScroller.fTrace, QStringList({"slot", "arrows", "knob"}));
    fScroller.fTrace.clear();
    settle();
    EXPECT_EQ(fScroller.fTrace, QStringList({"cap", "slot", "arrows", "knob"}));
}

} // namespace
