// The driver's messages carried out by the agent: keys, macros, commands, key repeat,
// on-the-fly sensitivity, and no key left down whatever happens while one is held.
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/CallBacks.h"
#include "Daemon/Dispatcher.h"
#include "Daemon/Preferences.h"
#include "Daemon/SensDrawer.h"
#include "common/DriverMessage.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"
#include "platform/prefs/PreferenceStore.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using Lines = std::vector<std::string>;

namespace {

// A mapping item: the map type byte, then the entries as text (or raw bytes for nested records).
Ref<OSData> item(std::vector<std::uint8_t> head, const std::string& text = "")
{
    head.insert(head.end(), text.begin(), text.end());
    return make<OSData>(std::move(head));
}

Ref<OSDictionary> profileWith(std::vector<Ref<OSData>> items, bool masterSens = false, bool otfs = true)
{
    auto mappings = make<OSArray>();
    for (auto& i : items) mappings->append(i);
    auto profile = make<OSDictionary>();
    profile->set("ButtonMappings", mappings);
    profile->set("Sensitivity", OSNumber::float64(10.0));
    profile->set("MasterSensitivityX", OSNumber::float64(5.0));
    profile->set("MasterSensitivityY", OSNumber::float64(7.0));
    profile->set("MasterSensitivityOn", OSNumber::int32(masterSens ? 1 : 0));
    profile->set("Otfs", OSNumber::int32(otfs ? 1 : 0));
    profile->set("OtfsOnScreen", OSNumber::int32(1));
    return profile;
}

constexpr UInt32 word(int input, UInt32 flags, std::uint8_t wheel = 0)
{
    return wheel | static_cast<UInt32>(input) << 8 | flags << 16;
}

class DispatcherTest : public AgentFixture {
protected:
    // The gauge on a headless display, its showing and closing followed.
    void SetUp() override
    {
        sc::graphics::setMainDisplay(std::make_shared<sc::graphics::HeadlessDisplay>());
        SensDrawer::SetObserver({[this](const double[], unsigned) { gaugeShown = true; },
                                 [this] { gaugeShown = false; }});
    }
    void TearDown() override
    {
        SensDrawer::SetObserver({});
        sc::graphics::setMainDisplay(nullptr);
    }

    // Profiles 1 to 5 as given (the rest empty), profile 1 current, the agent bound to a mouse.
    void start(std::vector<Ref<OSDictionary>> profiles)
    {
        auto array = make<OSArray>();
        array->append(make<OSDictionary>());
        for (std::size_t i = 0; i < 5; ++i) array->append(i < profiles.size() ? profiles[i] : profileWith({}));
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int32(1));
        domain->set("ProfileArray", array);
        auto rule = make<OSDictionary>();
        rule->set("Application", make<OSString>("game"));
        rule->set("Profile", OSNumber::int32(2));
        domain->set("ApplicationProfiles", make<OSArray>(std::vector<Ref<OSObject>>{rule}));
        writeDomain(*domain);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        startAgent();
        fMouse = &attach();
        runFor(1);
        ASSERT_NE(Application::GetApp()->Swiftcrest(), 0u);
        output.takeLines();
    }

    void send(UInt32 message) { DriverNotifProc(nullptr, Application::GetApp()->Swiftcrest(), message, nullptr); }

    // The synthetic events posted since the last call.
    Lines events()
    {
        Lines keys;
        for (auto& line : output.takeLines()) {
            if (line.starts_with("key ") || line.starts_with("flags ") || line.starts_with("system ")) keys.push_back(line);
        }
        return keys;
    }

    int currentProfile() { return Application::GetApp()->Prefs()->GetProfile(); }

    // The agent stopped and every mouse gone, ready for the next start.
    void stopAll()
    {
        Application::GetApp()->Terminate();
        while (!mice.empty()) detach(*mice.back().first);
        session->activate();
        focus->focus({});
        runFor(0.1);
        output.takeLines();
    }

    sc::devices::SimulatedMouse* fMouse = nullptr;
    bool gaugeShown = false;
};

const std::string kFlagsClear = "flags 0x0";

