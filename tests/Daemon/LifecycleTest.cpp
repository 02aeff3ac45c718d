/*
 * Runs the agent's Application through start, preference pushes, login waiting, console switches
 * and shutdown, using AgentFixture's simulated mice, session and clock. A typical test attaches a
 * mouse, starts the agent and advances time with runFor. It then inspects what the recording
 * driver received, what the preference domain holds and what was printed. Preferences reach the
 * agent either from the stored domain or as a "PrefsChange" distributed notification carrying one
 * profile. A resend about 15 seconds after start pushes again, and it rewrites the domain only
 * when that domain is empty or still holds the agent's defaults.
 */
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/IOHIDSystem.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/session/SessionDictionary.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;

namespace {

struct LifecycleTest : AgentFixture {
    // The instance returned by GetApp, which every test here drives.
    Application* app = Application::GetApp();

    // What the configurator does on Apply: the profile posted as "PrefsChange".
    void postPrefsChange(Ref<OSDictionary> profile)
    {
        // The notification's user info is the profile itself; the agent pushes it without reading
        // the domain (see PrefsChangePushesThePostedProfileWithoutReadingTheDomain).
        sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName, "PrefsChange",
                                                                                   profile.get());
    }
    // Another program (the configurator) stores ProfileNumber.
    void storeProfileNumber(int n)
    {
        // Reads the stored domain and writes it back with ProfileNumber replaced. A domain must
        // already be stored, since the result is dereferenced.
        auto domain = storedDomain();
        domain->set("ProfileNumber", OSNumber::int64(n));
        writeDomain(*domain);
    }
};

} // namespace

TEST_F(LifecycleTest, AFirstStartWritesTheDefaultsAndTheResendKeepsWhatTheUserStoredMeanwhile)
{
    // A new user, and a user whose unreadable file the store kept aside at start.
    for (const bool corruptAtStart : {false, true}) {
        // Each pass starts from a clean store. The end of the loop terminates the agent, detaches
        // the mouse, deletes the file and makes the store forget its cached domains.
        SCOPED_TRACE(corruptAtStart ? "corrupt file at start" : "no file at start");
        if (corruptAtStart) {
            // A plist cut off inside its dict makes the file unreadable; the store's complaint on
            // stderr is captured and thrown away.
            std::ofstream(domainFile()) << "<?xml version=\"1.0\"?><plist><dict><key>ProfileNumber";
            ::testing::internal::CaptureStderr();
        }
        auto& mouse = attach();
        startAgent();
        if (corruptAtStart) ::testing::internal::GetCapturedStderr();
        // The corrupt file counts as no prefs, yet the first push still writes the defaults and
        // sends exactly one set of settings words to the mouse.
        EXPECT_FALSE(app->HasPrefs()) << "the domain was empty at start";
        ASSERT_TRUE(storedDomain()) << "the first push wrote the defaults";
        ASSERT_EQ(settingsWords(mouse).size(), 1u);
        EXPECT_EQ(settingsWords(mouse)[0], (std::vector<std::uint8_t>{0x02, 0x02, 0x01, 0x03}))
            << "500 Hz, 1800 dpi, profile 1, both lights";

        // At 3 s the configurator stores profile 2 at 900 dpi and applies it.
        runFor(3);
        // Profile 2 is rewritten with Resolution 1 and made current, as the configurator would do.
        // It is then applied through the notification, with ProfileNumber added to the posted
        // copy.
        auto domain = storedDomain();
        auto profiles = domain->getAs<OSArray>("ProfileArray")->copy();
        auto second = sc::core::dynamicCast<OSDictionary>(profiles->at(2))->copy();
        second->set("Resolution", OSNumber::int64(1));
        profiles->replace(2, second);
        domain->set("ProfileArray", profiles);
        domain->set("ProfileNumber", OSNumber::int64(2));
        writeDomain(*domain);
        auto applied = second->copy();
        applied->set("ProfileNumber", OSNumber::int64(2));
        postPrefsChange(applied);
        runFor(0);
        const auto wordsApplied = settingsWords(mouse);
        // Compared with the words sent at start, the second byte follows the new Resolution and
        // the third moves from profile 1 to 2.
        ASSERT_EQ(wordsApplied.back(), (std::vector<std::uint8_t>{0x02, 0x03, 0x02, 0x03}));

        // 3 s plus 13 s passes the resend at about 15 s. The resend must push the stored profile 2
        // unchanged and must not overwrite the domain with defaults, because the user stored a
        // profile in the meantime.
        runFor(13);
        auto after = storedDomain();
        EXPECT_EQ(after->getAs<OSNumber>("ProfileNumber")->int64Value(), 2) << "not the defaults again";
        EXPECT_TRUE(sc::core::isEqual(after->get("ProfileArray"), profiles.get()));
        EXPECT_EQ(settingsWords(mouse), wordsApplied) << "the resend pushed profile 2 as it was";
        EXPECT_EQ(lastDriverSet()->getAs<OSNumber>("ProfileNumber")->int64Value(), 2);

        app->Terminate();
        detach(mouse);
        std::filesystem::remove(domainFile());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }
}

