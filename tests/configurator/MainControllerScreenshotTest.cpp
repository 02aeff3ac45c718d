// The main window as its controller shows it, on Qt's xcb platform under a private Xvfb: two
// profiles, each left pane open, and the advanced-function pane recording a macro. The pictures
// go to SWIFTCREST_SCREENSHOT_DIR (else the working folder). Part of the xcb tests, whose
// main starts the Xvfb.
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "common/PreferenceDomain.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include "common/MappingData.h"
#include "configurator/ADialogController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/Resources.h"
#include "configurator/ADrawerView.h"
#include "configurator/APrefsController.h"
#include "configurator/Drawer.h"
#include "configurator/MainController.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "configurator/SliderController.h"
#include "configurator/WindowControllers.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using sc::core::make;

namespace {

QString screenshotPath(const QString& name)
{
    // Uses the folder named by SWIFTCREST_SCREENSHOT_DIR, or the current directory when it is
    // unset.
    const QString folder = qEnvironmentVariable("SWIFTCREST_SCREENSHOT_DIR", QDir::currentPath());
    return QDir(folder).filePath(name);
}

// Smoothly scaling the whole image down to one pixel gives roughly its average colour.
QRgb averageColour(const QImage& image) { return image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(0, 0); }

// Each test gets a temporary home holding a written domain, an in-process registry server and
// in-process notifications, all set up before the window controllers are built. Tests are skipped
// unless Qt runs on the xcb platform.
class MainScreenshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(fHome.isValid());
        // Set before forgetAllDomains, so the store next reads the domain from the temporary home.
        qputenv("XDG_CONFIG_HOME", fHome.path().toLocal8Bit());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        // Registry calls go to fServer in this process; TearDown clears the transport before the
        // fixture's server is destroyed.
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(fServer));
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        // The domain must be on disk before the controllers are built and launched, since they
        // load the profiles from it.
        writeDomain();

        fControllers = std::make_unique<WindowControllers>(fWindow, fPrefs);
        fController = &fControllers->controller;
        // The finder always answers true.
        fController->setDriverFinder([] { return true; });
        fController->awakeFromNib();
        // A fixed position, so the grabbed frame lies on the screen.
        fWindow.move(340, 120);
        fWindow.show();
        fController->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow, 5000));
    }

    void TearDown() override
    {
        // The controllers are destroyed before the registry transport is cleared, while they can
        // still reach the server.
        fControllers.reset();
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    // Profile 2: 1800 dpi, 1000 Hz, logo light, right hand, a little acceleration. Profile 4: 450
    // dpi, 500 Hz, both lights, left hand, separate X and Y sensitivity.
    void writeDomain()
    {
        auto profileWith = [](std::initializer_list<std::pair<const char*, double>> values) {
            auto p = make<OSDictionary>();
            for (auto [key, value] : values) {
                // Whole values become int32 and the rest float64: 6.5 is stored as a float, while
                // 4.0 is stored as the integer 4.
                if (value == static_cast<int>(value)) p->set(key, OSNumber::int32(static_cast<int>(value)));
                else p->set(key, OSNumber::float64(value));
            }
            return p;
        };
        auto profiles = make<OSArray>();
        // Slots 2 and 4 hold the two profiles described above and the other four are empty, with
        // slot 2 being the current ProfileNumber.
        for (int i = 0; i < 6; ++i) {
            if (i == 2) {
                profiles->append(profileWith({{"Resolution", 2}, {"PollingRate", 2}, {"GlowLogoOn", 1}, {"LeftHanded", 0}, {"DblClickSpeed", 4},
                                              {"Sensitivity", 6.5}, {"MasterAccelOn", 1}, {"MasterAccel", 1.5},
                                              {"ScrollWheelSpeed", 8}, {"OtfsOnScreen", 1}}));
            } else if (i == 4) {
                profiles->append(profileWith({{"Resolution", 0}, {"PollingRate", 1}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                                              {"LeftHanded", 1}, {"Sensitivity", 4.0}, {"DblClickSpeed", 6}, {"MasterSensitivityOn", 1},
                                              {"MasterSensitivityX", 3.5}, {"MasterSensitivityY", 7.5}, {"ScrollWheelSpeed", 14}}));
            } else {
                profiles->append(make<OSDictionary>());
            }
        }
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int32(2));
        domain->set("ProfileArray", profiles);
        domain->set("FirmwareVersion", OSNumber::int32(0x0201));
        std::string error;
        // Same file name as the store reads: <kPrefsDomain>.plist in the configuration home.
        ASSERT_TRUE(sc::core::writePropertyListFile(fHome.path().toStdString() + "/" + kPrefsDomain + ".plist", domain.get(), error))
            << error;
    }

    // The window (its drawers are part of it), once the X server shows it.
    void shoot(const QString& name)
    {
        // Only the part of the window frame that lies on the primary screen is grabbed.
        const QRect area = fWindow.frameGeometry().intersected(QGuiApplication::primaryScreen()->geometry());
        // A point inside the 450 dpi button. While it is still pure black the window is taken as
        // not yet painted.
        const QPoint probe = fWindow.dpi450Button->mapToGlobal(QPoint(10, 10));
        QImage shot;
        // A bounded wait: the X server paints asynchronously.
        QTest::qWait(200);
        // Grabs again until the probe is no longer black or 5 seconds pass; shot keeps the last
        // grab.
        const bool painted = QTest::qWaitFor(
            [&] {
                shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                // Subtracting the grabbed area's corner turns the global probe point into a
                // position in the shot.
                return !shot.isNull() && shot.pixel(probe - area.topLeft()) != qRgb(0, 0, 0);
            },
            5000);
        ASSERT_TRUE(painted);
        const QRgb average = averageColour(shot);
        // A dark average gray checks that the window is drawn in its dark look.
        EXPECT_LT(qGray(average), 0x50) << "the dark look";
        ASSERT_TRUE(shot.save(screenshotPath(name)));
    }

    QTemporaryDir fHome;
    // Declared before fServer, which is built from it; members are destroyed in reverse, so the
    // controllers go first and the kernel last.
    sc::iokit::Kernel fKernel{IOWorkQueue::Mode::Inline, nullptr};
    sc::iokit::RegistryServer fServer{fKernel};
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<WindowControllers> fControllers;
    MainController* fController = nullptr;
};

