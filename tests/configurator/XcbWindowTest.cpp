#include "XvfbServer.h"
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"

#include "configurator/APrefsController.h"
#include "configurator/ADrawerView.h"
#include "configurator/ClickWarnView.h"
#include "configurator/CompositorWatch.h"
#include "configurator/ConfigView.h"
#include "configurator/ConfirmView.h"
#include "configurator/CustomMovieView.h"
#include "configurator/CustomView.h"
#include "configurator/CustomWindow.h"
#include "configurator/Drawer.h"
#include "configurator/ImageSlider.h"
#include "configurator/KeyInputWindow.h"
#include "configurator/MainWindow.h"
#include "configurator/Resources.h"
#include "configurator/SettingsView.h"
#include "configurator/SliderController.h"
#include "configurator/StartupView.h"
#include "configurator/SwitchView.h"

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Where the screenshots go: SWIFTCREST_SCREENSHOT_DIR, else the working folder.
QString screenshotPath(const QString& name)
{
    const QString folder = qEnvironmentVariable("SWIFTCREST_SCREENSHOT_DIR", QDir::currentPath());
    return QDir(folder).filePath(name);
}

bool isDark(QRgb pixel)
{
    return qRed(pixel) < 0x40 && qGreen(pixel) < 0x40 && qBlue(pixel) < 0x40;
}

QRgb averageColour(const QImage& image)
{
    const QImage one = image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return one.pixel(0, 0);
}

// Grabs the screen rectangle once the window system shows something other than the empty root
// inside `probe` (a bounded wait: the X server paints asynchronously).
QImage grabWhenPainted(const QRect& area, QPoint probe)
{
    QImage shot;
    const bool painted = QTest::qWaitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            return !shot.isNull() && shot.pixel(probe - area.topLeft()) != qRgb(0, 0, 0);
        },
        5000);
    return painted ? shot : QImage();
}

class XcbFixture : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
    }
};

// Owns the screen's compositing-manager selection while it lives, as a compositor does.
class FakeCompositor {
public:
    FakeCompositor()
    {
        fConnection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data;
        fOwner = xcb_generate_id(fConnection);
        xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, fOwner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(fConnection, xcb_intern_atom(fConnection, 0, sizeof name - 1, name), nullptr);
        xcb_set_selection_owner(fConnection, fOwner, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(fConnection);
    }
    ~FakeCompositor() { xcb_disconnect(fConnection); }

private:
    xcb_connection_t* fConnection;
    xcb_window_t fOwner;
};

// The window and its drawers are one window: dragged, the drawers come along; opened, a drawer
// widens the window and the content stays where it is. Without a compositor the window is cut to
// the shape of what it shows and has no shadow margin; with one it is see-through around the
// shape and shadowed, and it follows the compositor coming and going.
TEST_F(XcbFixture, MainWindowWithItsDrawers)
{
    ASSERT_FALSE(CompositorWatch::instance().isCompositing()) << "the tests' Xvfb runs no compositor";
    CustomWindow window;
    auto* background = new CustomView(window.contentArea());
    const QSize size = background->getBackGroundImage().deviceIndependentSize().toSize();
    ASSERT_FALSE(size.isEmpty());
    background->resize(size);
    window.setContentSize(size);
    window.moveContentTo({400, 250});

    Drawer right(&window, Drawer::Edge::Right, {200, 399});
    right.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
    right.contentView()->setEnableBackGroundDrawing(true, true);
    right.setTopOffset(20);
    Drawer left(&window, Drawer::Edge::Left, {160, 399});
    left.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestControlPane1.tiff"), false);
    left.contentView()->setEnableBackGroundDrawing(true, true);
    left.setTopOffset(20);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    right.openDrawer();
    left.openDrawer();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.contentGeometry().topLeft(), QPoint(400, 250)) << "the content stays where it was";
    EXPECT_EQ(window.frameGeometry(), QRect(400 - 160, 250, 160 + size.width() + 200, size.height()));
    EXPECT_TRUE(window.shadowMargins().isNull());

    // Moved as the user would, the drawers come along: they are the window's own.
    QTest::mousePress(background, Qt::LeftButton, {}, {300, 20});
    QTest::mouseMove(background, {300 - 100, 20 - 100});
    QTest::mouseRelease(background, Qt::LeftButton, {}, {300 - 100, 20 - 100});
    QCoreApplication::processEvents();
    const QPoint content = window.contentGeometry().topLeft();
    ASSERT_EQ(content, QPoint(300, 150));
    ASSERT_EQ(right.contentGeometry().topLeft(), content + QPoint(size.width(), 20));
    ASSERT_EQ(left.contentGeometry().topLeft(), content + QPoint(-160, 20));

