// Our platform headers first: Qt's "emit" keyword would clash with a method of that name.
#include "common/PreferenceDomain.h"
#include "common/MappingData.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/RunLoopTimer.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/qt/UrlOpener.h"

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/devices/SimulatedMouse.h"

#include "WholeProfile.h"
#include "configurator/ADialogController.h"
#include "configurator/AgentWatch.h"
#include "configurator/RegistryWatch.h"
#include "configurator/Resources.h"
#include "configurator/APrefsController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/Drawer.h"
#include "configurator/MainController.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuCatalogue.h"
#include "configurator/MenuController.h"
#include "configurator/SliderController.h"
#include "configurator/WindowControllers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Ref;
using namespace std::chrono_literals;

namespace {

// The dialogs, answered at once; counts the startup dialog's runs.
class AnsweringDialogs final : public ADialogController {
public:
    using ADialogController::ADialogController;
    // Counts each run of the startup dialog and returns whatever startupAnswer holds at that
    // moment, so a test can change the answer between two Apply presses and drive both the OK and
    // the Cancel path through the same fixture.
    int doOpenStartupWindow() override
    {
        ++startupRuns;
        return startupAnswer;
    }
    // Defaults to OK, so a launch without the mouse goes on as if the user had agreed;
    // ApplyWithoutTheMouseAsksAndOnlyOKStores switches it to Cancel first.
    int startupAnswer = kDialogOK;
    // The configurations dialog answers Cancel on each run; the tests only check how many times it
    // ran.
    int doOpenConfigWindow() override
    {
        ++configRuns;
        return kDialogCancel;
    }
    int startupRuns = 0;
    int configRuns = 0;
};

// Whether the agent runs, as the test says.
class ScriptedAgentWatch final : public AgentWatch {
public:
    // Reports the scripted state; the controller asks this when it needs to know whether the agent
    // runs.
    bool agentRunning() const override { return running; }
    // Keeps the controller's handler so set() can call it directly, without a run-loop pass.
    void setChangedHandler(ChangedHandler handler) override { changed = std::move(handler); }
    // Stores the new state before calling the handler, so a handler that reads agentRunning()
    // already sees it; with no handler registered only the field changes.
    void set(bool now)
    {
        running = now;
        if (changed) changed(now);
    }
    // Starts false: a watch that is installed but never set reports the agent as not running,
    // which NoWaitForAnAgentKnownNotToRun relies on.
    bool running = false;
    ChangedHandler changed;
};

// A stored profile: resolution, polling rate, lights and hand.
Ref<Dictionary> profile(int resolution, int pollingRate, int scrollLight, int glowLogo, int leftHanded)
{
    // Values are stored as int32 numbers and are indices, not units: resolution 0–3 follows the
    // 450/900/1800/3500 dpi buttons, polling rate 0–2 the 125/500/1000 Hz buttons, and the light
    // and hand flags are 0 or 1.
    auto p = make<Dictionary>();
    p->set("Resolution", Number::int32(resolution));
    p->set("PollingRate", Number::int32(pollingRate));
    p->set("ScrollLightOn", Number::int32(scrollLight));
    p->set("GlowLogoOn", Number::int32(glowLogo));
    p->set("LeftHanded", Number::int32(leftHanded));
    return p;
}

// A fresh preference folder, an in-process kernel and notification transport, a virtual clock,
// and the main window with every controller connected as the program connects them. Launch is
// left to each test, so it can set up the domain (or not) first.
class MainControllerTest : public testing::Test {
protected:
    // The virtual clock is installed first, so the timers the tests and the controller create run
    // on virtual time, which reads 0 ms before anything advances it.
    void SetUp() override
    {
        sc::core::setCurrentClock(&fClock);
        // The pid and the test's name keep the folder apart from other runs and from the other
        // tests of this file.
        fFolder = std::filesystem::temp_directory_path() /
                  ("mainctl-test-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same name may have left, so each test starts with no
        // domain file.
        std::filesystem::remove_all(fFolder);
        std::filesystem::create_directories(fFolder);
        ::setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
        // Drops cached domains so the store reads afresh from the new folder rather than from an
        // earlier test's values.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        // IOKit calls made by the configurator reach fServer, and through it fKernel, in this
        // process.
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(fServer));
        auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
        center.setTransport(std::make_unique<sc::prefs::NotificationInProcessTransport>());
        // Every "PrefsChange" posted under kNotificationName is recorded; the tests count these to
        // see whether the agent was told to reload.
        center.addObserver(this, [this](const sc::prefs::Notification& n) { fPrefsChanges.push_back(n); }, kNotificationName,
                           "PrefsChange");
        // Pages the controller opens are recorded in fOpener.opened instead of reaching a browser.
        sc::qt::setUrlOpener(&fOpener);

        // The factory hands WindowControllers the answering dialogs, so no modal dialog blocks a
        // test.
        fControllers = std::make_unique<WindowControllers>(
            fWindow, fPrefs, [](MainWindow& window, MainController& controller, APrefsController& prefs) {
                return std::make_unique<AnsweringDialogs>(&window, &controller, &prefs);
            });
        fMenus = &fControllers->menus;
        fController = &fControllers->controller;
        // The cast holds because the factory above creates only AnsweringDialogs.
        fDialogs = static_cast<AnsweringDialogs*>(fControllers->dialogs.get());
        // The finder reads fDriverPresent on each call, so a test may remove the mouse after
        // launch and the next Apply sees it gone.
        fController->setDriverFinder([this] { return fDriverPresent; });
        // Run here for every test; its result, whether a saved window place was restored, is
        // checked only in the window-place tests.
        fController->awakeFromNib();
    }

    void TearDown() override
    {
        // The controllers go first, undoing SetUp in reverse, so none of them outlives the opener,
        // transports and clock installed there.
        fControllers.reset();
        sc::qt::setUrlOpener(nullptr);
        auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
        center.removeObserver(this);
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::core::setCurrentClock(nullptr);
        std::filesystem::remove_all(fFolder);
    }

