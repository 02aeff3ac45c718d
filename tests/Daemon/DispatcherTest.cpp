// The driver's messages carried out by the agent: keys, macros, commands, key repeat,
// on-the-fly sensitivity, and no key left down whatever happens while one is held.
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/CallBacks.h"
#include "Daemon/Dispatcher.h"
#include "Daemon/Preferences.h"
#include "common/DriverMessage.h"
#include "platform/prefs/PreferenceStore.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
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

    sc::devices::SimulatedMouse* fMouse = nullptr;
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

TEST_F(DispatcherTest, MacroDelaysSleepOnTheAgentsThread)
{
    start({profileWith({item({4}, "512,2048,150,1024,256")})});
    const auto before = clock.now();
    send(word(0, 0));
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0", "key 0x00 up flags 0x0", kFlagsClear}));
}

TEST_F(DispatcherTest, ATypeFiveReleasePlaysItsNestedKeyAndTheNextWordReleasesIt)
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

// A key held while the profile changes, the mouse goes, the session leaves or the agent quits is
// released then, as pressed, and not again at its release message.
TEST_F(DispatcherTest, AHeldKeyIsReleasedOnceWhateverHappensWhileItIsHeld)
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
        {"the session leaving", [this] { session->deactivate(), runFor(0.1); }},
        {"quit", [] { Application::GetApp()->Terminate(); }},
    };
    for (const auto& [what, happen] : happenings) {
        start({profileWith({item({3}, "0"), item({7}, "21248")}), profileWith({item({3}, "8")})});
        send(word(0, 0));
        runFor(0.5);
        EXPECT_EQ(events(), (Lines{"key 0x00 down flags 0x0", kFlagsClear, "key 0x00 down repeat flags 0x0"})) << what;
        happen();
        const Lines released = events();
        EXPECT_EQ(std::count(released.begin(), released.end(), "key 0x00 up flags 0x0"), 1) << what;
        EXPECT_FALSE(IsKeyRepeating()) << what;
        runFor(1);
        send(word(0, kMsgKeyRelease));
        for (const auto& line : events()) EXPECT_FALSE(line.starts_with("key ")) << what << ": " << line;
        Application::GetApp()->Terminate();
        if (!mice.empty()) detach(*fMouse);
        session->activate();
        focus->focus({});
        runFor(0.1);
        output.takeLines();
    }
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

// Random messages, profile switches, detaches, session switches and quits: every key pressed is
// released exactly once after its press, the flags end clear, and no repeat is left going.
TEST_F(DispatcherTest, NoKeyStaysDownWhateverTheOrderOfEvents)
{
    const std::vector<Ref<OSDictionary>> profiles = {
        profileWith({item({3}, "0"), item({3}, "56,1"), item({4}, "514,2048,20,770,513"), item({5, 3}, "7"),
                     item({4}, "567,521"), item({3}, "11"), item({7}, "21248")}),
        profileWith({item({3}, "12"), item({4}, "515"), item({3}, "11008"), item({3}, "58"), item({5, 4}, "516"),
                     item({6}, "16384,13"), item({8})}),
        profileWith({item({7}, "20992"), item({3}, "14,15"), item({3}, "59,16"), item({3}, "0"), item({3}, "0")}),
    };
    const UInt32 options[] = {0, 0, kMsgKeyRelease, kMsgKeyRelease, kMsgSecondaryAction | kMsgOtfsEnd,
                              kMsgSecondaryAction | kMsgKeyRelease, kMsgOtfsBegin, kMsgOtfsEnd, kMsgProfileButton};
    const std::uint8_t wheels[] = {0, 0, 0, 1, 255};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        start(profiles);
        Lines log;
        auto collect = [&] {
            for (auto& line : events()) log.push_back(line);
        };
        for (int step = 0; step < 150; ++step) {
            const std::size_t what = pick(20);
            if (what < 12) {
                send(word(static_cast<int>(pick(7)), options[pick(std::size(options))], wheels[pick(std::size(wheels))]));
            } else if (what < 15) {
                runFor(0.1 * static_cast<double>(pick(8)));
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
            } else {
                Application::GetApp()->Terminate();
                collect();
                startAgent();
                runFor(1);
            }
            collect();
        }
        Application::GetApp()->Terminate();
        runFor(2);
        collect();
        EXPECT_FALSE(IsKeyRepeating()) << "seed " << seed;

        std::map<std::string, int> down;
        std::string flags = kFlagsClear;
        for (const auto& line : log) {
            if (line.starts_with("flags ")) flags = line;
            if (!line.starts_with("key ")) continue;
            const std::string code = line.substr(4, 4);
            if (line.find(" down repeat") != std::string::npos) {
                EXPECT_GT(down[code], 0) << "seed " << seed << ": a repeat of a key not down: " << line;
            } else if (line.find(" down") != std::string::npos) {
                ++down[code];
            } else {
                EXPECT_GT(down[code]--, 0) << "seed " << seed << ": a release without its press: " << line;
            }
        }
        for (const auto& [code, count] : down) EXPECT_EQ(count, 0) << "seed " << seed << ": key " << code << " left down";
        EXPECT_EQ(flags, kFlagsClear) << "seed " << seed;
        for (const auto& [mouse, device] : mice) kernel.detachUsbDevice(device.get());
        mice.clear();
        runFor(0.1);
        output.takeLines();
    }
}

} // namespace