    // Cut to its shape: the corners of the rounded art and the room above and below the drawers
    // are no part of the window, so nothing black shows there.
    const QRegion shape = window.mask();
    EXPECT_FALSE(shape.isEmpty());
    const QPoint inContent = window.contentArea()->pos();
    EXPECT_FALSE(shape.contains(inContent)) << "the content's rounded corner";
    EXPECT_TRUE(shape.contains(inContent + QPoint(size.width() / 2, size.height() / 2)));
    EXPECT_FALSE(shape.contains(QPoint(5, 5))) << "above the left drawer";
    EXPECT_TRUE(shape.contains(QPoint(80, 200))) << "inside the left drawer";

    const QRect area = window.frameGeometry().adjusted(-20, -20, 20, 20);
    const QPoint insideRightPanel = right.contentGeometry().topLeft() + QPoint(100, 200);
    const QImage shot = grabWhenPainted(area.intersected(QGuiApplication::primaryScreen()->geometry()), insideRightPanel);
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("views-main-window-with-drawers.png"))));
    EXPECT_TRUE(isDark(averageColour(shot)));

    // A compositor starts: the window becomes see-through round its shape and drops a shadow.
    {
        FakeCompositor compositor;
        ASSERT_TRUE(QTest::qWaitFor([] { return CompositorWatch::instance().isCompositing(); }, 5000));
        EXPECT_EQ(window.shadowMargins(), QMargins(14, 14, 14, 14));
        EXPECT_EQ(window.contentGeometry().topLeft(), content) << "the content stays where it was";
        EXPECT_TRUE(window.mask().isEmpty());
        EXPECT_FALSE(window.shadowImage().isNull());

        // As a compositor would show it, over a plain desktop.
        QCoreApplication::processEvents();
        const QColor desktop(0x6a, 0x72, 0x80);
        QImage composed(window.size(), QImage::Format_ARGB32_Premultiplied);
        composed.fill(desktop);
        {
            QPainter painter(&composed);
            painter.drawPixmap(0, 0, window.grab());
        }
        ASSERT_TRUE(composed.save(screenshotPath(QStringLiteral("views-shadows-composed.png"))));
        // Beneath the window's bottom edge the desktop is darkened, and further out it is not.
        const QPoint belowWindow = window.contentArea()->geometry().bottomLeft() + QPoint(size.width() / 2, 3);
        EXPECT_LT(qGray(composed.pixel(belowWindow)), qGray(desktop.rgb()) - 10);
        EXPECT_EQ(composed.pixel(QPoint(belowWindow.x(), composed.height() - 1)), desktop.rgb());
    }
    // And it stops again.
    ASSERT_TRUE(QTest::qWaitFor([] { return !CompositorWatch::instance().isCompositing(); }, 5000));
    EXPECT_TRUE(window.shadowMargins().isNull());
    EXPECT_EQ(window.contentGeometry().topLeft(), content);
    EXPECT_FALSE(window.mask().isEmpty());
}

// The six dialogs side by side in one picture.
TEST_F(XcbFixture, Dialogs)
{
    std::vector<std::unique_ptr<CustomWindow>> dialogs;
    auto add = [&dialogs](auto* view) {
        auto dialog = std::make_unique<CustomWindow>();
        view->setParent(dialog->contentArea());
        const QSize size = view->getBackGroundImage().deviceIndependentSize().toSize();
        view->resize(size);
        dialog->setContentSize(size);
        dialogs.push_back(std::move(dialog));
    };
    add(new StartupView);
    add(new ConfigView);
    add(new SettingsView);
    add(new SwitchView);
    add(new ConfirmView);
    add(new ClickWarnView);

    // Two rows of three, 16 apart.
    constexpr int kGap = 16;
    QPoint at(kGap, kGap);
    int rowHeight = 0;
    QRect area;
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
        CustomWindow& dialog = *dialogs[i];
        ASSERT_FALSE(dialog.size().isEmpty()) << "dialog " << i << " has no background image";
        if (i == 3) at = QPoint(kGap, at.y() + rowHeight + kGap);
        dialog.move(at);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
        area = area.united(dialog.frameGeometry());
        at.rx() += dialog.width() + kGap;
        rowHeight = std::max(rowHeight, dialog.height());
    }
    const QImage shot = grabWhenPainted(area.adjusted(-kGap, -kGap, kGap, kGap), dialogs.back()->geometry().center());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(isDark(averageColour(shot)));
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("views-dialogs.png"))));
}