TEST_F(DispatcherTest, EveryMessageIsPrintedAndOnlyItsOwnDriversValidOnesAct)
{
    start({profileWith({item({3}, "0")})});
    const io_service_t driver = Application::GetApp()->Swiftcrest();
    int argument = 0;
    struct Case {
        const char* what;
        io_service_t service;
        UInt32 message;
        void* argument;
    } cases[] = {
        {"scroller 2", driver, word(0, 0, 2), nullptr},
        {"an argument", driver, word(0, 0), &argument},
        {"another service", driver + 1, word(0, 0), nullptr},
        {"no service", 0, word(0, 0), nullptr},
        {"an index above 6", driver, word(7, 0), nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        DriverNotifProc(nullptr, c.service, c.message, c.argument);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(events(), Lines{}) << c.what;
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << c.what << ": one line\n" << printed;
    }
    testing::internal::CaptureStdout();
    send(0xFFFFFF00u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "messageType: -000000256 [0xffffff00]  options: 255 [0xff]  buttonIndex: 255 [0xff]  scroller: 000 [0x00]\n");
    testing::internal::CaptureStdout();
    send(0x001003FFu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "messageType: 0001049599 [0x001003ff]  options: 016 [0x10]  buttonIndex: 003 [0x03]  scroller: 255 [0xff]\n");
}

TEST_F(DispatcherTest, ShowAllWindowsOnButtonFourIsItsChordOnThePressAndNothingOnTheRelease)
{
    start({profileWith({item({0}), item({1}), item({0}), item({3}, "11008")})});
    send(0x00000300);
    EXPECT_EQ(events(), (Lines{"flags 0x100000", "flags 0x0", kFlagsClear}));
    send(0x00100300);
    EXPECT_EQ(events(), Lines{});
    EXPECT_FALSE(IsKeyRepeating());
}

TEST_F(DispatcherTest, AKeyRepeatsAfterHalfASecondEveryEightyMillisecondsUntilItsRelease)
{
    start({profileWith({item({3}, "0")})});
    send(word(0, 0));
    EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0", kFlagsClear}));
    runFor(0.49);
    EXPECT_EQ(events(), Lines{});
    runFor(0.01);
    EXPECT_EQ(events(), (Lines{"key 0x00 down repeat flags 0x0"}));
    runFor(0.16);
    EXPECT_EQ(events(), (Lines{"key 0x00 down repeat flags 0x0", "key 0x00 down repeat flags 0x0"}));
    send(word(0, kMsgKeyRelease));
    EXPECT_EQ(events(), (Lines{"key 0x00 up flags 0x0", kFlagsClear}));
    EXPECT_FALSE(IsKeyRepeating());
    runFor(1);
    EXPECT_EQ(events(), Lines{});
}

// What one press and its release post for an input, by its mapping.
TEST_F(DispatcherTest, PressAndReleaseByMapping)
{
    struct Case {
        const char* what;
        int input;
        Ref<OSData> mapping;
        Lines press;
        Lines release;
    };
    const Case cases[] = {
        {"a modifier key: direct, no repeat", 0, item({3}, "56"),
         {"key 0x38 down flags 0x0", kFlagsClear}, {"key 0x38 up flags 0x0", kFlagsClear}},
        {"two keys, released last first", 1, item({3}, "56,1"),
         {"key 0x38 down flags 0x0", "key 0x01 down flags 0x0", kFlagsClear},
         {"key 0x01 up flags 0x0", "key 0x38 up flags 0x0", kFlagsClear}},
        {"a key on wheel up is a tap", 5, item({3}, "2"),
         {"key 0x02 down flags 0x0", "key 0x02 up flags 0x0", kFlagsClear}, {}},
        {"a macro's key left down is released at its end", 2, item({4}, "515,769,516"),
         {"key 0x03 down flags 0x0", "key 0x01 down flags 0x0", "key 0x01 up flags 0x0", "key 0x04 down flags 0x0",
          "key 0x04 up flags 0x0", "key 0x03 up flags 0x0", kFlagsClear},
         {}},
        {"a macro's release of a key it never pressed posts nothing", 2, item({4}, "261,517,261"),
         {"key 0x05 down flags 0x0", "key 0x05 up flags 0x0", kFlagsClear}, {}},
        {"a key entry of a resolution item is a tap", 3, item({6}, "6"),
         {"key 0x06 down flags 0x0", "key 0x06 up flags 0x0", kFlagsClear}, {}},
        {"a trailing delay marker posts nothing", 4, item({4}, "2048"), {kFlagsClear}, {}},
        {"a one-byte item has no nested record", 4, item({5}), {}, {}},
        {"an empty entry list presses nothing", 0, item({3}), {kFlagsClear}, {}},
        {"nor does what follows a trailing comma", 1, item({3}, "1,"), {"key 0x01 down flags 0x0", kFlagsClear},
         {"key 0x01 up flags 0x0", kFlagsClear}},
    };
    for (const auto& c : cases) {
        start({});
        auto mappings = make<OSArray>();
        for (int i = 0; i < 7; ++i) mappings->append(i == c.input ? c.mapping : item({0}));
        auto profile = profileWith({});
        profile->set("ButtonMappings", mappings);
        Application::GetApp()->Prefs()->SendPrefsToDriver(profile.get());
        const UInt32 nested = c.mapping->bytes()[0] == 5 ? kMsgSecondaryAction : 0;
        send(word(c.input, nested));
        EXPECT_EQ(events(), c.press) << c.what;
        send(word(c.input, nested | kMsgKeyRelease));
        EXPECT_EQ(events(), c.release) << c.what;
        EXPECT_FALSE(IsKeyRepeating()) << c.what;
        Application::GetApp()->Terminate();
        detach(*fMouse);
    }
}

// A macro's delays are run-loop timers: the agent goes on at once, and the macro's keys follow on
// the clock. A single delay longer than a minute is cut to one, with a line saying so.
TEST_F(DispatcherTest, AMacrosDelaysAreRunLoopTimersAndALongOneIsCutToAMinute)
{
    start({profileWith({item({4}, "512,2048,150,1024,256"), item({4}, "513,2048,2147483647,257")})});
    const auto before = clock.now();
    send(word(0, 0));
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0"}));
    EXPECT_TRUE(IsMacroPlaying());
    runFor(0.199);
    EXPECT_EQ(events(), Lines{});
    runFor(0.001);
    EXPECT_EQ(events(), (Lines{"key 0x00 up flags 0x0", kFlagsClear}));
    EXPECT_FALSE(IsMacroPlaying());

    testing::internal::CaptureStdout();
    send(word(1, 0));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Macro delay of 2147483647 ms cut to 60000 ms.\n"), std::string::npos) << printed;
    runFor(59.9);
    EXPECT_EQ(events(), (Lines{"key 0x01 down flags 0x0"}));
    runFor(0.1);
    EXPECT_EQ(events(), (Lines{"key 0x01 up flags 0x0", kFlagsClear}));
}

// While a macro plays, what would post keys waits for it, in order, so no key lands inside the
// macro's own; the hold's words act at once, and a key held from before is released at once
// (under the macro's Shift, which a release does not mind).
TEST_F(DispatcherTest, WordsThatPostKeysWaitForAPlayingMacro)
{
    start({profileWith({item({4}, "568,2048,1000,312"), item({3}, "1"), item({8}), item({3}, "2")})});
    send(word(3, 0));
    EXPECT_EQ(events(), (Lines{"key 0x02 down flags 0x0", kFlagsClear}));
    send(word(0, 0));
    EXPECT_EQ(events(), (Lines{"flags 0x20000"}));
    send(word(1, 0));
    send(word(1, kMsgKeyRelease));
    send(word(3, kMsgKeyRelease));
    EXPECT_EQ(events(), (Lines{"key 0x02 up flags 0x20000"})) << "the key held from before, at once";
    EXPECT_FALSE(IsKeyRepeating());
    send(word(2, kMsgOtfsBegin, 255));
    send(word(2, kMsgOtfsEnd));
    EXPECT_EQ(Application::GetApp()->Prefs()->Sensitivity(kSensCommon), 9.5) << "the hold, at once";
    runFor(1);
    EXPECT_EQ(events(), (Lines{"flags 0x0", kFlagsClear, "key 0x01 down flags 0x0", kFlagsClear,
                               "key 0x01 up flags 0x0", kFlagsClear}));
    EXPECT_FALSE(IsKeyRepeating());
}

TEST_F(DispatcherTest, ATypeFiveReleasePlaysItsNestedKeyAndItsReleaseWordReleasesIt)
{
    start({profileWith({item({5, 3}, "9")})});
    send(word(0, kMsgOtfsBegin));
    EXPECT_EQ(events(), Lines{});
    send(word(0, kMsgSecondaryAction | kMsgOtfsEnd));
    EXPECT_EQ(events(), (Lines{"key 0x09 down flags 0x0", kFlagsClear}));
    send(word(0, kMsgSecondaryAction | kMsgKeyRelease));
    EXPECT_EQ(events(), (Lines{"key 0x09 up flags 0x0", kFlagsClear}));
}

TEST_F(DispatcherTest, TheProfileButtonSwitchesToTheNextProfileWhateverElseTheWordCarries)
{
    start({});
    send(0xFFFFFF00u);
    EXPECT_EQ(currentProfile(), 2);
    send(word(2, kMsgProfileButton | kMsgKeyRelease, 1));
    EXPECT_EQ(currentProfile(), 3);
    EXPECT_EQ(events(), Lines{});
}

// Resolution and profile entries reach the stored domain through the agent's command host.
TEST_F(DispatcherTest, ResolutionAndProfileEntriesChangeTheStoredProfile)
{
    start({profileWith({item({6}, "16384"), item({7}, "21760")})});
    const int dpi = Application::GetApp()->Prefs()->GetDpi();
    send(word(0, 0));
    EXPECT_EQ(Application::GetApp()->Prefs()->GetDpi(), dpi + 1);
    send(word(1, 0));
    EXPECT_EQ(currentProfile(), 4);
    runFor(0.1);
    std::vector<std::string> objects;
    for (const auto& n : heard) objects.push_back(n.objectText().value_or(""));
    EXPECT_EQ(objects, (std::vector<std::string>{"DpiChange", "ProfileChange"}));
}

// Whatever lets go of everything held for the mouse — a profile switch of any kind, the mouse
// going or another taking over, the session leaving, the daemon restarting, quit — releases a
// held key once (as pressed, and not again at its release message), stops its repeat, stops a
// macro in progress with its keys released, and closes the gauge.
TEST_F(DispatcherTest, EverythingHeldIsLetGoOnceWhateverHappensWhileItIsHeld)
{
    const std::vector<std::pair<const char*, std::function<void()>>> happenings = {
        {"a profile code", [this] { send(word(1, 0)); }},
        {"the profile button", [this] { send(0xFFFFFF00u); }},
        {"the configurator's profile",
         [] {
             auto profile = profileWith({item({3}, "8")});
             PrefNotifProc(nullptr, nullptr, nullptr, nullptr, profile.get());
         }},
        {"the game coming to the front", [this] { focus->focus({{"game"}}), runFor(0.1); }},
        {"a detach", [this] { detach(*fMouse), runFor(0.1); }},
        {"a second mouse", [this] { attach(), runFor(0.1); }},
        {"the session leaving", [this] { session->deactivate(), runFor(0.1); }},
        {"the daemon restarting", [this] { restartDaemon(), runFor(0.1); }},
        {"quit", [] { Application::GetApp()->Terminate(); }},
    };
    for (const auto& [what, happen] : happenings) {
        start({profileWith({item({3}, "0"), item({7}, "21248"), item({4}, "517,2048,20000,261"), item({0}),
                            item({8})}),
               profileWith({item({3}, "8")})});
        send(word(0, 0));
        send(word(2, 0));
        send(word(4, kMsgOtfsBegin, 1));
        runFor(0.5);
        EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0", kFlagsClear, "key 0x05 down flags 0x0",
                                   "key 0x00 down repeat flags 0x0"}))
            << what;
        EXPECT_TRUE(gaugeShown) << what;
        happen();
        const Lines released = events();
        EXPECT_EQ(std::count(released.begin(), released.end(), "key 0x00 up flags 0x0"), 1) << what;
        EXPECT_EQ(std::count(released.begin(), released.end(), "key 0x05 up flags 0x0"), 1) << what;
        EXPECT_FALSE(IsKeyRepeating()) << what;
        EXPECT_FALSE(IsMacroPlaying()) << what;
        EXPECT_FALSE(gaugeShown) << what;
        runFor(30);
        send(word(0, kMsgKeyRelease));
        for (const auto& line : events()) EXPECT_FALSE(line.starts_with("key ")) << what << ": " << line;
        stopAll();
    }
}

