// The configurator's window (in this process, offscreen) against a real swiftcrest-driverd
// --simulate and swiftcrest-agent, on the session bus the tests run under: a setting applied in
// the window reaches the simulated mouse, and the mouse's profile button shows in the window.
#include "AgentRig.h"
#include "PrivateSessionBus.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/qt/QtRunLoopHost.h"

#include "WholeProfile.h"
#include "configurator/ADialogController.h"
#include "configurator/DbusAgentWatch.h"
#include "configurator/Resources.h"
#include "configurator/APrefsController.h"
#include "configurator/Drawer.h"
#include "configurator/MainController.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "configurator/SliderController.h"
#include "configurator/WindowControllers.h"

#include <QCoreApplication>
#include <QLabel>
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

namespace {

// A new user: the daemon and the mouse are there, the agent not yet, and the domain is empty.
// The window knows the agent from the session bus, as the program does: a bus of the test's own,
// where no other test's agent runs.
class NewUserProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fBus.address().empty()) << fBus.error();
        ::setenv("XDG_CONFIG_HOME", fRig.domainFile().parent_path().c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        ASSERT_TRUE(fRig.startDaemon()) << fRig.error;
        fMouse = fRig.attachMouse(0x0201);
        ASSERT_TRUE(fMouse);
        std::string error;
        fAgents = DbusAgentWatch::connectToSessionBus(error);
        ASSERT_TRUE(fAgents) << error;

        fControllers = std::make_unique<WindowControllers>(fWindow, fPrefs);
        fController = &fControllers->controller;
        fController->awakeFromNib();
        fController->setAgentWatch(fAgents.get());
        fWindow.show();
        fController->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        fController->setAgentWatch(nullptr);
        fControllers.reset();
        if (fRig.agent) fRig.agent->stop();
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    QString status() const { return fWindow.statusLine->isVisible() ? fWindow.statusLine->text() : QString(); }

    // First, so that the agent the rig starts joins it too.
    sc::script::test::PrivateSessionBus fBus;
    AgentRig fRig;
    sc::core::Ref<OSObject> fMouse;
    sc::qt::QtRunLoopHost fHost{sc::core::RunLoop::current()};
    std::unique_ptr<DbusAgentWatch> fAgents;
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<WindowControllers> fControllers;
    MainController* fController = nullptr;
};

} // namespace

// Apply before the agent runs stores a whole profile; the agent sends it to the mouse when it
// starts. Meanwhile, and once the agent is gone again, the window says the agent is not running.
TEST_F(NewUserProcessTest, TheFirstApplyWithoutTheAgentReachesTheMouseWhenItStarts)
{
    const QString noAgent = Resources::localizedString(QStringLiteral("UI_STATUS_NO_AGENT"));
    EXPECT_EQ(fController->launchWaitAttempts(), 1) << "no agent to wait for";
    EXPECT_EQ(status(), noAgent);
    EXPECT_TRUE(fWindow.dpi1800Button->isChecked());

    QTest::mouseClick(fWindow.dpi900Button, Qt::LeftButton);
    QTest::mouseClick(fWindow.applyButton, Qt::LeftButton);
    auto read = sc::core::readPropertyListFileAs<OSDictionary>(fRig.domainFile());
    auto* domain = sc::core::dynamicCast<OSDictionary>(read.value.get());
    auto* profiles = domain ? domain->getAs<OSArray>("ProfileArray") : nullptr;
    ASSERT_NE(profiles, nullptr);
    expectWholeProfile(profiles->at(1), "profile 1");
    EXPECT_TRUE(fRig.settingsWords(fMouse).empty());

    fRig.startAgent();
    ASSERT_TRUE(serveUntil([this] { return !fRig.settingsWords(fMouse).empty(); })) << fRig.agent->output();
    // 500 Hz, 900 dpi, both lights; the profile byte is the agent's to give.
    const auto word = fRig.settingsWords(fMouse).front();
    ASSERT_EQ(word.size(), 4u);
    EXPECT_EQ(word[0], 0x02);
    EXPECT_EQ(word[1], 0x03);
    EXPECT_EQ(word[3], 0x03);
    ASSERT_TRUE(serveUntil([this] { return status().isEmpty(); })) << status().toStdString();

    fRig.agent->stop();
    ASSERT_TRUE(serveUntil([this, &noAgent] { return status() == noAgent; })) << status().toStdString();
}