TEST_F(LifecycleTest, TheResendFillsADomainThatIsStillEmptyOrStillTheAgentsDefaults)
{
    attach();
    startAgent();
    ASSERT_FALSE(app->HasPrefs());
    // The system's acceleration changes: defaults written again carry the new value.
    kernel.hidSystem()->setParameter(kIOHIDMouseAccelerationKey, OSNumber::float64(0.6875).get());
    // 15.1 s is just past the resend. The domain still holds only the agent's defaults, so they
    // are built again and pick up the new acceleration of 0.6875.
    runFor(15.1);
    const auto stored = storedDomain();
    auto* profile = sc::core::dynamicCast<OSDictionary>(stored->getAs<OSArray>("ProfileArray")->at(1));
    EXPECT_EQ(profile->getAs<OSNumber>("MasterAccel")->doubleValue(), 0.6875) << "the defaults written again";
    app->Terminate();

    // Emptied while the agent waited: written again.
    std::filesystem::remove(domainFile());
    // Restarting writes the defaults again because the file was removed. The second removal makes
    // the resend find an empty domain, which it fills again with profile 1 current.
    startAgent();
    ASSERT_FALSE(app->HasPrefs());
    ASSERT_TRUE(storedDomain());
    std::filesystem::remove(domainFile());
    runFor(15.1);
    ASSERT_TRUE(storedDomain());
    EXPECT_EQ(storedDomain()->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
}

TEST_F(LifecycleTest, WithStoredPrefsTheResendOnlyPushes)
{
    // Prefs stored with ProfileNumber 2 make HasPrefs true at start.
    Preferences().InitPrefs();
    storeProfileNumber(2);
    attach();
    startAgent();
    EXPECT_TRUE(app->HasPrefs());
    // Two pushes in all, one at start and one at the resend, and the domain keeps profile 2.
    runFor(15);
    EXPECT_EQ(storedDomain()->getAs<OSNumber>("ProfileNumber")->int64Value(), 2);
    EXPECT_EQ(RecordingDriver::received().size(), 2u);
}

TEST_F(LifecycleTest, TheLoginIsAwaitedOnceASecondAndTheSessionGivesTheUser)
{
    // The first state is not logged in. The dictionary for a finished login under this process's
    // uid arrives at 3 s.
    sc::session::SessionState waiting;
    waiting.loginDone = false;
    waiting.userName = "someone";
    waiting.userID = 4242;
    session->setState(waiting);
    sc::session::SessionState done;
    done.loginDone = true;
    done.userName = "alice";
    done.userID = static_cast<uid_t>(::getuid());
    done.onConsole = true;
    session->setDictionaryAt(std::chrono::seconds(3), sc::session::makeSessionDictionary(done));

    EXPECT_FALSE(app->IsLoggedIn());
    EXPECT_EQ(app->UserName(), nullptr) << "login not done: the user is not taken";
    const auto before = clock.now();
    // WaitForLogin checks once a second, so on the simulated clock it returns exactly when the
    // login appears, 3 s later.
    app->WaitForLogin();
    EXPECT_EQ(clock.now() - before, std::chrono::seconds(3));
    EXPECT_EQ(app->UserName()->value(), "alice");
    EXPECT_EQ(app->UserID(), static_cast<int>(::getuid()));
}

TEST_F(LifecycleTest, SessionDictionariesThatSayNothingUsableAreNotALogin)
{
    struct Case {
        const char* what;
        Ref<OSDictionary> dictionary;
        const char* printed;
    };
    // Each dictionary is broken in one way: the login-done key holds a number, the session is off
    // the console, or the console key holds a string.
    auto wrongTypes = make<OSDictionary>();
    wrongTypes->set("kCGSessionLoginDoneKey", OSNumber::int64(1));
    auto offConsole = sc::session::makeSessionDictionary({true, "bob", 1000, false});
    auto noConsoleKey = sc::session::makeSessionDictionary({true, "bob", 1000, true});
    noConsoleKey->set("kCGSSessionOnConsoleKey", make<OSString>("yes"));
    const Case cases[] = {
        {"no dictionary", nullptr, "Unable to get session dictionary.\n"},
        {"login done is not a boolean", wrongTypes, ""},
        {"not the console's session", offConsole, ""},
        {"on console is not a boolean", noConsoleKey, ""},
    };
    // Only the missing dictionary prints a message; the malformed ones fail silently.
    for (const auto& c : cases) {
        session->setDictionary(c.dictionary);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(app->IsLoggedIn()) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.what;
    }
    // The last dictionary tried still names bob, and UserName reports him even though IsLoggedIn
    // is false.
    EXPECT_EQ(app->UserName()->value(), "bob") << "a finished login off the console still names its user";
}

TEST_F(LifecycleTest, PrefsChangeBeforeAnyDriverPushesNothingAndPrintsNothing)
{
    // No mouse is attached, so a PrefsChange has no driver to reach; it must neither push nor
    // print.
    startAgent();
    auto profile = make<OSDictionary>();
    profile->set("Resolution", OSNumber::int64(0));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    postPrefsChange(profile);
    runFor(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(RecordingDriver::received().empty());
}

TEST_F(LifecycleTest, PrefsChangePushesThePostedProfileWithoutReadingTheDomain)
{
    attach();
    startAgent();
    auto profile = make<OSDictionary>();
    profile->set("Resolution", OSNumber::int64(0));
    profile->set("ProfileNumber", OSNumber::int64(4));
    // The posted profile is pushed as it is (Resolution 0, ProfileNumber 4), while the stored
    // profile's dpi keeps its default of 2.
    postPrefsChange(profile);
    runFor(0);
    auto sent = lastDriverSet();
    EXPECT_EQ(sent->getAs<OSNumber>("Resolution")->int64Value(), 0);
    EXPECT_EQ(sent->getAs<OSNumber>("ProfileNumber")->int64Value(), 4);
    EXPECT_EQ(Preferences().GetDpi(), 2) << "the stored profile is unchanged";
}

TEST_F(LifecycleTest, ActivationWithTheSameDriverPushesAgainWithoutRebinding)
{
    attach(2, 0x0105);
    startAgent();
    // The bound handle is kept so the test can check that reactivation does not replace it.
    const io_service_t bound = app->Swiftcrest();
    ASSERT_NE(bound, IO_OBJECT_NULL);
    const auto pushes = RecordingDriver::received().size();

    ::testing::internal::CaptureStdout();
    // Leaving the console pushes nothing. Coming back pushes once more, keeps the same handle,
    // prints no re-registration and leaves 0x0105 stored as the firmware version.
    session->deactivate();
    runFor(0);
    EXPECT_EQ(RecordingDriver::received().size(), pushes) << "leaving the console changes nothing here";
    session->activate();
    runFor(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no re-registration";
    EXPECT_EQ(app->Swiftcrest(), bound);
    EXPECT_EQ(storedFirmwareVersion(), 0x0105);
    EXPECT_EQ(RecordingDriver::received().size(), pushes + 1);
}

TEST_F(LifecycleTest, ActivationFindsADriverThatCameWhileAway)
{
    startAgent();
    // onConsole false hands the console to another session, so the attach on the next line finds
    // the agent inactive.
    session->setState({true, "", static_cast<uid_t>(::getuid()), false});
    attach(2, 0x0203); // while another session had the console: not bound
    runFor(0);
    EXPECT_EQ(app->Swiftcrest(), IO_OBJECT_NULL);

    ::testing::internal::CaptureStdout();
    // Reactivating registers for device notifications, which finds the waiting mouse, binds it and
    // pushes exactly once.
    session->activate();
    runFor(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CallBacks:455 SwitchEventsHandler: app->RegisterForDeviceNotif()\n");
    EXPECT_NE(app->Swiftcrest(), IO_OBJECT_NULL);
    EXPECT_EQ(storedFirmwareVersion(), 0) << "the version the exchange leaves: the mouse was never bound";
    EXPECT_EQ(RecordingDriver::received().size(), 1u);
}

TEST_F(LifecycleTest, AfterTerminateNothingReachesTheAgent)
{
    attach();
    startAgent();
    // A second Terminate must be harmless; afterwards the driver handle and the notify port are
    // gone.
    app->Terminate();
    app->Terminate();
    EXPECT_EQ(app->Swiftcrest(), IO_OBJECT_NULL);
    EXPECT_EQ(app->NotifyPort(), nullptr);
    const auto pushes = RecordingDriver::received().size();
    // A notification, a reactivation, a new mouse and 20 s past the resend must all leave the push
    // count unchanged.
    postPrefsChange(make<OSDictionary>());
    session->activate();
    attach();
    runFor(20);
    EXPECT_EQ(RecordingDriver::received().size(), pushes);
}

TEST_F(LifecycleTest, SigtermEndsTheAgentWithStatusZero)
{
    // The threadsafe style re-runs the test binary for the child, so the agent is started only
    // inside the death test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // raise delivers SIGTERM, and runFor gives the agent a turn to exit with status 0. Reaching
    // _Exit(3) means the signal did not end the process, which fails the expectation.
    EXPECT_EXIT(
        {
            startAgent();
            ::raise(SIGTERM);
            runFor(1);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LifecycleTest, EveryHandleTheAgentTookIsGivenBackAtQuit)
{
    attach();
    attach();
    // Collects the retain count of every HID system, recording driver and USB device in the
    // registry, in a fixed order, so the values before start can be compared with those after
    // Terminate.
    auto counts = [this] {
        std::vector<int> out;
        for (const char* className : {"IOHIDSystem", RecordingDriver::gMetaClass.getClassName(), "IOUSBDevice"}) {
            for (auto& entry : kernel.registry().copyMatchingServices(*IORegistry::serviceMatching(className))) {
                out.push_back(entry->retainCount());
            }
        }
        return out;
    };
    const auto before = counts();
    startAgent();
    session->activate();
    runFor(16);
    // The running agent holds references, so the counts differ; Terminate must return every one of
    // them.
    EXPECT_NE(counts(), before);
    app->Terminate();
    EXPECT_EQ(counts(), before);
}