// The words of an on-the-fly hold are the hold's from its begin to its end, whatever its input is
// mapped to by then: after a profile switch during the hold they press no key, switch no profile
// and play no macro, and the input's next press acts by its new mapping.
TEST_F(DispatcherTest, AHoldsWordsStayTheHoldsWhateverItsInputIsMappedToByNow)
{
    const std::pair<const char*, Ref<OSData>> mappings[] = {
        {"a key", item({3}, "0")},
        {"next profile", item({7}, "20480")},
        {"a macro", item({4}, "768")},
    };
    for (const auto& [what, mapping] : mappings) {
        start({profileWith({item({0}), item({1}), item({8}), item({7}, "21248")}),
               profileWith({item({0}), item({1}), mapping})});
        send(word(2, kMsgOtfsBegin));
        send(word(2, 0, 1));
        EXPECT_TRUE(gaugeShown) << what;
        send(word(3, 0));
        EXPECT_EQ(currentProfile(), 2) << what;
        EXPECT_FALSE(gaugeShown) << what;
        const double sensitivity = Application::GetApp()->Prefs()->Sensitivity(kSensCommon);
        send(word(2, 0));
        send(word(2, 0, 255));
        send(word(2, 0));
        send(word(2, kMsgOtfsEnd));
        runFor(1);
        EXPECT_EQ(events(), (Lines{kFlagsClear})) << what << ": only the profile code's sequence";
        EXPECT_EQ(currentProfile(), 2) << what;
        EXPECT_EQ(Application::GetApp()->Prefs()->Sensitivity(kSensCommon), sensitivity) << what;
        send(word(2, 0));
        EXPECT_NE(events(), Lines{}) << what << ": a new press acts";
        stopAll();
    }
}