    // The file the tests write as the agent would and read back to see what the configurator
    // stored.
    std::filesystem::path domainFile() const { return fFolder / (std::string(kPrefsDomain) + ".plist"); }

    // The domain as the agent writes it: profile 2 current at 900 dpi, 500 Hz, wheel light on;
    // profile 4 at 3500 dpi, 1000 Hz, logo light on, left-handed.
    void writeDomain(int firmwareVersion = 0x0201)
    {
        // Six entries, indices 0 to 5; ProfileNumber 2 selects the third. Profile buttons show
        // numbers 1 to 5, and the notification test shows 0 and 6 are refused.
        auto profiles = make<Array>();
        profiles->append(profile(0, 0, 0, 0, 0));
        profiles->append(profile(0, 0, 0, 0, 0));
        profiles->append(profile(1, 1, 1, 0, 0));
        profiles->append(profile(0, 0, 0, 0, 0));
        profiles->append(profile(3, 2, 0, 1, 1));
        profiles->append(profile(0, 0, 0, 0, 0));
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int32(2));
        domain->set("ProfileArray", profiles);
        // 0x0201 is shown as "2.01" in the firmware field; 0x0105 selects the first-version help
        // page and right hand.
        domain->set("FirmwareVersion", Number::int32(firmwareVersion));
        std::string error;
        // An ASSERT inside a void helper returns only from this helper; the test body goes on.
        ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), domain.get(), error)) << error;
        // Forgets the cached domain so the next read sees the file just written.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    Ref<Dictionary> storedDomain() const
    {
        auto read = sc::core::readPropertyListFileAs<Dictionary>(domainFile());
        // Null when there is no file or its top level is not a dictionary; every reader below
        // checks for that.
        return sc::core::dynamicCast<Dictionary>(read.value);
    }

    std::int64_t storedInteger(const char* key) const
    {
        auto domain = storedDomain();
        auto* n = domain ? domain->getAs<Number>(key) : nullptr;
        // -1 stands for a missing file, profile or key, which no stored index equals.
        return n ? n->int64Value() : -1;
    }

    std::int64_t storedProfileInteger(int n, const char* key) const
    {
        auto domain = storedDomain();
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        // Profiles are looked up by their number as an index into ProfileArray, the same numbering
        // ProfileNumber uses.
        auto* p = profiles ? sc::core::dynamicCast<Dictionary>(profiles->at(static_cast<std::size_t>(n))) : nullptr;
        auto* value = p ? p->getAs<Number>(key) : nullptr;
        return value ? value->int64Value() : -1;
    }

    // The mapping record of `input` in profile `n` as stored; null when there is none.
    Ref<ButtonMapping> storedMapping(int n, int input) const
    {
        auto domain = storedDomain();
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        auto* p = profiles ? sc::core::dynamicCast<Dictionary>(profiles->at(static_cast<std::size_t>(n))) : nullptr;
        auto* records = p ? p->getAs<Array>("ButtonMappings") : nullptr;
        auto* data = records ? sc::core::dynamicCast<sc::core::Data>(records->at(static_cast<std::size_t>(input))) : nullptr;
        // Records are indexed by input number; a present record is decoded back into a
        // ButtonMapping for comparison.
        return data ? ButtonMapping::initWithData(*data) : nullptr;
    }

    // Launch is shown, run and drained, then the recorded notifications are cleared so each test
    // counts only those its own actions cause.
    void launch()
    {
        fWindow.show();
        fController->applicationDidFinishLaunching();
        deliver();
        fPrefsChanges.clear();
    }

    // Delivers what the in-process transport has queued.
    void deliver()
    {
        // At most ten passes, stopping at the first pass that runs nothing, so work queued by
        // delivered work is also delivered without the loop being able to spin forever.
        for (int i = 0; i < 10 && sc::core::RunLoop::current().runDue(); ++i) {
        }
    }

    void post(const char* object, const char* key, Ref<sc::core::Object> value)
    {
        Ref<Dictionary> info;
        // A null value posts no user-info dictionary at all, the case the notification test uses
        // for a ProfileChange without a number.
        if (value) {
            info = make<Dictionary>();
            info->set(key, value);
        }
        // Delivered at once, so an assertion right after post() sees its effect.
        sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName, object, info.get());
        deliver();
    }

    // Which buttons of a radio group are on, as a string of 0 and 1.
    static std::string states(std::initializer_list<QPushButton*> group)
    {
        // One character per button in the given order; with 900 dpi on, dpiStates() gives "0100".
        std::string s;
        for (QPushButton* b : group) s += b->isChecked() ? '1' : '0';
        return s;
    }
    std::string dpiStates() const
    {
        return states({fWindow.dpi450Button, fWindow.dpi900Button, fWindow.dpi1800Button, fWindow.dpi3500Button});
    }
    std::string profileStates() const
    {
        return states({fWindow.profile1Button, fWindow.profile2Button, fWindow.profile3Button, fWindow.profile4Button,
                       fWindow.profile5Button});
    }

    sc::core::VirtualClock fClock;
    std::filesystem::path fFolder;
    // Declared before fServer, which is built from it, since members are constructed in
    // declaration order.
    sc::iokit::Kernel fKernel{IOWorkQueue::Mode::Inline, nullptr};
    sc::iokit::RegistryServer fServer{fKernel};
    sc::qt::RecordingUrlOpener fOpener;
    std::vector<sc::prefs::Notification> fPrefsChanges;
    // True by default: the mouse's driver counts as found unless a test clears this.
    bool fDriverPresent = true;
    // fPrefs and fWindow are declared before fControllers, so they are destroyed after the
    // controllers that use them.
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<WindowControllers> fControllers;
    // These three point into fControllers and are set in SetUp; they do not own anything.
    MenuController* fMenus = nullptr;
    MainController* fController = nullptr;
    AnsweringDialogs* fDialogs = nullptr;
};

// ---- Launch ----------------------------------------------------------------------------------

