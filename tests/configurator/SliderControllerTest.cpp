// Our platform headers first: Qt's "emit" keyword would clash with a method of that name.
#include "common/PreferenceDomain.h"
#include "common/HidUtils.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/iokit/IOHIDSystem.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include "configurator/APrefsController.h"
#include "configurator/BitMapSliderCell.h"
#include "configurator/ImageLookup.h"
#include "configurator/ImageSlider.h"
#include "configurator/MainWindow.h"
#include "configurator/SCSliderCell.h"
#include "configurator/SliderController.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;

namespace {

// A preference folder of its own holding one stored profile, the HID system of an in-process
// kernel, the main window with its sliders installed, and the controller bound to them.
class SliderFixture : public testing::Test {
protected:
    void SetUp() override
    {
        sc::core::setCurrentClock(&fClock);
        fFolder = std::filesystem::temp_directory_path() /
                  ("sliders-test-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(fFolder);
        std::filesystem::create_directories(fFolder);
        ::setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(fServer));
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());

        auto profile = make<Dictionary>();
        profile->set("Sensitivity", Number::float64(4.0));
        profile->set("MasterAccel", Number::float64(1.5));
        profile->set("MasterSensitivityX", Number::float64(6.0));
        profile->set("MasterSensitivityY", Number::float64(7.0));
        profile->set("ScrollWheelSpeed", Number::float64(10.0));
        profile->set("DblClickSpeed", Number::float64(6.0)); // shown as 4
        profile->set("MasterSensitivityOn", Number::int32(1));
        profile->set("MasterAccelOn", Number::int32(0));
        profile->set("OtfsOnScreen", Number::int32(1));
        auto profiles = make<Array>();
        profiles->append(make<Dictionary>());
        profiles->append(profile);
        for (int i = 2; i < 6; ++i) profiles->append(make<Dictionary>());
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int32(1));
        domain->set("ProfileArray", profiles);
        std::string error;
        ASSERT_TRUE(sc::core::writePropertyListFile(fFolder / (std::string(kPrefsDomain) + ".plist"), domain.get(), error)) << error;

        ASSERT_TRUE(fPrefs.prefsExist());
        fPrefs.initPrefs();
        fSliders = std::make_unique<SliderController>(fPrefs, &fWindow);
        fSliders->awakeFromNib();
        fSliders->setupSliders();
        fPrefs.performPrefsChange();
        fWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow, 2000));
    }

    void TearDown() override
    {
        fSliders.reset();
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::core::setCurrentClock(nullptr);
        std::filesystem::remove_all(fFolder);
    }

    // The system's double-click time in nanoseconds, as the HID system holds it.
    long long hidClickTime() const
    {
        auto parameters = fKernel.hidSystem()->copyProperty(kIOHIDParametersKey);
        auto* dictionary = sc::core::dynamicCast<Dictionary>(parameters.get());
        const Number* time = dictionary ? dictionary->getAs<Number>("HIDClickTime") : nullptr;
        return time ? time->int64Value() : -1;
    }

    // The x inside `slider` at which the knob stands for setting value `value`.
    static int xFor(const ImageSlider& slider, double value)
    {
        for (int x = 0; x < slider.width(); ++x) {
            if (slider.valueAt(x) >= static_cast<int>(value * slider.stepsPerUnit())) return x;
        }
        return slider.width() - 1;
    }

    sc::core::VirtualClock fClock;
    std::filesystem::path fFolder;
    sc::iokit::Kernel fKernel{IOWorkQueue::Mode::Inline, nullptr};
    sc::iokit::RegistryServer fServer{fKernel};
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<SliderController> fSliders;
};

struct SliderCase {
    const char* name;
    ImageSlider* MainWindow::*slider;
    double (APrefsController::*get)() const;
    bool continuous;
    double from;
    double to;
};

class SliderMouseTest : public SliderFixture, public testing::WithParamInterface<SliderCase> {};