// While the session is away the agent performs nothing for the mouse, but it follows the hold's
// begin and end, so that its words are told from presses when the session is back.
TEST_F(DispatcherTest, WhileTheSessionIsAwayTheMouseDoesNothing)
{
    start({profileWith({item({3}, "0"), item({4}, "769"), item({8}), item({7}, "21248")})});
    session->deactivate();
    runFor(0.1);
    heard.clear();
    for (const UInt32 message : {word(0, 0), word(0, kMsgKeyRelease), word(1, 0), word(3, 0), 0xFFFFFF00u,
                                 word(2, kMsgOtfsBegin, 1), word(2, 0, 1)}) {
        send(message);
    }
    runFor(1);
    EXPECT_EQ(events(), Lines{});
    EXPECT_FALSE(gaugeShown);
    EXPECT_EQ(currentProfile(), 1);
    EXPECT_TRUE(heard.empty());

    session->activate();
    runFor(0.1);
    send(word(2, 0, 1)); // still the hold begun while away: nothing
    send(word(2, kMsgOtfsEnd));
    EXPECT_EQ(Application::GetApp()->Prefs()->Sensitivity(kSensCommon), 10.0);
    send(word(0, 0));
    EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0", kFlagsClear}));
}

TEST_F(DispatcherTest, OnTheFlySensitivityStepsByTheWheelAndPushesSavesAndNotifiesEachStep)
{
    struct Case {
        const char* what;
        bool masterSens;
        bool otfs;
        std::uint8_t wheel;
        double common, x, y;
        std::size_t notified;
    };
    const Case cases[] = {
        {"up at 10 stays 10 and still notifies", false, true, 1, 10.0, 5.0, 7.0, 1},
        {"down", false, true, 255, 9.5, 5.0, 7.0, 1},
        {"X and Y each move", true, true, 1, 10.0, 5.5, 7.5, 1},
        {"switched off: nothing", false, false, 255, 10.0, 5.0, 7.0, 0},
    };
    for (const auto& c : cases) {
        start({profileWith({item({8})}, c.masterSens, c.otfs)});
        heard.clear();
        send(word(0, kMsgOtfsBegin, c.wheel));
        send(word(0, 0, c.wheel));
        send(word(0, kMsgOtfsEnd));
        runFor(0.1);
        const Preferences& prefs = *Application::GetApp()->Prefs();
        EXPECT_EQ(prefs.Sensitivity(kSensCommon), c.wheel == 1 || !c.otfs ? c.common : 9.0) << c.what;
        EXPECT_EQ(prefs.Sensitivity(kSensX), c.x == 5.0 ? 5.0 : 6.0) << c.what;
        EXPECT_EQ(prefs.Sensitivity(kSensY), c.y == 7.0 ? 7.0 : 8.0) << c.what;
        std::size_t otfsChanges = 0;
        for (const auto& n : heard) otfsChanges += n.objectText() == "OtfsChange";
        EXPECT_EQ(otfsChanges, 2 * c.notified) << c.what;
        EXPECT_EQ(events(), Lines{}) << c.what;
        Application::GetApp()->Terminate();
        detach(*fMouse);
    }
}