// The agent writes the domain 1.2 s after the configurator starts: the wait ends on the attempt
// after it and the stored profile shows.
TEST_F(MainControllerTest, LaunchWaitEndsWhenTheDomainAppears)
{
    // A one-shot timer (zero interval) stands in for the agent and writes the domain 1.2 s into
    // the launch wait.
    auto timer = sc::core::RunLoopTimer::create(fClock.now() + 1200ms, sc::core::Duration::zero(),
                                                [this](sc::core::RunLoopTimer&) { writeDomain(); });
    sc::core::RunLoop::current().addTimer(timer.get());
    launch();
    EXPECT_EQ(fController->launchWaitAttempts(), 4);
    // The clock stops at the write's time, 1200 ms, so the wait ends when the domain appears.
    EXPECT_EQ(fClock.now(), 1200ms);
    EXPECT_EQ(fController->currentProfile(), 2);
    EXPECT_EQ(profileStates(), "01000");
    // Profile 2 holds resolution 1, polling 1 and wheel light 1, shown as 900 dpi, 500 Hz and the
    // wheel light on.
    EXPECT_EQ(dpiStates(), "0100");
    EXPECT_TRUE(fWindow.pollRate500HzButton->isChecked());
    EXPECT_TRUE(fWindow.scrollButtonButton->isChecked());
    EXPECT_FALSE(fWindow.glowLogoButton->isChecked());
    EXPECT_EQ(fWindow.firmwareVersionField->text(), QStringLiteral("2.01"));
    // The driver is found, so the startup dialog does not run.
    EXPECT_EQ(fDialogs->startupRuns, 0);
}

// Without an agent the launch gives up after ten attempts (5 s on the clock) and shows a new
// user's defaults; without a mouse the startup dialog comes first. The status line says why the
// settings do not reach the mouse.
TEST_F(MainControllerTest, LaunchGoesOnWithoutTheAgentOrTheMouse)
{
    fDriverPresent = false;
    launch();
    EXPECT_EQ(fDialogs->startupRuns, 1);
    EXPECT_EQ(fController->launchWaitAttempts(), 10);
    EXPECT_EQ(fClock.now(), 5000ms);
    EXPECT_EQ(profileStates(), "10000");
    // The new user's defaults are profile 1 at 1800 dpi, resolution index 2.
    EXPECT_EQ(dpiStates(), "0010");
    EXPECT_FALSE(fController->advFuncDrawerOpen());
    // 6 is the closed width of the right drawer; opened it is 200 wide.
    EXPECT_EQ(fWindow.rightDrawer->contentSize().width(), 6);
    EXPECT_FALSE(fWindow.advFuncPaneButton->isVisible());
    EXPECT_TRUE(fWindow.statusLine->isVisible());
    EXPECT_EQ(fWindow.statusLine->text(), Resources::localizedString(QStringLiteral("UI_STATUS_NO_AGENT_NO_MOUSE")));
    EXPECT_FALSE(fWindow.driverVersionField->isVisible());
}

// A new user (no domain, no agent) sees the defaults the agent would write from the start of the
// launch wait, and the first Apply stores them whole with the change; an edit made while the
// launch still waits survives the domain the agent writes meanwhile.
TEST_F(MainControllerTest, ANewUsersWindowShowsTheDefaultsAtOnceAndApplyStoresThemWhole)
{
    std::string shownWhileWaiting;
    // Runs at 700 ms while the launch still waits: it records what the window shows, then edits by
    // choosing 900 dpi.
    auto during = sc::core::RunLoopTimer::create(fClock.now() + 700ms, sc::core::Duration::zero(), [this, &shownWhileWaiting](sc::core::RunLoopTimer&) {
        shownWhileWaiting = dpiStates() + (fWindow.pollRate500HzButton->isChecked() ? " 500" : " ?");
        fWindow.dpi900Button->click();
    });
    sc::core::RunLoop::current().addTimer(during.get());
    auto agent = sc::core::RunLoopTimer::create(fClock.now() + 1200ms, sc::core::Duration::zero(),
                                                [this](sc::core::RunLoopTimer&) { writeDomain(); });
    sc::core::RunLoop::current().addTimer(agent.get());
    launch();
    // The defaults were already shown mid-wait: 1800 dpi and 500 Hz.
    EXPECT_EQ(shownWhileWaiting, "0010 500");
    EXPECT_EQ(fController->launchWaitAttempts(), 4);
    // The new user's profile 1 stays current instead of the domain's profile 2, because of the
    // edit.
    EXPECT_EQ(fController->currentProfile(), 1) << "the edit is kept";
    EXPECT_EQ(dpiStates(), "0100");
    EXPECT_FALSE(fWindow.statusLine->isVisible()) << "the agent has written the domain";

    fWindow.applyButton->click();
    deliver();
    auto domain = storedDomain();
    auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
    ASSERT_NE(profiles, nullptr);
    // Each of the six stored profiles must be complete, not just the edited one.
    for (std::size_t n = 0; n < 6; ++n) expectWholeProfile(profiles->at(n), "profile " + std::to_string(n));
    EXPECT_EQ(storedProfileInteger(1, "Resolution"), 1);
    EXPECT_EQ(storedProfileInteger(1, "PollingRate"), 1);
    // Profile 1 keeps its 500 Hz and logo-light defaults next to the edited resolution 1 (900
    // dpi).
    EXPECT_EQ(storedProfileInteger(1, "GlowLogoOn"), 1);
    ASSERT_EQ(fPrefsChanges.size(), 1u);
}

// With no agent at all, Apply and OK still store whole profiles, which the agent takes up when
// it starts.
TEST_F(MainControllerTest, WithoutTheAgentApplyAndOKStoreWholeProfiles)
{
    // Both passes share one fixture; each deletes the file, forgets the cache, destroys and
    // reloads the preferences and resets the controls, so the OK pass also starts with no domain.
    // launch() is never called, as there is no agent.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Apply");
        std::filesystem::remove(domainFile());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        fPrefs.destroyPrefs();
        fPrefs.reloadStored();
        fController->setupControls();
        fWindow.dpi900Button->click();
        if (ok) {
            fController->doOKButton();
            // The OK pass also ends the application before the file is read back.
            fController->applicationWillTerminate();
        } else {
            fWindow.applyButton->click();
        }
        auto domain = storedDomain();
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        ASSERT_NE(profiles, nullptr);
        for (std::size_t n = 0; n < 6; ++n) expectWholeProfile(profiles->at(n), "profile " + std::to_string(n));
        // Index 1 is the 900 dpi chosen above.
        EXPECT_EQ(storedProfileInteger(1, "Resolution"), 1);
    }
}

