// The configurator's window (in this process, offscreen) against a real swiftcrest-driverd
// --simulate and swiftcrest-agent, on the session bus the tests run under: a setting applied in
// the window reaches the simulated mouse, and the mouse's profile button shows in the window.
#include "AgentRig.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/qt/QtRunLoopHost.h"

#include "configurator/ADialogController.h"
#include "configurator/APrefsController.h"
#include "configurator/Drawer.h"
#include "configurator/MainController.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "configurator/SliderController.h"
#include "configurator/WindowControllers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using sc::core::make;
using Words = std::vector<std::vector<std::uint8_t>>;

namespace {

// Profile 2 current: 900 dpi at 125 Hz, both lights on, every input a click.
void storeProfile(const std::filesystem::path& file)
{
    auto profile = make<OSDictionary>();
    for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                              {"ProfileNumber", 2}}) {
        profile->set(key, OSNumber::int32(value));
    }
    // Every input a click: the driver hands on the mouse's profile button once it has mappings.
    auto mappings = make<OSArray>();
    for (int input = 0; input < 7; ++input) mappings->append(make<OSData>(std::vector<std::uint8_t>{0}));
    profile->set("ButtonMappings", mappings);
    auto profiles = make<OSArray>();
    for (int i = 0; i < 6; ++i) profiles->append(i == 2 ? profile : make<OSDictionary>());
    auto domain = make<OSDictionary>();
    domain->set("ProfileNumber", OSNumber::int32(2));
    domain->set("ProfileArray", profiles);
    std::string error;
    ASSERT_TRUE(sc::core::writePropertyListFile(file, domain.get(), error)) << error;
}

// The profile above as the driver packs it (polling, resolution, profile, lights), and with
// 1800 dpi.
const std::vector<std::uint8_t> kStoredWord{0x03, 0x03, 0x02, 0x03};
const std::vector<std::uint8_t> kWord1800{0x03, 0x02, 0x02, 0x03};

// Serves Qt's events (and through them our run loop's) until `done` or 10 seconds.
bool serveUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Serves events for a while, for what should not come.
void serveFor(int ms)
{
    serveUntil([] { return false; }, ms);
}

class MainControllerProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        storeProfile(fRig.domainFile());
        ::setenv("XDG_CONFIG_HOME", fRig.domainFile().parent_path().c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        ASSERT_TRUE(fRig.startDaemon()) << fRig.error;
        fRig.startAgent();
        fMouse = fRig.attachMouse(0x0201);
        ASSERT_TRUE(fMouse);
        ASSERT_TRUE(fRig.waitForFirmwareVersion(0x0201)) << fRig.agent->output();
        ASSERT_EQ(fRig.settingsWords(fMouse), Words{kStoredWord});

        fControllers = std::make_unique<WindowControllers>(fWindow, fPrefs);
        fController = &fControllers->controller;
        fController->awakeFromNib();
        fWindow.show();
        fController->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        fControllers.reset();
        if (fRig.agent) fRig.agent->stop();
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    AgentRig fRig;
    sc::core::Ref<OSObject> fMouse;
    sc::qt::QtRunLoopHost fHost{sc::core::RunLoop::current()};
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<WindowControllers> fControllers;
    MainController* fController = nullptr;
};

} // namespace

TEST_F(MainControllerProcessTest, ResolutionAppliedReachesTheMouseAsOneSettingsWord)
{
    EXPECT_EQ(fController->launchWaitAttempts(), 1);
    EXPECT_EQ(fController->currentProfile(), 2);
    EXPECT_TRUE(fWindow.dpi900Button->isChecked());

    QTest::mouseClick(fWindow.dpi1800Button, Qt::LeftButton);
    QTest::mouseClick(fWindow.applyButton, Qt::LeftButton);
    ASSERT_TRUE(serveUntil([this] { return fRig.settingsWords(fMouse).size() > 1; })) << fRig.agent->output();
    // Nothing else follows the one word.
    serveFor(300);
    EXPECT_EQ(fRig.settingsWords(fMouse), (Words{kStoredWord, kWord1800}));
}

TEST_F(MainControllerProcessTest, ProfileButtonOfTheMouseShowsInTheOpenWindow)
{
    ASSERT_TRUE(fWindow.profile2Button->isChecked());
    ASSERT_TRUE(fRig.sendReport(fMouse, {0x80, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(fRig.sendReport(fMouse, {0x00, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(serveUntil([this] { return fController->currentProfile() != 2; })) << fRig.agent->output();
    EXPECT_EQ(fController->currentProfile(), 3);
    EXPECT_TRUE(fWindow.profile3Button->isChecked());
    EXPECT_FALSE(fWindow.profile2Button->isChecked());
}
