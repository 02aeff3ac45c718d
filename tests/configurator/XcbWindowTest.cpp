#include "XvfbServer.h"
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"

#include "configurator/APrefsController.h"
#include "configurator/ADrawerView.h"
#include "configurator/ClickWarnView.h"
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

TEST_F(XcbFixture, MainWindowWithItsDrawers)
{
    CustomWindow window;
    auto* background = new CustomView(window.contentArea());
    const QSize size = background->getBackGroundImage().deviceIndependentSize().toSize();
    ASSERT_FALSE(size.isEmpty());
    background->resize(size);
    window.setContentSize(size);
    window.move(300, 250);

    Drawer right(&window, Drawer::Edge::Right, {217, 399});
    right.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
    right.contentView()->setEnableBackGroundDrawing(true, false);
    right.setTopOffset(20);
    Drawer left(&window, Drawer::Edge::Left, {180, 399});
    left.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestControlPane.tiff"), false);
    left.contentView()->setEnableBackGroundDrawing(true, false);
    left.setTopOffset(20);

    window.show();
    right.openDrawer();
    left.openDrawer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&right, 5000));

    // Moved as the user would, the drawers come along.
    QTest::mousePress(background, Qt::LeftButton, {}, {300, 20});
    QTest::mouseMove(background, {300 - 100, 20 - 100});
    QTest::mouseRelease(background, Qt::LeftButton, {}, {300 - 100, 20 - 100});
    QCoreApplication::processEvents();
    ASSERT_EQ(window.pos(), QPoint(200, 150));
    const QPoint content = window.contentGeometry().topLeft();
    ASSERT_EQ(right.contentGeometry().topLeft(), content + QPoint(size.width(), 20));
    ASSERT_EQ(left.contentGeometry().topLeft(), content + QPoint(-180, 20));

    const QRect area = window.frameGeometry().united(left.frameGeometry()).united(right.frameGeometry());
    const QPoint insideRightPanel = right.contentGeometry().topLeft() + QPoint(100, 200);
    const QImage shot = grabWhenPainted(area.intersected(QGuiApplication::primaryScreen()->geometry()), insideRightPanel);
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("views-main-window-with-drawers.png"))));

    // Window and panels are drawn in the dark look, and the panels sit against the window.
    const QPoint origin = area.intersected(QGuiApplication::primaryScreen()->geometry()).topLeft();
    EXPECT_TRUE(isDark(averageColour(shot)));
    EXPECT_NE(shot.pixel(insideRightPanel - origin), qRgb(0, 0, 0));
    EXPECT_NE(shot.pixel(left.contentGeometry().topLeft() + QPoint(90, 200) - origin), qRgb(0, 0, 0));

    // Without a compositor X shows a see-through window's pixels as they are, so its shadow shows
    // only once composed: the three windows as they painted themselves, over a plain desktop.
    const QColor desktop(0x6a, 0x72, 0x80);
    QImage composed(area.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(desktop);
    {
        QPainter painter(&composed);
        for (QWidget* w : std::initializer_list<QWidget*>{&window, &left, &right}) {
            painter.drawPixmap(w->frameGeometry().topLeft() - area.topLeft(), w->grab());
        }
    }
    ASSERT_TRUE(composed.save(screenshotPath(QStringLiteral("views-shadows-composed.png"))));
    // Beneath the window's bottom edge the desktop is darkened, and further out it is not.
    const QPoint belowWindow = window.contentGeometry().bottomLeft() + QPoint(size.width() / 2, 3) - area.topLeft();
    EXPECT_LT(qGray(composed.pixel(belowWindow)), qGray(desktop.rgb()) - 10);
    EXPECT_EQ(composed.pixel(window.frameGeometry().bottomLeft() + QPoint(size.width() / 2, 0) - area.topLeft()), desktop.rgb());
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