// The status line follows the agent, the daemon and the mouse as they come and go, without a
// look-up faster than once a second while the daemon is away.
TEST_F(MainControllerTest, TheStatusLineFollowsTheAgentTheDaemonAndTheMouse)
{
    writeDomain();
    launch();
    // Registers the driver for the mouse's vendor and product IDs, so the device attached below
    // can be matched.
    fKernel.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(), kSwiftcrestVendorID,
                                 kSwiftcrestProductID);
    bool daemonThere = false;
    int attempts = 0;
    // The look-up counts its calls and succeeds only once daemonThere is set; the callback it is
    // given is not used.
    RegistryWatch registry([&](const std::function<void()>&) {
        ++attempts;
        return daemonThere;
    });
    ScriptedAgentWatch agent;
    registry.start();
    fController->setRegistryWatch(&registry);
    fController->setAgentWatch(&agent);
    const auto text = [](const char* key) { return Resources::localizedString(QString::fromLatin1(key)); };
    EXPECT_EQ(fWindow.statusLine->text(), text("UI_STATUS_NO_DAEMON"));

    fClock.advanceBy(500ms);
    deliver();
    // One look-up after the first 500 ms, while the daemon is still away.
    EXPECT_EQ(attempts, 1);
    daemonThere = true;
    fClock.advanceBy(500ms);
    deliver();
    EXPECT_EQ(attempts, 2);
    // The daemon is found on the second look-up; the agent and mouse are still missing.
    EXPECT_EQ(fWindow.statusLine->text(), text("UI_STATUS_NO_AGENT_NO_MOUSE"));

    sc::devices::SimulatedMouseIdentity identity;
    identity.vendorID = kSwiftcrestVendorID;
    identity.productID = kSwiftcrestProductID;
    sc::devices::SimulatedMouse mouse(identity);
    // Attaching a USB device with matching IDs makes the mouse present; the simulated mouse
    // answers for the device.
    auto device = fKernel.attachUsbDevice(identity.vendorID, identity.productID, identity.releaseNumber, &mouse);
    deliver();
    EXPECT_EQ(fWindow.statusLine->text(), text("UI_STATUS_NO_AGENT"));
    // The handler runs inside set(), so the window is updated without a delivery.
    agent.set(true);
    EXPECT_FALSE(fWindow.statusLine->isVisible());
    EXPECT_TRUE(fWindow.driverVersionField->isVisible());
    fKernel.detachUsbDevice(device.get());
    deliver();
    EXPECT_EQ(fWindow.statusLine->text(), text("UI_STATUS_NO_MOUSE"));
    // The tooltip repeats the status text, so a line cut short on screen can still be read whole.
    EXPECT_EQ(fWindow.statusLine->toolTip(), fWindow.statusLine->text());
    // Both watches are unhooked before the local objects they point to are destroyed at the end of
    // the test.
    fController->setRegistryWatch(nullptr);
    fController->setAgentWatch(nullptr);
}

// SIGTERM while the launch waits for the agent: the wait ends at once.
TEST_F(MainControllerTest, AQuitRequestedDuringTheLaunchWaitEndsIt)
{
    // Asks the controller to quit 1 s into the launch wait, as a SIGTERM would.
    auto timer = sc::core::RunLoopTimer::create(fClock.now() + 1000ms, sc::core::Duration::zero(),
                                                [this](sc::core::RunLoopTimer&) { fController->requestQuit(); });
    sc::core::RunLoop::current().addTimer(timer.get());
    launch();
    EXPECT_TRUE(fController->quitRequested());
    // The wait stops on the third attempt, at the 1000 ms the quit was requested.
    EXPECT_EQ(fController->launchWaitAttempts(), 3);
    EXPECT_EQ(fClock.now(), 1000ms);
}

// An agent known not to run writes no domain: the launch does not wait for one.
TEST_F(MainControllerTest, NoWaitForAnAgentKnownNotToRun)
{
    // The scripted agent reports not running, and no domain exists.
    ScriptedAgentWatch agent;
    fController->setAgentWatch(&agent);
    launch();
    EXPECT_EQ(fController->launchWaitAttempts(), 1);
    // One attempt and no time spent: the launch goes on at once.
    EXPECT_EQ(fClock.now(), 0ms);
    EXPECT_EQ(fWindow.statusLine->text(), Resources::localizedString(QStringLiteral("UI_STATUS_NO_AGENT")));
    // Unhooked before the local agent watch is destroyed.
    fController->setAgentWatch(nullptr);
}

TEST_F(MainControllerTest, DomainAlreadyThereNeedsOneAttempt)
{
    // The domain exists before launch, so the first attempt finds it and no virtual time passes.
    writeDomain();
    launch();
    EXPECT_EQ(fController->launchWaitAttempts(), 1);
    EXPECT_EQ(fClock.now(), 0ms);
}

// ---- Profiles and device settings ------------------------------------------------------------

TEST_F(MainControllerTest, ProfileButtonShowsThatProfileAndApplyStoresItsNumber)
{
    writeDomain();
    launch();
    // Profile 4 holds resolution 3, polling 2, wheel light 0, logo light 1 and left hand, shown as
    // 3500 dpi, 1000 Hz, logo on, left-handed.
    QTest::mouseClick(fWindow.profile4Button, Qt::LeftButton);
    EXPECT_EQ(profileStates(), "00010");
    EXPECT_EQ(dpiStates(), "0001");
    EXPECT_TRUE(fWindow.pollRate1000HzButton->isChecked());
    EXPECT_FALSE(fWindow.scrollButtonButton->isChecked());
    EXPECT_TRUE(fWindow.glowLogoButton->isChecked());
    EXPECT_TRUE(fWindow.leftHandedButton->isChecked());
    EXPECT_FALSE(fWindow.rightHandedButton->isChecked());
    EXPECT_EQ(storedInteger("ProfileNumber"), 2) << "a switch alone stores nothing";

    QTest::mouseClick(fWindow.applyButton, Qt::LeftButton);
    deliver();
    // Apply writes the profile number shown, and the agent is told once.
    EXPECT_EQ(storedInteger("ProfileNumber"), 4);
    EXPECT_EQ(fPrefsChanges.size(), 1u);
}