// Dragging a slider: a continuous one sets its setting on every move, the others only when the
// mouse is released.
TEST_P(SliderMouseTest, DraggingReachesTheSetter)
{
    const SliderCase& c = GetParam();
    ImageSlider& slider = *(fWindow.*c.slider);
    EXPECT_EQ(slider.hasTracking(), c.continuous);
    const int y = slider.height() / 2;
    const int fromX = xFor(slider, c.from);
    const int toX = xFor(slider, c.to);
    // What the slider's steps make of the two places.
    const double from = static_cast<double>(slider.valueAt(fromX)) / slider.stepsPerUnit();
    const double to = static_cast<double>(slider.valueAt(toX)) / slider.stepsPerUnit();
    ASSERT_NEAR(to, c.to, 0.05);
    // The sliders whose setting a check box turns on take the mouse while it is on.
    fPrefs.setMasterAccelOn(1);
    fPrefs.setMasterSensitivityOn(1);
    fPrefs.performPrefsChange();
    const double stored = (fPrefs.*c.get)();

    QTest::mousePress(&slider, Qt::LeftButton, {}, {fromX, y});
    EXPECT_DOUBLE_EQ((fPrefs.*c.get)(), c.continuous ? from : stored);
    QTest::mouseMove(&slider, {toX, y});
    EXPECT_DOUBLE_EQ((fPrefs.*c.get)(), c.continuous ? to : stored);
    EXPECT_EQ(fPrefs.areControlsChanged(), c.continuous);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, {toX, y});
    EXPECT_DOUBLE_EQ((fPrefs.*c.get)(), to);
    EXPECT_TRUE(fPrefs.areControlsChanged());
}