TEST_F(MainScreenshotTest, Profiles)
{
    shoot(QStringLiteral("main-profile-2.png"));
    QTest::mouseClick(fWindow.profile4Button, Qt::LeftButton);
    // Profile 4 is stored left-handed, so clicking it must check that button.
    ASSERT_TRUE(fWindow.leftHandedButton->isChecked());
    shoot(QStringLiteral("main-profile-4.png"));
}

// The agent switched to a rule's profile: the window shows that profile and the application
// holding it, and does not take it for the user's choice; the user's own switch clears the line.
TEST_F(MainScreenshotTest, AProfileHeldByAnApplicationsRule)
{
    // A notification like the agent's, naming profile 4 and the application holding it.
    auto userInfo = make<OSDictionary>();
    userInfo->set("ProfileNumber", OSNumber::int32(4));
    userInfo->set("Application", make<OSString>("steam_app_570"));
    // Runs due run-loop work for up to 10 rounds, stopping as soon as runDue does nothing, so the
    // posted notification is handled before the checks.
    auto deliver = [] {
        for (int i = 0; i < 10 && sc::core::RunLoop::current().runDue(); ++i) {
        }
    };
    sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName, "ProfileChange",
                                                                               userInfo.get());
    deliver();
    EXPECT_TRUE(fWindow.profile4Button->isChecked());
    EXPECT_EQ(fWindow.profileHolderField->text(), QStringLiteral("held by steam_app_570"));
    // The switch made by the notification is not left pending as a change to store.
    EXPECT_TRUE(fPrefs.performPrefsChange()) << "nothing to store";
    shoot(QStringLiteral("main-profile-held.png"));
    QTest::mouseClick(fWindow.profile2Button, Qt::LeftButton);
    // Without an Application entry the notification names no holder, and the holder line empties.
    userInfo->remove("Application");
    userInfo->set("ProfileNumber", OSNumber::int32(2));
    sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName, "ProfileChange",
                                                                               userInfo.get());
    deliver();
    EXPECT_TRUE(fWindow.profileHolderField->text().isEmpty());
}