// The main window as a user sees it, with both panes and its sliders drawn from their images.
TEST_F(XcbFixture, MainWindowWithSliders)
{
    // A preference folder of its own, and notifications kept in this process.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(std::make_unique<sc::prefs::NotificationInProcessTransport>());
    APrefsController prefs;
    prefs.initPrefs();

    const std::unique_ptr<QMovie> movie = Resources::movieNamed(QStringLiteral("doubleclick"));
    MainWindow window;
    window.fDblClickMovie->setMovie(movie.get());
    SliderController sliders(prefs, &window);
    sliders.awakeFromNib();
    prefs.setSensitivity(6.5);
    prefs.setMasterAccel(2.0);
    prefs.setMasterSensitivityOn(1);
    prefs.setMasterSensitivityX(4.0);
    prefs.setMasterSensitivityY(8.0);
    prefs.setScrollWheelSpeed(10.0);
    prefs.setOtfsOnScreen(1);
    {
        // Shown without setting the system's double-click time, which this test leaves alone.
        const QSignalBlocker quiet(window.fDblClickSpeed);
        window.fDblClickSpeed->setValue(6);
    }
    window.dpi1800Button->setChecked(true);
    window.pollRate1000HzButton->setChecked(true);
    window.profile2Button->setChecked(true);
    window.rightHandedButton->setChecked(true);
    window.glowLogoButton->setChecked(true);

    window.move(200, 150);
    window.show();
    window.leftDrawer->openDrawer();
    window.rightDrawer->openDrawer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.rightDrawer, 5000));

    const QRect area = window.frameGeometry().united(window.leftDrawer->frameGeometry()).united(window.rightDrawer->frameGeometry());
    const QPoint probe = window.fSliderSensitivity->mapToGlobal(QPoint(20, 20));
    const QImage shot = grabWhenPainted(area.intersected(QGuiApplication::primaryScreen()->geometry()), probe);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(isDark(averageColour(shot)));
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("configurator-main-window.png"))));
    // The wheel-speed bar is lit up to half its length (10 of 20) and dark beyond.
    const QPoint bar = window.fScrollSpeed->mapToGlobal(QPoint(0, 6)) - area.topLeft();
    const QRgb lit = averageColour(shot.copy(QRect(bar + QPoint(2, -3), QSize(70, 6))));
    const QRgb unlit = averageColour(shot.copy(QRect(bar + QPoint(88, -3), QSize(70, 6))));
    EXPECT_GT(qGreen(lit), qGreen(unlit) + 0x30);
    EXPECT_TRUE(isDark(unlit));
}

// On X11 a key's code comes from its X keycode (evdev + 8), which tells the right-hand modifiers
// from the left ones; a keycode the table lacks records nothing whatever Qt calls the key.
TEST_F(XcbFixture, KeysAreReadFromTheirXKeycodes)
{
    struct XKey {
        int qtKey;
        quint32 xKeycode;
    };
    const XKey keys[] = {
        {Qt::Key_Shift, 62},   // right Shift
        {Qt::Key_Alt, 108},    // right Alt: Option
        {Qt::Key_A, 38},       // A
        {Qt::Key_Control, 105}, // right Control
        {Qt::Key_B, 8 + 240},  // KEY_UNKNOWN: no virtual key code
    };
    KeyInputWindow window;
    window.setIsMacro(true);
    window.notifyBegin();
    for (const XKey& key : keys) {
        QKeyEvent press(QEvent::KeyPress, key.qtKey, {}, key.xKeycode, 0, 0);
        QCoreApplication::sendEvent(&window, &press);
    }
    EXPECT_EQ(window.keyCodes(), QStringList({"572", "573", "512", "574"}));
}

} // namespace

// Runs on an Xvfb of its own through Qt's xcb platform (none just to list the tests); without Xvfb
// the tests are skipped.
int main(int argc, char** argv)
{
    const bool listing = std::any_of(argv, argv + argc, [](const char* arg) { return std::strcmp(arg, "--gtest_list_tests") == 0; });
    std::optional<XvfbServer> display;
    if (!listing) display.emplace(1600, 1024);
    if (display && display->running()) {
        qputenv("DISPLAY", display->display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        if (!listing) std::fprintf(stderr, "Xvfb did not start; the tests that need it are skipped\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    display.reset();
    return status;
}