// What the OS's keyboard went through: every key event line in order.
class KeyLedger {
public:
    // Follows the lines; a failure names `context`.
    void follow(const Lines& lines, const std::string& context)
    {
        for (const auto& line : lines) {
            if (line.starts_with("flags ")) fFlags = line;
            if (!line.starts_with("key ")) continue;
            const std::string code = line.substr(4, 4);
            if (line.find(" down repeat") != std::string::npos) {
                EXPECT_GT(fDown[code], 0) << context << ": a repeat of a key not down: " << line;
            } else if (line.find(" down") != std::string::npos) {
                ++fDown[code];
                fPressed.insert(code);
            } else {
                EXPECT_GT(fDown[code]--, 0) << context << ": a release without its press: " << line;
            }
        }
    }
    // The keys down now, as "0xNN".
    std::vector<std::string> down() const
    {
        std::vector<std::string> codes;
        for (const auto& [code, count] : fDown) {
            if (count != 0) codes.push_back(code);
        }
        return codes;
    }
    const std::set<std::string>& everPressed() const { return fPressed; }
    const std::string& flags() const { return fFlags; }

private:
    std::map<std::string, int> fDown;
    std::set<std::string> fPressed;
    std::string fFlags = kFlagsClear;
};

// Random messages, profile switches, detaches, a second mouse, daemon restarts, session switches,
// quits and long macros: every key pressed is released exactly once after its press, the flags
// end clear, and no repeat is left going.
TEST_F(DispatcherTest, NoKeyStaysDownWhateverTheOrderOfEvents)
{
    const std::vector<Ref<OSDictionary>> profiles = {
        profileWith({item({3}, "0"), item({3}, "56,1"), item({4}, "514,2048,20,770,513"), item({5, 3}, "7"),
                     item({4}, "567,521"), item({3}, "11"), item({7}, "21248")}),
        profileWith({item({3}, "12"), item({4}, "515"), item({3}, "11008"), item({3}, "58"), item({5, 4}, "516"),
                     item({6}, "16384,13"), item({8})}),
        profileWith({item({7}, "20992"), item({3}, "14,15"), item({3}, "59,16"), item({3}, "0"),
                     item({4}, "517,2048,90000,261")}),
    };
    const UInt32 options[] = {0, 0, kMsgKeyRelease, kMsgKeyRelease, kMsgSecondaryAction | kMsgOtfsEnd,
                              kMsgSecondaryAction | kMsgKeyRelease, kMsgOtfsBegin, kMsgOtfsEnd, kMsgProfileButton};
    const std::uint8_t wheels[] = {0, 0, 0, 1, 255};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        start(profiles);
        KeyLedger keys;
        const std::string context = "seed " + std::to_string(seed);
        for (int step = 0; step < 150; ++step) {
            const std::size_t what = pick(22);
            if (what < 12) {
                send(word(static_cast<int>(pick(7)), options[pick(std::size(options))], wheels[pick(std::size(wheels))]));
            } else if (what < 15) {
                runFor(0.1 * static_cast<double>(pick(8)) + (pick(10) == 0 ? 61.0 : 0.0));
            } else if (what == 15) {
                PrefNotifProc(nullptr, nullptr, nullptr, nullptr, profiles[pick(profiles.size())].get());
            } else if (what == 16) {
                if (!mice.empty()) detach(*fMouse);
                runFor(0.1);
                fMouse = &attach();
                runFor(1);
            } else if (what == 17) {
                session->deactivate();
                runFor(0.1);
                session->activate();
                runFor(0.1);
            } else if (what == 18) {
                if (mice.size() < 2) fMouse = &attach();
                runFor(1);
            } else if (what == 19) {
                restartDaemon();
                runFor(1);
            } else {
                Application::GetApp()->Terminate();
                keys.follow(events(), context);
                startAgent();
                runFor(1);
            }
            keys.follow(events(), context);
        }
        Application::GetApp()->Terminate();
        runFor(2);
        keys.follow(events(), context);
        EXPECT_FALSE(IsKeyRepeating()) << context;
        EXPECT_EQ(keys.down(), std::vector<std::string>{}) << context << ": keys left down";
        EXPECT_EQ(keys.flags(), kFlagsClear) << context;
        stopAll();
    }
}