// Pressing the button that is already on still marks the profile changed, and the group keeps
// exactly one button on.
TEST_F(MainControllerTest, RadioGroupsKeepOneButtonOn)
{
    writeDomain();
    launch();
    // Stores the current settings so that the changed flag starts cleared, as the ASSERT below
    // confirms.
    fPrefs.performPrefsChange();
    ASSERT_FALSE(fPrefs.areControlsChanged());
    // 900 dpi is already on from profile 2; pressing it again still sets the changed flag.
    QTest::mouseClick(fWindow.dpi900Button, Qt::LeftButton);
    EXPECT_TRUE(fPrefs.areControlsChanged());
    EXPECT_EQ(dpiStates(), "0100");
    QTest::mouseClick(fWindow.dpi1800Button, Qt::LeftButton);
    EXPECT_EQ(dpiStates(), "0010");
    // 1800 dpi is resolution index 2.
    EXPECT_EQ(fPrefs.resolution(), 2);
    QTest::mouseClick(fWindow.pollRate125HzButton, Qt::LeftButton);
    EXPECT_EQ(states({fWindow.pollRate125HzButton, fWindow.pollRate500HzButton, fWindow.pollRate1000HzButton}), "100");
    // 125 Hz is polling index 0.
    EXPECT_EQ(fPrefs.pollingRate(), 0);
    QTest::mouseClick(fWindow.leftHandedButton, Qt::LeftButton);
    EXPECT_EQ(fPrefs.leftHanded(), 1);
    EXPECT_EQ(states({fWindow.rightHandedButton, fWindow.leftHandedButton}), "01");
    QTest::mouseClick(fWindow.glowLogoButton, Qt::LeftButton);
    EXPECT_EQ(fPrefs.glowLogo(), 1);
}

// What reaches the domain file and the agent for each way of ending an edit of the resolution.
struct StoreCase {
    // A readable name, used as the instantiation's suffix.
    const char* name;
    // Controller methods called in this order after the resolution is changed to 1800 dpi.
    std::vector<void (MainController::*)()> actions;
    // Whether the 1800 dpi choice (index 2) should reach the file and the agent.
    bool stored;
};

class StoreTest : public MainControllerTest, public testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTest, ResolutionReachesTheDomainOnlyWhenAsked)
{
    writeDomain();
    launch();
    QTest::mouseClick(fWindow.dpi1800Button, Qt::LeftButton);
    // Calls each listed member function on the controller through its pointer.
    for (auto action : GetParam().actions) (fController->*action)();
    // Every case ends the application; for QuitOtherwise this is the only ending.
    fController->applicationWillTerminate();
    deliver();
    // 2 is the 1800 dpi chosen; 1 is profile 2's original 900 dpi.
    EXPECT_EQ(storedProfileInteger(2, "Resolution"), GetParam().stored ? 2 : 1);
    EXPECT_EQ(fPrefsChanges.size(), GetParam().stored ? 1u : 0u);
    // After any of these endings the controller has no control changes left to store.
    EXPECT_FALSE(fController->saveControlChanges());
}