INSTANTIATE_TEST_SUITE_P(
    Sliders, SliderMouseTest,
    testing::Values(SliderCase{"Sensitivity", &MainWindow::fSliderSensitivity, &APrefsController::sensitivity, false, 2.0, 8.5},
                    SliderCase{"MasterAccel", &MainWindow::fMasterAccel, &APrefsController::masterAccel, false, 0.5, 3.25},
                    SliderCase{"MasterSensitivityX", &MainWindow::fMasterSensitivityX, &APrefsController::masterSensitivityX, false, 1.0, 10.0},
                    SliderCase{"MasterSensitivityY", &MainWindow::fMasterSensitivityY, &APrefsController::masterSensitivityY, false, 3.0, 1.0},
                    SliderCase{"ScrollSpeed", &MainWindow::fScrollSpeed, &APrefsController::scrollWheelSpeed, true, 5.0, 17.0},
                    SliderCase{"DblClickSpeed", &MainWindow::fDblClickSpeed, &APrefsController::dblClickSpeed, true, 2.0, 9.0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A slider shows its value in its tooltip; one whose check box is off shows disabled, keeps its
// value and takes no drag; arrow keys move a slider a step and Page Up ten.
TEST_F(SliderFixture, SlidersShowTheirValueFollowTheirCheckBoxesAndTakeTheKeyboard)
{
    EXPECT_EQ(fWindow.fSliderSensitivity->toolTip(), QStringLiteral("4.0"));
    EXPECT_EQ(fWindow.fMasterAccel->toolTip(), QStringLiteral("1.50"));
    EXPECT_EQ(fWindow.fScrollSpeed->toolTip(), QStringLiteral("10"));

    // Acceleration is off in the stored profile, separate X and Y on.
    EXPECT_FALSE(fWindow.fMasterAccel->isEnabled());
    QTest::mouseClick(fWindow.fMasterAccel, Qt::LeftButton, {}, {xFor(*fWindow.fMasterAccel, 4.0), 10});
    EXPECT_DOUBLE_EQ(fPrefs.masterAccel(), 1.5);
    auto click = [](QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, {6, box->height() / 2}); };
    click(fWindow.fMasterAccelOn);
    EXPECT_TRUE(fWindow.fMasterAccel->isEnabled());
    EXPECT_DOUBLE_EQ(fPrefs.masterAccel(), 1.5);
    EXPECT_TRUE(fWindow.fMasterSensitivityX->isEnabled());
    click(fWindow.fMasterSensitivityOn);
    EXPECT_FALSE(fWindow.fMasterSensitivityX->isEnabled());
    EXPECT_FALSE(fWindow.fMasterSensitivityY->isEnabled());
    EXPECT_DOUBLE_EQ(fPrefs.masterSensitivityX(), 6.0);
    EXPECT_TRUE(fWindow.fSliderSensitivity->isEnabled());

    fWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fWindow, 2000));
    fWindow.fSliderSensitivity->setFocus();
    QTest::keyClick(fWindow.fSliderSensitivity, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(fPrefs.sensitivity(), 4.1);
    QTest::keyClick(fWindow.fSliderSensitivity, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(fPrefs.sensitivity(), 5.1);
    EXPECT_EQ(fWindow.fSliderSensitivity->toolTip(), QStringLiteral("5.1"));
}

// Setting a setting from code moves its control, without the control setting it back.
TEST_F(SliderFixture, SettersMoveTheirControls)
{
    struct Set {
        std::function<void()> set;
        std::function<bool()> shown;
    };
    const Set sets[] = {
        {[&] { fPrefs.setSensitivity(7.3); }, [&] { return fWindow.fSliderSensitivity->value() == 73; }},
        {[&] { fPrefs.setMasterAccel(2.25); }, [&] { return fWindow.fMasterAccel->value() == 225; }},
        {[&] { fPrefs.setMasterSensitivityX(2.0); }, [&] { return fWindow.fMasterSensitivityX->value() == 20; }},
        {[&] { fPrefs.setMasterSensitivityY(9.9); }, [&] { return fWindow.fMasterSensitivityY->value() == 99; }},
        {[&] { fPrefs.setScrollWheelSpeed(3.0); }, [&] { return fWindow.fScrollSpeed->value() == 3; }},
        {[&] { fPrefs.setDblClickSpeed(8.0); }, [&] { return fWindow.fDblClickSpeed->value() == 8; }},
        {[&] { fPrefs.setMasterSensitivityOn(0); }, [&] { return !fWindow.fMasterSensitivityOn->isChecked(); }},
        {[&] { fPrefs.setMasterAccelOn(1); }, [&] { return fWindow.fMasterAccelOn->isChecked(); }},
        {[&] { fPrefs.setOtfsOnScreen(0); }, [&] { return !fWindow.fOTFSOnScreenOn->isChecked(); }},
    };
    for (std::size_t i = 0; i < std::size(sets); ++i) {
        sets[i].set();
        EXPECT_TRUE(sets[i].shown()) << "setting " << i;
    }
    // The controls did not write back a rounded value.
    EXPECT_DOUBLE_EQ(fPrefs.masterAccel(), 2.25);
}

TEST_F(SliderFixture, CheckBoxesSetTheirSettings)
{
    // On the box itself (a check box takes clicks on its box and its text only).
    auto click = [](QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, {6, box->height() / 2}); };
    click(fWindow.fMasterAccelOn);
    EXPECT_EQ(fPrefs.masterAccelOn(), 1);
    click(fWindow.fMasterSensitivityOn);
    EXPECT_EQ(fPrefs.masterSensitivityOn(), 0);
    click(fWindow.fOTFSOnScreenOn);
    EXPECT_EQ(fPrefs.otfsOnScreen(), 0);
    EXPECT_TRUE(fPrefs.areControlsChanged());
}

// Right after launch every control shows the stored profile, the dirty flag is up (so the first
// Apply stores), and the stored double-click speed is the system's and this program's.
TEST_F(SliderFixture, SetupSlidersShowsTheStoredProfileAndRaisesTheDirtyFlag)
{
    // Controls and double-click time elsewhere, as before the profile was loaded.
    for (ImageSlider* slider : fWindow.findChildren<ImageSlider*>()) {
        const QSignalBlocker quiet(slider);
        slider->setValue(slider->minimum());
    }
    for (QCheckBox* box : {fWindow.fMasterSensitivityOn, fWindow.fMasterAccelOn, fWindow.fOTFSOnScreenOn}) {
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());
    }
    SetDblClickSpeed(0.0);
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(100);
    ASSERT_FALSE(fPrefs.areControlsChanged());

    fSliders->setupSliders();
    EXPECT_TRUE(fPrefs.areControlsChanged());
    EXPECT_EQ(fWindow.fSliderSensitivity->value(), 40);
    EXPECT_EQ(fWindow.fMasterAccel->value(), 150);
    EXPECT_EQ(fWindow.fMasterSensitivityX->value(), 60);
    EXPECT_EQ(fWindow.fMasterSensitivityY->value(), 70);
    EXPECT_EQ(fWindow.fScrollSpeed->value(), 10);
    EXPECT_EQ(fWindow.fDblClickSpeed->value(), 4);
    EXPECT_TRUE(fWindow.fMasterSensitivityOn->isChecked());
    EXPECT_FALSE(fWindow.fMasterAccelOn->isChecked());
    EXPECT_TRUE(fWindow.fOTFSOnScreenOn->isChecked());
    // Stored 6: the system's step 6 of its table.
    EXPECT_EQ(hidClickTime(), 1'700'000'000);
    EXPECT_EQ(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 1700);
}

// The double-click time follows the knob during the drag, before the mouse is released.
TEST_F(SliderFixture, DraggingTheDoubleClickSpeedChangesTheSystemTimeAtOnce)
{
    ImageSlider& slider = *fWindow.fDblClickSpeed;
    const int y = slider.height() / 2;
    QTest::mousePress(&slider, Qt::LeftButton, {}, {xFor(slider, 4.0), y});
    QTest::mouseMove(&slider, {xFor(slider, 9.0), y}); // stored 1
    EXPECT_EQ(hidClickTime(), 200'000'000);
    EXPECT_EQ(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 200);
    QTest::mouseMove(&slider, {xFor(slider, 0.0), y}); // stored 10
    EXPECT_EQ(hidClickTime(), 5'000'000'000);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, {xFor(slider, 0.0), y});
}

// ---- the cells' drawing ------------------------------------------------------------------------

const QRgb kFull = qRgb(0x1f, 0xb5, 0x00);
const QRgb kEmpty = qRgb(0x30, 0x34, 0x3d);
const QRgb kBar = qRgb(0xff, 0x00, 0x00);
const QRgb kKnob = qRgb(0x00, 0x00, 0xff);
const QRgb kGround = qRgb(0, 0, 0);

// Plain images of known colours and sizes in place of the resources, for one test.
class Images {
public:
    Images()
    {
        fSaved = ImageLookup::setFinder([](const QString& name) {
            const QHash<QString, std::pair<QSize, QRgb>> known = {
                {QStringLiteral("Full"), {{160, 12}, kFull}}, {QStringLiteral("Empty"), {{160, 12}, kEmpty}},
                {QStringLiteral("Bar"), {{40, 6}, kBar}},     {QStringLiteral("Knob"), {{6, 10}, kKnob}},
            };
            if (!known.contains(name)) return QPixmap();
            QPixmap pixmap(known[name].first);
            pixmap.fill(QColor(known[name].second));
            return pixmap;
        });
    }
    ~Images() { ImageLookup::setFinder(std::move(fSaved)); }
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

private:
    ImageLookup::Finder fSaved;
};

// The slider as it paints over black.
QImage render(ImageSlider& slider)
{
    QImage image(slider.size(), QImage::Format_RGB32);
    image.fill(kGround);
    slider.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

struct FillCase {
    const char* name;
    int minimum;
    int maximum;
    int value;
    int filled; // columns of the full image
};

class BitMapFillTest : public testing::TestWithParam<FillCase> {};

// The full image covers value ÷ maximum of the bar, rounded; the minimum does not enter.
TEST_P(BitMapFillTest, RevealsTheFullImageUpToTheValue)
{
    const FillCase& c = GetParam();
    Images images;
    ImageSlider slider;
    slider.resize(180, 16);
    slider.setRange(c.minimum, c.maximum);
    slider.setValue(c.value);
    slider.setCell(std::make_unique<BitMapSliderCell>(QStringLiteral("Full"), QStringLiteral("Empty")));
    const QImage image = render(slider);
    for (int x = 0; x < 160; ++x) EXPECT_EQ(image.pixel(x, 6), x < c.filled ? kFull : kEmpty) << "column " << x;
    // Drawn from the origin at the image's size, whatever the control's size.
    EXPECT_EQ(image.pixel(170, 6), kGround);
    EXPECT_EQ(image.pixel(20, 13), kGround);
    EXPECT_EQ(slider.cell()->knobThickness(), 12);
}

INSTANTIATE_TEST_SUITE_P(Values, BitMapFillTest,
                         testing::Values(FillCase{"Maximum", 0, 10, 10, 160}, FillCase{"Half", 0, 10, 5, 80},
                                         FillCase{"OddShare", 0, 7, 3, 69}, // 160 × 3/7 = 68.57
                                         FillCase{"Zero", 0, 10, 0, 0}, FillCase{"NonZeroMinimum", 2, 10, 6, 96}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BitMapSliderCellDeathTest, AMissingImageStopsTheProgram)
{
    Images images;
    EXPECT_DEATH(BitMapSliderCell(QStringLiteral("Nowhere"), QStringLiteral("Empty")), "BitMapSliderCell\\.cpp:[0-9]+: failed assertion `fFullImage'");
    EXPECT_DEATH(BitMapSliderCell(QStringLiteral("Full"), QStringLiteral("Nowhere")), "BitMapSliderCell\\.cpp:[0-9]+: failed assertion `fEmptyImage'");
}

// The bar hangs 8 in and 2 below the bar rectangle; the knob's bottom is 21 below its rectangle's
// top. A missing image leaves its part undrawn.
TEST(SCSliderCell, HangsTheBarAndKnobImagesFromTheirRectangles)
{
    Images images;
    ImageSlider slider;
    slider.resize(60, 32);
    slider.setRange(0, 10);
    slider.setValue(10);
    auto cell = std::make_unique<SCSliderCell>();
    cell->setBarImage(QStringLiteral("Bar"), QStringLiteral("Knob"));
    slider.setCell(std::move(cell));
    const QRect knob = slider.knobRect();
    ASSERT_EQ(knob.right(), 59);
    const QRect bar = slider.barRect();
    const QImage image = render(slider);
    const int barTop = bar.y() + bar.height() + 2 - 6;
    EXPECT_EQ(image.pixel(bar.x() + 8, barTop), kBar);
    EXPECT_EQ(image.pixel(bar.x() + 7, barTop), kGround);
    EXPECT_EQ(image.pixel(bar.x() + 8, barTop - 1), kGround);
    EXPECT_EQ(image.pixel(bar.x() + 8, barTop + 5), kBar);
    EXPECT_EQ(image.pixel(knob.x(), knob.y() + 21 - 10), kKnob);
    EXPECT_EQ(image.pixel(knob.x(), knob.y() + 20), kKnob);
    EXPECT_EQ(image.pixel(knob.x(), knob.y() + 21), kGround);
    EXPECT_EQ(image.pixel(knob.x() - 1, knob.y() + 15), kGround);

    auto barOnly = std::make_unique<SCSliderCell>();
    barOnly->setBarImage(QStringLiteral("Bar"), QStringLiteral("Nowhere"));
    slider.setCell(std::move(barOnly));
    const QImage withoutKnob = render(slider);
    EXPECT_EQ(withoutKnob.pixel(knob.x(), knob.y() + 15), kGround);
    EXPECT_EQ(withoutKnob.pixel(bar.x() + 8, barTop), kBar);
}

} // namespace