// The mouse's own reports through the real driver, on one or two mice, with profile switches of
// every kind while inputs are held, holds, long macros, a second mouse, daemon restarts, session
// switches and quits, in random order. After every step:
// - the agent answered at once: no step's own handling moved the clock (a macro waits on timers);
// - with no button held on the mouse the agent listens to and no macro playing, no key is down,
//   nothing repeats and the gauge is closed;
// - with the session away, nothing is posted at all;
// - only keys that a mapping names are pressed (key code 0 is named by none: an entry list with
//   nothing in it, or mappings the driver refuses, must never press it);
// - the agent reads each input by the map type the driver acts on.
TEST_F(DispatcherTest, NothingOutlivesThePressThatStartedItWhateverTheMiceProfilesDaemonAndSessionDo)
{
    auto eightEntries = profileWith({item({0}), item({1}), item({3}, "0"), item({3}, "0"), item({4}, "768"),
                                     item({10}), item({11})});
    auto eight = eightEntries->getAs<OSArray>("ButtonMappings")->copy();
    eight->append(item({3}, "0"));
    eightEntries->set("ButtonMappings", eight);
    // Buttons 2 and 3 (inputs 1 and 2) hold on-the-fly sensitivity in profiles 1 and 5, and are
    // keys in profile 2 and "next profile" in profile 3. Long macros: profile 1's button 5 when it
    // is released (3 s), profile 3's wheel up (a delay cut to a minute).
    const std::vector<Ref<OSDictionary>> profiles = {
        profileWith({item({0}), item({8}), item({8}), item({3}, "12"), item({5, 4}, "513,2048,3000,257"),
                     item({10}), item({11})}),
        profileWith({item({0}), item({3}, "14,15"), item({3}, "16"), item({7}, "21504"), item({5, 3}, "17"),
                     item({6}, "16384"), item({11})}),
        profileWith({item({2}), item({7}, "20480"), item({7}, "20480"), item({3}), item({3}, "18,"),
                     item({4}, "520,2048,99999,264"), item({11})}),
        eightEntries,
        profileWith({item({0}), item({5, 3}, "17"), item({8}), item({3}, "19"), item({12}), item({10}), item({8})}),
    };
    enum class Action { Button, Wheel, Move, Wait, ConfiguratorProfile, SecondMouse, Unplug, DaemonRestart, Session,
                        Agent };
    constexpr std::pair<Action, int> kWeights[] = {
        {Action::Button, 17},     {Action::Wheel, 3},         {Action::Move, 1},
        {Action::Wait, 4},        {Action::ConfiguratorProfile, 3}, {Action::SecondMouse, 3},
        {Action::Unplug, 2},      {Action::DaemonRestart, 2}, {Action::Session, 2},
        {Action::Agent, 2},
    };
    const std::set<std::string> named = {"0x01", "0x08", "0x0c", "0x0e", "0x0f", "0x10", "0x11", "0x12", "0x13"};
    constexpr std::uint8_t kButtonBits[] = {0x01, 0x02, 0x04, 0x10, 0x08, 0x80};

    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        auto pickAction = [&pick, &kWeights] {
            int total = 0;
            for (const auto& [action, weight] : kWeights) total += weight;
            auto left = static_cast<int>(pick(static_cast<std::size_t>(total)));
            for (const auto& [action, weight] : kWeights) {
                if ((left -= weight) < 0) return action;
            }
            return Action::Wait;
        };
        start(profiles);
        std::map<sc::devices::SimulatedMouse*, std::uint8_t> buttons{{fMouse, 0}};
        sc::devices::SimulatedMouse* newest = fMouse; // the one the agent listens to
        bool running = true;
        bool away = false;
        KeyLedger keys;
        for (int step = 0; step < 150; ++step) {
            const std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            const bool awayBefore = away;
            auto some = [&]() -> sc::devices::SimulatedMouse& {
                auto it = buttons.begin();
                std::advance(it, static_cast<long>(pick(buttons.size())));
                return *it->first;
            };
            auto report = [&](sc::devices::SimulatedMouse& mouse, std::int8_t wheel, std::int16_t dx) {
                const auto x = static_cast<std::uint16_t>(dx);
                const std::uint8_t bytes[8] = {buttons[&mouse], 0, 0, static_cast<std::uint8_t>(wheel),
                                               static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 0, 0};
                sendReport(mouse, bytes);
            };
            const auto before = clock.now();
            bool waited = false;
            switch (pickAction()) {
            case Action::Button: {
                // The user presses and releases on the mouse the agent listens to, and lets go of
                // what is still held on another; mostly a release while something is held, so
                // that all buttons are often up.
                auto& mouse = some();
                std::uint8_t& pressed = buttons[&mouse];
                std::uint8_t bit = kButtonBits[pick(std::size(kButtonBits))];
                while (pressed != 0 && pick(3) != 0 && (pressed & bit) == 0) bit = kButtonBits[pick(std::size(kButtonBits))];
                if (&mouse == newest || (pressed & bit) != 0) pressed ^= bit;
                report(mouse, 0, 0);
                break;
            }
            case Action::Wheel: report(some(), pick(2) ? 1 : -1, 0); break;
            case Action::Move: report(some(), 0, 5); break;
            case Action::Wait:
                runFor(0.1 * static_cast<double>(pick(8)) + (pick(8) == 0 ? 61.0 : 0.0));
                waited = true;
                break;
            case Action::ConfiguratorProfile:
                if (running) PrefNotifProc(nullptr, nullptr, nullptr, nullptr, profiles[pick(profiles.size())].get());
                break;
            case Action::SecondMouse:
                if (buttons.size() < 2) {
                    newest = &attach();
                    buttons[newest] = 0;
                }
                break;
            case Action::Unplug:
                if (buttons.size() > 1) {
                    auto& mouse = some();
                    buttons.erase(&mouse);
                    detach(mouse);
                    newest = buttons.begin()->first;
                }
                break;
            case Action::DaemonRestart:
                restartDaemon();
                newest = mice.back().first.get();
                break;
            case Action::Session:
                away ? session->activate() : session->deactivate();
                away = !away;
                break;
            case Action::Agent:
                if (running) {
                    Application::GetApp()->Terminate();
                    running = false;
                } else if (!away) { // the agent starts once its user is on the console
                    // It starts with no button held: it cannot tell a hold begun before from presses.
                    for (auto& [mouse, pressed] : buttons) {
                        pressed = 0;
                        report(*mouse, 0, 0);
                    }
                    startAgent();
                    running = true;
                }
                break;
            }
            if (!waited) {
                runFor(0);
                EXPECT_EQ(clock.now(), before) << context << ": the agent held up its run loop";
            }
            const Lines lines = events();
            keys.follow(lines, context);

            for (const auto& line : lines) {
                if (awayBefore && away) {
                    EXPECT_FALSE(line.starts_with("key ") || line.starts_with("flags ")) << context << ": " << line;
                }
            }
            for (const auto& code : keys.everPressed()) EXPECT_TRUE(named.contains(code)) << context << ": key " << code;
            if (buttons[newest] == 0 && !IsMacroPlaying()) {
                EXPECT_EQ(keys.down(), std::vector<std::string>{}) << context << ": keys down with no button held";
                EXPECT_FALSE(IsKeyRepeating()) << context;
                EXPECT_FALSE(gaugeShown) << context;
            }
            // (While the session is away the agent binds no other mouse: it does so on its return.)
            if (running && !away && mice.size() == 1 && Application::GetApp()->Prefs()->ButtonMappings()) {
                const auto* driver = OSDynamicCast(com_kavri_driver_KavriSwiftcrestDusklineDriver,
                                                   mice.front().second->getClient());
                const OSArray* agentView = Application::GetApp()->Prefs()->ButtonMappings();
                for (std::size_t i = 0; driver && i < agentView->count(); ++i) {
                    const auto* data = OSDynamicCast(OSData, agentView->at(i));
                    ASSERT_TRUE(data && data->size() > 0) << context;
                    EXPECT_EQ(data->bytes()[0], driver->fields().mapTypes[i]) << context << ": input " << i;
                }
            }
            if (testing::Test::HasFailure()) break;
        }
        if (running) Application::GetApp()->Terminate();
        runFor(2);
        keys.follow(events(), "seed " + std::to_string(seed));
        EXPECT_EQ(keys.down(), std::vector<std::string>{}) << "seed " << seed << ": keys left down";
        EXPECT_FALSE(IsKeyRepeating()) << "seed " << seed;
        stopAll();
        if (testing::Test::HasFailure()) break;
    }
}

} // namespace