// Names each instance after its case, for example ".../OKThenCancel", instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Endings, StoreTest,
    testing::Values(StoreCase{"Apply", {&MainController::doApplyButton}, true},
                    StoreCase{"OK", {&MainController::doOKButton}, true},
                    StoreCase{"OKThenCancel", {&MainController::doOKButton, &MainController::doCancelButton}, false},
                    StoreCase{"Cancel", {&MainController::doCancelButton}, false},
                    StoreCase{"QuitOtherwise", {}, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Apply right after launch stores the profile and tells the agent: set-up re-sets the bound
// settings, which marks the profile changed.
TEST_F(MainControllerTest, ApplyRightAfterLaunchStoresAndNotifies)
{
    writeDomain();
    launch();
    // Deleting the file makes its reappearance with ProfileNumber 2 show that Apply wrote it; a
    // missing file would read as -1.
    std::filesystem::remove(domainFile());
    fController->doApplyButton();
    deliver();
    EXPECT_EQ(storedInteger("ProfileNumber"), 2);
    ASSERT_EQ(fPrefsChanges.size(), 1u);
}

// Apply without a mouse shows the startup dialog: its OK stores, its Cancel stores nothing.
TEST_F(MainControllerTest, ApplyWithoutTheMouseAsksAndOnlyOKStores)
{
    writeDomain();
    launch();
    // The mouse goes away after launch; the driver finder reads this flag on the next Apply.
    fDriverPresent = false;
    QTest::mouseClick(fWindow.dpi3500Button, Qt::LeftButton);
    fDialogs->startupAnswer = ADialogController::kDialogCancel;
    fController->doApplyButton();
    deliver();
    EXPECT_EQ(fDialogs->startupRuns, 1);
    // Cancel left the stored resolution at 1 (900 dpi).
    EXPECT_EQ(storedProfileInteger(2, "Resolution"), 1);
    EXPECT_TRUE(fPrefsChanges.empty());
    // The status line now says the mouse is missing.
    EXPECT_EQ(fWindow.statusLine->text(), Resources::localizedString(QStringLiteral("UI_STATUS_NO_MOUSE")));

    fDialogs->startupAnswer = ADialogController::kDialogOK;
    fController->doApplyButton();
    deliver();
    EXPECT_EQ(fDialogs->startupRuns, 2);
    // OK stored 3500 dpi, resolution index 3, and the agent was told.
    EXPECT_EQ(storedProfileInteger(2, "Resolution"), 3);
    EXPECT_EQ(fPrefsChanges.size(), 1u);
}

// ---- The agent's notifications --------------------------------------------------------------

TEST_F(MainControllerTest, AgentProfileChangeShowsInTheWindow)
{
    writeDomain();
    launch();
    // Clears the changed flag so the notification alone must set it.
    fPrefs.performPrefsChange();
    post("ProfileChange", "ProfileNumber", Number::int32(4));
    EXPECT_EQ(profileStates(), "00010");
    EXPECT_EQ(dpiStates(), "0001");
    // The switch made by the agent counts as a change, so the Apply below writes 4.
    EXPECT_TRUE(fPrefs.areControlsChanged());
    fController->doApplyButton();
    // Read straight after doApplyButton with no delivery: the store is done within the call.
    EXPECT_EQ(storedInteger("ProfileNumber"), 4);
}

TEST_F(MainControllerTest, NotificationsOutOfRangeAreIgnored)
{
    writeDomain();
    launch();
    // 0 and 6 lie outside profiles 1 to 5, "three" is not a number, and null posts no number at
    // all.
    post("ProfileChange", "ProfileNumber", Number::int32(0));
    post("ProfileChange", "ProfileNumber", Number::int32(6));
    post("ProfileChange", "ProfileNumber", make<sc::core::String>("three"));
    post("ProfileChange", "ProfileNumber", nullptr);
    // Resolution indices run from 0 to 3, so 4 and -1 are refused as well.
    post("DpiChange", "Resolution", Number::int32(4));
    post("DpiChange", "Resolution", Number::int32(-1));
    // None of the six posts moved the view from profile 2 at 900 dpi.
    EXPECT_EQ(profileStates(), "01000");
    EXPECT_EQ(dpiStates(), "0100");
    post("DpiChange", "Resolution", Number::int32(2));
    EXPECT_EQ(dpiStates(), "0010");
    // The valid index 2 moves both the buttons and the preferences to 1800 dpi.
    EXPECT_EQ(fPrefs.resolution(), 2);
}

// ---- The advanced-function pane --------------------------------------------------------------

TEST_F(MainControllerTest, PaneRecordsAKeyForTheInput)
{
    writeDomain();
    launch();
    // The pane records for input 3.
    fPrefs.setCurrentMapping(3);
    fController->doOpenAdvFuncPane(true);
    EXPECT_TRUE(fController->advFuncDrawerOpen());
    // The right drawer opens to 200 from its closed width of 6.
    EXPECT_EQ(fWindow.rightDrawer->contentSize().width(), 200);
    EXPECT_TRUE(fWindow.singleKeyButton->isChecked());
    // A single key has no on-the-fly sensitivity, so the option is disabled.
    EXPECT_FALSE(fWindow.otfsButton->isEnabled());

    // The key code is stored offset by kAuxKeyDown: 0x0B becomes 0x0B + kAuxKeyDown, written in
    // decimal.
    fWindow.handleKeyDown(0x0B); // B
    EXPECT_FALSE(fWindow.keyEntryField->text().isEmpty());
    // Closing the pane stores the recording into the input's record.
    QTest::mouseClick(fWindow.advFuncPaneButton, Qt::LeftButton);
    EXPECT_FALSE(fController->advFuncDrawerOpen());
    EXPECT_EQ(fWindow.rightDrawer->contentSize().width(), 6);
    const ButtonMapping& mapping = fPrefs.mappingForButton(3);
    EXPECT_EQ(mapping.mapType(), kMapTypeKey);
    EXPECT_EQ(mapping.auxData(), std::to_string(0x0B + kAuxKeyDown));
}

// Delays from 1 to 99999 ms join the macro; 0 and 100000 are ignored without a word.
TEST_F(MainControllerTest, PaneRecordsAMacroWithDelays)
{
    writeDomain();
    launch();
    fPrefs.setCurrentMapping(4);
    fController->doOpenAdvFuncPane(true);
    // Switching to a macro enables on-the-fly sensitivity and delay insertion.
    QTest::mouseClick(fWindow.macroAddButton, Qt::LeftButton);
    EXPECT_TRUE(fWindow.isMacro());
    EXPECT_TRUE(fWindow.otfsButton->isEnabled());
    EXPECT_TRUE(fWindow.insertDelayButton->isEnabled());

    // Key code 0, so the key-down entry is kAuxKeyDown itself.
    fWindow.handleKeyDown(0x00);
    // "0" and "100000" lie outside 1–99999 and "abc" is not a number, so only 1 and 99999 join the
    // macro.
    for (const char* delay : {"0", "1", "100000", "99999", "abc"}) {
        fWindow.macroDelayField->setText(QString::fromLatin1(delay));
        QTest::mouseClick(fWindow.insertDelayButton, Qt::LeftButton);
    }
    fWindow.handleKeyUp(0x00);
    fController->doAdvFuncPaneButton();

    const ButtonMapping& mapping = fPrefs.mappingForButton(4);
    EXPECT_EQ(mapping.mapType(), kMapTypeMacro);
    const std::string delay = std::to_string(kAuxExplicitDelay);
    // Each accepted delay becomes kAuxExplicitDelay followed by its value: key down, delay, 1,
    // delay, 99999, key up, comma-separated.
    const std::string macro = std::to_string(kAuxKeyDown) + "," + delay + ",1," + delay + ",99999," + std::to_string(kAuxKeyUp);
    EXPECT_EQ(mapping.auxData(), macro);

    // Opened again, the pane shows the macro; with on-the-fly sensitivity it becomes map type 5.
    fController->doOpenAdvFuncPane(true);
    EXPECT_TRUE(fWindow.macroAddButton->isChecked());
    EXPECT_FALSE(fWindow.otfsButton->isChecked());
    // The field shows the recorded delay as "99999ms".
    EXPECT_TRUE(fWindow.keyEntryField->text().contains(QStringLiteral("99999ms"))) << fWindow.keyEntryField->text().toStdString();
    fWindow.otfsButton->setChecked(true);
    fController->doAdvFuncPaneButton();
    // Only the map type changes; the recorded events stay the same.
    EXPECT_EQ(mapping.mapType(), kMapTypeMacroOtfs);
    EXPECT_EQ(mapping.auxData(), macro);
    fController->doOpenAdvFuncPane(true);
    EXPECT_TRUE(fWindow.macroAddButton->isChecked());
    EXPECT_TRUE(fWindow.otfsButton->isChecked());
}

// A command chosen from the pane's menus is stored as a key with the command's decimal code.
TEST_F(MainControllerTest, PaneStoresAChosenCommandByItsCode)
{
    writeDomain();
    launch();
    fPrefs.setCurrentMapping(2);
    fController->doOpenAdvFuncPane(true);
    // The first command's code; CommandMappingHoldsTheThirtySevenCommands shows it is 0x1000.
    const int code = fController->commandMapping().firstKey();
    // Chooses the command by its name, as the pane's menus would.
    fMenus->setActiveMenuItemString(fController->commandMapping().value(code));
    fController->doAdvFuncPaneButton();
    const ButtonMapping& mapping = fPrefs.mappingForButton(2);
    EXPECT_EQ(mapping.mapType(), kMapTypeKey);
    // The code is stored in decimal: 0x1000 becomes "4096".
    EXPECT_EQ(mapping.auxData(), std::to_string(code));
    // The stored code maps back to the same command name.
    EXPECT_EQ(fController->getNameFromAuxData(mapping.auxData()), fController->commandMapping().value(code));
}

TEST_F(MainControllerTest, CommandMappingHoldsTheThirtySevenCommands)
{
    // 37 commands, with codes from 0x1000 to 0x3B00.
    ASSERT_EQ(fController->commandMapping().size(), 37);
    EXPECT_EQ(fController->commandMapping().firstKey(), 0x1000);
    EXPECT_EQ(fController->commandMapping().lastKey(), 0x3B00);
    // An empty string, no value and a code that is not a command, 523, all give a null name.
    EXPECT_TRUE(fController->getNameFromAuxData(std::string()).isNull());
    EXPECT_TRUE(fController->getNameFromAuxData(std::nullopt).isNull());
    EXPECT_TRUE(fController->getNameFromAuxData(std::string("523")).isNull());
}

// Closing the pane with nothing recorded leaves the input's record as it was.
TEST_F(MainControllerTest, PaneClosedWithNothingRecordedChangesNothing)
{
    writeDomain();
    launch();
    fPrefs.setCurrentMapping(1);
    // The record's type before the pane opens, to compare after it closes.
    const int before = fPrefs.mappingForButton(1).mapType();
    fController->doOpenAdvFuncPane(false);
    QTest::mouseClick(fWindow.macroAddButton, Qt::LeftButton);
    // Input 1 keeps the option disabled even in macro mode.
    EXPECT_FALSE(fWindow.otfsButton->isEnabled()) << "no on-the-fly sensitivity for the wheel";
    fController->doAdvFuncPaneButton();
    // Nothing was recorded, so closing the pane leaves the wheel's record as it was.
    EXPECT_EQ(fPrefs.mappingForButton(1).mapType(), before);
    EXPECT_FALSE(fController->advFuncDrawerOpen());
}

// Apply with the pane open stores the recording into the input's record, closes the pane, then
// stores the profile.
TEST_F(MainControllerTest, ApplyWithThePaneOpenStoresTheRecordingFirst)
{
    writeDomain();
    launch();
    fPrefs.setCurrentMapping(3);
    fController->doOpenAdvFuncPane(true);
    // A key is recorded but the pane is not closed before Apply.
    fWindow.handleKeyDown(0x0E);
    QTest::mouseClick(fWindow.applyButton, Qt::LeftButton);
    EXPECT_FALSE(fController->advFuncDrawerOpen());
    // Read from the file, not the preferences, so the recording is shown to be stored in profile
    // 2, the current one, for input 3.
    Ref<ButtonMapping> stored = storedMapping(2, 3);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->mapType(), kMapTypeKey);
    EXPECT_EQ(stored->auxData(), std::to_string(0x0E + kAuxKeyDown));
}

// ---- Left panes ------------------------------------------------------------------------------

// Opening the sensitivity pane and then the advanced-settings pane goes 0 → 1 → 5; closing them
// in the same order goes 5 → 3 → 0, each through the toggle then on screen.
TEST_F(MainControllerTest, LeftPanesFollowTheirToggles)
{
    writeDomain();
    launch();
    // Each pane has two toggles of which one is shown at a time; this picks the visible one to
    // click.
    auto visibleToggle = [this](QPushButton* first, QPushButton* second) { return first->isVisible() ? first : second; };
    EXPECT_EQ(fController->leftState(), 0);
    // State 0: both panes closed, the left drawer at its closed width of 20.
    EXPECT_EQ(fWindow.leftDrawer->contentSize().width(), 20);

    QTest::mouseClick(fWindow.sensitivityPaneButton, Qt::LeftButton);
    EXPECT_EQ(fController->leftState(), 1);
    // State 1: the sensitivity pane opens the left drawer to 160.
    EXPECT_EQ(fWindow.leftDrawer->contentSize().width(), 160);
    QTest::mouseClick(visibleToggle(fWindow.advSettingsPaneButton, fWindow.extraSettingsPaneButton), Qt::LeftButton);
    EXPECT_EQ(fController->leftState(), 5);
    // State 5: the advanced-settings pane is open in the outer drawer at 300.
    EXPECT_EQ(fWindow.leftleftDrawer->contentSize().width(), 300);

    QTest::mouseClick(visibleToggle(fWindow.sensitivityPaneButton, fWindow.extraSensitivityPaneButton), Qt::LeftButton);
    EXPECT_EQ(fController->leftState(), 3);
    EXPECT_EQ(fWindow.leftDrawer->contentSize().width(), 20);
    // State 3: with sensitivity closed, the left drawer is back at 20 and the outer drawer holds
    // advanced settings at 160.
    EXPECT_EQ(fWindow.leftleftDrawer->contentSize().width(), 160);
    QTest::mouseClick(visibleToggle(fWindow.advSettingsPaneButton, fWindow.extraSettingsPaneButton), Qt::LeftButton);
    EXPECT_EQ(fController->leftState(), 0);
    EXPECT_EQ(fWindow.leftleftDrawer->contentSize().width(), 20);
    // With both closed, the first toggle of each pane is shown again.
    EXPECT_TRUE(fWindow.sensitivityPaneButton->isVisible());
    EXPECT_TRUE(fWindow.advSettingsPaneButton->isVisible());
}

// The window opens where it was when the configurator last quit.
TEST_F(MainControllerTest, WindowReopensWhereItWasClosed)
{
    writeDomain();
    launch();
    fWindow.moveContentTo(QPoint(123, 77));
    // Ending the application stores where the window's content is placed.
    fController->applicationWillTerminate();

    MainWindow window;
    SliderController sliders(fPrefs, &window);
    MenuController menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &fPrefs));
    // A second window with controllers built by hand stands in for the next start.
    MainController controller(window, fPrefs, sliders, menus);
    // awakeFromNib reports that it restored a saved place.
    EXPECT_TRUE(controller.awakeFromNib());
    EXPECT_EQ(window.contentGeometry().topLeft(), QPoint(123, 77));
}