TEST_F(MainScreenshotTest, LeftPanes)
{
    QTest::mouseClick(fWindow.sensitivityPaneButton, Qt::LeftButton);
    // The first click opens the sensitivity pane; the second click below closes it before the
    // advanced settings pane is opened.
    ASSERT_EQ(fController->leftState(), 1);
    shoot(QStringLiteral("main-sensitivity-pane.png"));
    QTest::mouseClick(fWindow.sensitivityPaneButton, Qt::LeftButton);
    QTest::mouseClick(fWindow.advSettingsPaneButton, Qt::LeftButton);
    ASSERT_EQ(fController->leftState(), 3);
    shoot(QStringLiteral("main-settings-pane.png"));
}

// The longest names on every label: whole, smaller where they must be, a shorter name where even
// that is too long (the whole one in the tooltip).
TEST_F(MainScreenshotTest, LongestNamesOnEveryLabel)
{
    struct Assignment {
        int input;
        int type;
        const char* aux;
    };
    // Each of the seven inputs gets an assignment with a long name, and input 3 is on-the-fly
    // sensitivity.
    const Assignment longest[] = {
        {0, kMapTypeKey, "8960"},  // Close All Windows
        {1, kMapTypeKey, "10240"}, // Application Help
        {2, kMapTypeKey, "13568"}, // Previous Chapter
        {3, kMapTypeOtfs, nullptr}, {4, kMapTypeMacro, "512,256"}, {5, kMapTypeDpiSet, "17152"}, {6, kMapTypeKey, "11264"},
    };
    // Set directly, as a stored profile would hold them (the click rule is not asked).
    for (const Assignment& a : longest) {
        // A reference into the controller's stored mappings, so the changes below alter them in
        // place.
        ButtonMapping& mapping = fPrefs.mappingForButton(a.input);
        mapping.forceMapType(a.type);
        mapping.setAuxData(a.aux ? std::optional<std::string>(a.aux) : std::nullopt);
    }
    // Turns on on-the-fly sensitivity for the macro on input 4, whose tooltip is checked below.
    fPrefs.mappingForButton(4).setOtfs(true);
    fPrefs.notifyMappingPrefsChange();
    // The labels are only refreshed when setupControls runs after the change notice.
    fController->setupControls();
    for (QLabel* field : {fWindow.fB1Text, fWindow.fB2Text, fWindow.fB3Text, fWindow.fB4Text, fWindow.fB5Text, fWindow.fW1Text,
                          fWindow.fW2Text}) {
        // The whole name is in the tooltip when the label shows a shorter one, and in the text
        // otherwise.
        const QString whole = field->toolTip().isEmpty() ? field->text() : field->toolTip();
        // A label cut with an ellipsis must carry the whole name in its tooltip.
        EXPECT_FALSE(field->text().endsWith(QChar(0x2026)) && field->toolTip().isEmpty()) << whole.toStdString();
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width()) << whole.toStdString();
    }
    EXPECT_EQ(fWindow.fB5Text->toolTip(), Resources::localizedString(QStringLiteral("MENU_MACRO_OTFS")));
    shoot(QStringLiteral("main-long-names.png"));
}

TEST_F(MainScreenshotTest, AdvancedFunctionPaneRecordingAMacro)
{
    // Opens the advanced pane for input 3, so the recording below belongs to that mapping.
    fPrefs.setCurrentMapping(3);
    fController->doOpenAdvFuncPane(true);
    QTest::mouseClick(fWindow.macroAddButton, Qt::LeftButton);
    // handleKeyDown and handleKeyUp take virtual key codes, here a's 0x00 and later 0x0B, with the
    // 120 ms delay inserted between the two keys.
    fWindow.handleKeyDown(0x00);
    fWindow.handleKeyUp(0x00);
    fWindow.macroDelayField->setText(QStringLiteral("120"));
    QTest::mouseClick(fWindow.insertDelayButton, Qt::LeftButton);
    fWindow.handleKeyDown(0x0B);
    fWindow.handleKeyUp(0x0B);
    ASSERT_TRUE(fWindow.keyEntryField->text().contains(QStringLiteral("120ms")));
    shoot(QStringLiteral("main-macro-recording.png"));
}

} // namespace