TEST_F(MainControllerTest, WithoutASavedPlaceTheCallerCentresTheWindow)
{
    MainWindow window;
    SliderController sliders(fPrefs, &window);
    MenuController menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &fPrefs));
    MainController controller(window, fPrefs, sliders, menus);
    // No place was stored in this test's new folder, so awakeFromNib reports false and leaves the
    // window's position to its caller.
    EXPECT_FALSE(controller.awakeFromNib());
}

// ---- Help and firmware -----------------------------------------------------------------------

struct HelpCase {
    const char* name;
    // Written to the domain before launch.
    int firmwareVersion;
    // Whether the left-handed button is clicked before asking for help.
    bool leftHanded;
    // File name the opened help page must have.
    const char* page;
};

class HelpTest : public MainControllerTest, public testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, HelpOpensThePageForTheMouse)
{
    writeDomain(GetParam().firmwareVersion);
    launch();
    // Left hand chosen after launch, before the help button.
    if (GetParam().leftHanded) QTest::mouseClick(fWindow.leftHandedButton, Qt::LeftButton);
    QTest::mouseClick(fWindow.getHelpButton, Qt::LeftButton);
    ASSERT_EQ(fOpener.opened.size(), 1u);
    const QUrl url(QString::fromStdString(fOpener.opened[0]));
    ASSERT_TRUE(url.isLocalFile()) << fOpener.opened[0];
    EXPECT_EQ(url.fileName(), QString::fromLatin1(GetParam().page));
    // The page must exist on disk, not only have the right name.
    EXPECT_TRUE(std::filesystem::is_regular_file(url.toLocalFile().toStdString()));
}

// The first-version case chooses the left hand yet expects the right-handed sc1.html, in line with
// FirstVersionMouseAlwaysShowsTheRightHand.
INSTANTIATE_TEST_SUITE_P(Pages, HelpTest,
                         testing::Values(HelpCase{"RightHanded", 0x0201, false, "sc2.html"},
                                         HelpCase{"LeftHanded", 0x0201, true, "sc2l.html"},
                                         HelpCase{"FirstVersion", 0x0105, true, "sc1.html"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(MainControllerTest, FirstVersionMouseAlwaysShowsTheRightHand)
{
    // 0x0105 is the firmware of the first version.
    writeDomain(0x0105);
    launch();
    QTest::mouseClick(fWindow.leftHandedButton, Qt::LeftButton);
    // The left-handed click is undone: the right-handed button stays on.
    EXPECT_TRUE(fWindow.rightHandedButton->isChecked());
    EXPECT_FALSE(fWindow.leftHandedButton->isChecked());
}

TEST_F(MainControllerTest, FirmwareButtonOpensOurOwnPage)
{
    writeDomain();
    launch();
    // The firmware button opens a local page that exists, like help.
    QTest::mouseClick(fWindow.updateFirmwareButton, Qt::LeftButton);
    ASSERT_EQ(fOpener.opened.size(), 1u);
    const QUrl url(QString::fromStdString(fOpener.opened[0]));
    EXPECT_TRUE(url.isLocalFile()) << fOpener.opened[0];
    EXPECT_TRUE(std::filesystem::is_regular_file(url.toLocalFile().toStdString()));
}

// A help folder without the page opens nothing rather than a browser error page.
// A page that is missing, or that no program opens (no browser set up), is named in the window
// with its path.
TEST_F(MainControllerTest, HelpThatCannotBeShownSaysSoInTheWindow)
{
    writeDomain();
    launch();
    EXPECT_FALSE(fWindow.statusLine->isVisible());
    const std::string missing = (fFolder / "no-help").string();
    // Points help at a folder that does not exist.
    fController->setHelpDirectory(missing);
    fController->doGetHelpButton();
    EXPECT_TRUE(fOpener.opened.empty());
    EXPECT_TRUE(fWindow.statusLine->isVisible());
    // The line names the full path that was looked for, the right-handed 2.01 page sc2.html.
    EXPECT_TRUE(fWindow.statusLine->text().contains(QString::fromStdString(missing + "/sc2.html")));

    // An empty path returns to the normal help folder, and the opener is told to fail.
    fController->setHelpDirectory({});
    fOpener.fail = true;
    fController->doGetHelpButton();
    ASSERT_EQ(fOpener.opened.size(), 1u);
    const QString page = QUrl(QString::fromStdString(fOpener.opened[0])).toLocalFile();
    // The page is opened once, and the message names its local path in the localized text.
    EXPECT_EQ(fWindow.statusLine->text(), Resources::localizedString(QStringLiteral("UI_NOTE_NO_BROWSER")).arg(page));
}

TEST_F(MainControllerTest, ConfigurationsButtonRunsTheDialog)
{
    writeDomain();
    launch();
    QTest::mouseClick(fWindow.configSettingsButton, Qt::LeftButton);
    EXPECT_EQ(fDialogs->configRuns, 1);
    // The auto-save setting reads back as set.
    fController->setAutoSaveConfig(true);
    EXPECT_TRUE(fController->getAutoSaveConfig());
}

} // namespace
