/*
 * Tests how the agent's Preferences turns a profile dictionary into the dictionary it sets on the
 * mouse driver, and how it writes the HID system parameters that go with it. The fixture's bind
 * attaches a mouse and hands the HID system and the driver to the shared Application; push builds
 * a profile, clears what RecordingDriver has recorded, sends the profile and returns the last
 * dictionary set. Every push in a test must follow a bind, because the last test shows that
 * nothing is sent while either handle is missing. Further checks cover the settings word the mouse
 * receives, scroll scaling, the profile number and the print helpers' formats.
 */
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "common/HidUtils.h"
#include "common/PrintMessages.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>

using sc::core::make;
using sc::core::Ref;

namespace {

// Each button mapping entry is built from this, one byte per entry.
Ref<OSData> data(std::vector<std::uint8_t> bytes) { return make<OSData>(std::move(bytes)); }

// Seven entries: the two given bytes first, then five fixed ones. Tests compare entries by
// pointer, so a sent entry matches only if it is the very object placed here.
Ref<OSArray> mappings(UInt8 first, UInt8 second)
{
    auto a = make<OSArray>();
    a->append(data({first}));
    a->append(data({second}));
    for (UInt8 type : {UInt8{0x08}, UInt8{0x03}, UInt8{0x03}, UInt8{0x0A}, UInt8{0x0B}}) a->append(data({type}));
    return a;
}

// -999 stands for a missing key or one that is not an OSNumber; no case expects it, so an absent
// key fails the comparison instead of passing as zero.
std::int64_t integer(const OSDictionary& d, const char* key)
{
    auto* n = d.getAs<OSNumber>(key);
    return n ? n->int64Value() : -999;
}

// app is the singleton from GetApp, so the handles bound in one test stay set on the same object.
struct DriverPushTest : AgentFixture {
    Preferences prefs;
    Application* app = Application::GetApp();

    // Binds the agent to the HID system and, when asked, to the driver of a mouse of `version`;
    // `findDriver` false leaves the mouse's hardware version unknown (first version).
    void bind(int version = 2, bool findDriver = true)
    {
        // attach adds a mouse of the given version to the fixture's mice.
        attach(version);
        const io_service_t hid = FindHidSystem();
        app->SetHidSystem(hid);
        IOObjectRelease(hid);
        io_service_t driver = 0;
        if (findDriver) {
            // The driver lookup is what lets the agent learn the mouse's version.
            driver = FindSwiftcrest(0, false);
        } else {
            io_iterator_t all = 0;
            // Takes the first matched device instead of the driver, so the version stays unknown
            // and is treated as the first.
            FindDevices(&all);
            driver = IOIteratorNext(all);
            IOObjectRelease(all);
        }
        // A failed ASSERT in a helper returns only from bind; the calling test continues.
        ASSERT_NE(driver, IO_OBJECT_NULL);
        app->SetSwiftcrest(driver);
        IOObjectRelease(driver);
    }

    Ref<OSDictionary> push(std::initializer_list<std::pair<const char*, Ref<OSObject>>> keys, int profileNumber = 1)
    {
        auto profile = make<OSDictionary>();
        for (auto& [key, value] : keys) profile->set(key, value);
        // Clearing first means an earlier push cannot be mistaken for this one.
        RecordingDriver::received().clear();
        prefs.SendPrefsToDriver(profile.get(), profileNumber);
        return lastDriverSet();
    }
};

} // namespace

// A value is sent as value × 65536, cut to a 32-bit integer. For 7.3 that gives 478412.8, sent as
// 478412; -1.5 gives -98304; 1e12 is too large and becomes 2147483647. MasterAccel is sent under
// HIDPointerAcceleration instead of its own key.
TEST_F(DriverPushTest, RealValuesTravelAsSingle1616FixedPoint)
{
    bind();
    struct Case {
        double value;
        std::int64_t fixed;
    };
    for (auto [value, fixed] : {Case{10.0, 655360}, {7.3, 478412}, {1.0, 65536}, {2.5, 163840}, {-1.5, -98304},
                                {1e12, 2147483647}}) {
        auto sent = push({{"Sensitivity", OSNumber::float64(value)}, {"MasterSensitivityX", OSNumber::float64(value)},
                          {"MasterSensitivityY", OSNumber::float64(value)}, {"MasterAccel", OSNumber::float64(value)},
                          {"ScrollWheelSpeed", OSNumber::float64(value)}});
        for (const char* key : {"Sensitivity", "MasterSensitivityX", "MasterSensitivityY", "HIDPointerAcceleration",
                                "ScrollWheelSpeed"}) {
            EXPECT_EQ(integer(*sent, key), fixed) << key << " " << value;
            EXPECT_EQ(sent->getAs<OSNumber>(key)->numberOfBits(), 32u);
        }
        EXPECT_FALSE(sent->contains("MasterAccel"));
    }
    // The last case's 1e12 is held unclamped; only the sent copy is saturated.
    EXPECT_EQ(prefs.Sensitivity(kSensCommon), 1e12) << "the agent keeps the profile's own value";
}

// MasterAccel picks a system acceleration from a fixed set. Values at or below 0.5 give 0.0,
// values from 5.0 up give 3.0, and values between land on a step, e.g. 3.4 gives 1.0 and 3.0 gives
// 0.875.
TEST_F(DriverPushTest, MasterAccelSelectsOneOfTenSystemAccelerations)
{
    bind();
    struct Case {
        double masterAccel;
        double acceleration;
    };
    for (auto [masterAccel, acceleration] : {Case{5.0, 3.0}, {0.5, 0.0}, {2.5, 0.6875}, {1.0, 0.125}, {3.4, 1.0}, {3.0, 0.875},
                                              {5.6, 3.0}, {40.0, 3.0}, {-2.0, 0.0}}) {
        push({{"MasterAccel", OSNumber::float64(masterAccel)}});
        auto current = hidParameter(kIOHIDMouseAccelerationKey);
        ASSERT_TRUE(current) << masterAccel;
        EXPECT_EQ(current->doubleValue(), acceleration) << masterAccel;
    }
}

// The step never reaches the driver; it only sets HIDClickTime in nanoseconds. For example, 6
// gives 1.7 s, 0 and -2 give 150 ms, 9.9 gives 3 s because it is not rounded up to 10, and 10 or
// more gives 5 s.
TEST_F(DriverPushTest, DoubleClickStepsSetTheSystemClickTime)
{
    bind();
    struct Case {
        double step;
        std::int64_t nanoseconds;
    };
    for (auto [step, nanoseconds] : {Case{6.0, 1'700'000'000}, {-2, 150'000'000}, {12, 5'000'000'000},
                                     {0.0, 150'000'000}, {9.9, 3'000'000'000}, {10.0, 5'000'000'000}}) {
        auto sent = push({{"DblClickSpeed", OSNumber::float64(step)}});
        EXPECT_FALSE(sent->contains("DblClickSpeed"));
        auto time = hidParameter("HIDClickTime");
        ASSERT_TRUE(time);
        EXPECT_EQ(time->int64Value(), nanoseconds) << step;
        // The agent's own reading of the click speed returns the same nanoseconds as a double.
        EXPECT_EQ(GetDblClickSpeed(), static_cast<double>(nanoseconds));
    }
}

TEST_F(DriverPushTest, IntegerKeysPassUnchangedAndDeviceVersionIsAlwaysThere)
{
    bind();
    auto sent = push({{"MasterSensitivityOn", OSNumber::int64(1)}, {"MasterAccelOn", OSNumber::int64(1)},
                      {"Otfs", OSNumber::int64(0)}, {"OtfsOnScreen", OSNumber::int64(2)},
                      {"Resolution", OSNumber::int64(3)}, {"PollingRate", OSNumber::int64(2)},
                      {"GlowLogoOn", OSNumber::int64(0)}, {"ScrollLightOn", OSNumber::int64(1)},
                      {"LeftHanded", OSNumber::int64(0)}, {"UniversalScroll", OSNumber::int64(1)}});
    for (auto [key, value] : {std::pair{"MasterSensitivityOn", 1}, {"MasterAccelOn", 1}, {"Otfs", 0},
                              {"OtfsOnScreen", 2}, {"Resolution", 3}, {"PollingRate", 2}, {"GlowLogoOn", 0},
                              {"ScrollLightOn", 1}, {"ProfileNumber", 1}, {"DeviceVersion", 2}}) {
        EXPECT_EQ(integer(*sent, key), value) << key;
    }
    // Eight keys are passed on and ProfileNumber and DeviceVersion are added, giving 10.
    EXPECT_EQ(sent->count(), 10u) << "LeftHanded and UniversalScroll are not passed on";
    EXPECT_TRUE(prefs.MasterSensOn());
    EXPECT_FALSE(prefs.OtfsOn());
    EXPECT_FALSE(prefs.OtfsOnScreen()) << "only the value 1 shows the overlay";

    // An empty profile still sends the two added keys.
    auto bare = push({});
    EXPECT_EQ(bare->count(), 2u);
    EXPECT_EQ(integer(*bare, "DeviceVersion"), 2);
    EXPECT_EQ(integer(*bare, "ProfileNumber"), 1);
    EXPECT_TRUE(prefs.MasterSensOn()) << "a missing key leaves the field as it was";
}

// On a later-version mouse the primary buttons are exchanged when exactly one holds: the secondary
// code sits on the left button, or LeftHanded is the number 1. A first-version mouse ignores
// LeftHanded, and a LeftHanded that is not a number counts as right-handed. HIDPointerButtonMode
// is 1 when exchanged and 2 otherwise.
TEST_F(DriverPushTest, PrimaryButtonExchangeFollowsMappingsHandednessAndHardwareVersion)
{
    struct Case {
        const char* what;
        int version;
        UInt8 first, second;
        Ref<OSObject> leftHanded;
        bool exchanged;
    };
    const Case cases[] = {
        {"secondary on the left button, right-handed", 2, 0x01, 0x00, nullptr, true},
        {"defaults, left-handed, later version", 2, 0x00, 0x01, OSNumber::int64(1), true},
        {"defaults, left-handed, first version", 1, 0x00, 0x01, OSNumber::int64(1), false},
        {"defaults, right-handed", 2, 0x00, 0x01, OSNumber::int64(0), false},
        {"secondary on the left, left-handed", 2, 0x01, 0x00, OSNumber::int64(1), false},
        {"secondary on the left, first version ignores LeftHanded", 1, 0x01, 0x00, OSNumber::int64(1), true},
        {"LeftHanded of the wrong type", 2, 0x00, 0x01, make<OSString>("yes"), false},
    };
    for (const auto& c : cases) {
        // First-version mice are bound without the driver lookup.
        bind(c.version, c.version == 2);
        ASSERT_EQ(SwiftcrestIsV1(), c.version == 1) << c.what;
        auto a = mappings(c.first, c.second);
        auto sent = c.leftHanded ? push({{"ButtonMappings", a}, {"LeftHanded", c.leftHanded}})
                                 : push({{"ButtonMappings", a}});
        auto* out = sent->getAs<OSArray>("ButtonMappings");
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(out->at(0), c.exchanged ? a->at(1) : a->at(0)) << c.what;
        EXPECT_EQ(out->at(1), c.exchanged ? a->at(0) : a->at(1)) << c.what;
        EXPECT_EQ(out->at(2), a->at(2)) << c.what;
        EXPECT_EQ(integer(*sent, "DeviceVersion"), c.version) << c.what;
        EXPECT_EQ(hidParameter("HIDPointerButtonMode")->int64Value(), c.exchanged ? 1 : 2) << c.what;
        EXPECT_EQ(IsRightButtonPrimary(), c.exchanged) << c.what;
        // Only the sent copy is exchanged; the stored array is the profile's own object.
        EXPECT_EQ(prefs.ButtonMappings(), a.get()) << "the agent keeps the profile's own array";
        // Detaching the mouse and resetting the version check let the next case bind a mouse of a
        // different version.
        detach(*mice.back().first);
        ResetSwiftcrestIsV1();
    }
}

TEST_F(DriverPushTest, ShortOrDamagedMappingsAreNeverExchanged)
{
    bind();
    // Pre-setting the right button as primary shows that default mappings turn it back, to mode 2.
    SetIsRightButtonPrimary(true);
    auto kept = mappings(0x00, 0x01);
    push({{"ButtonMappings", kept}});
    EXPECT_EQ(hidParameter("HIDPointerButtonMode")->int64Value(), 2);

    push({{"Resolution", OSNumber::int64(1)}});
    EXPECT_EQ(prefs.ButtonMappings(), kept.get()) << "no ButtonMappings: the kept array stays";
    SetIsRightButtonPrimary(true);
    push({{"Resolution", OSNumber::int64(1)}});
    // With no ButtonMappings in the profile, the earlier SetIsRightButtonPrimary(true) stays in
    // force as mode 1.
    EXPECT_EQ(hidParameter("HIDPointerButtonMode")->int64Value(), 1) << "nor is the button mode touched";

    auto single = make<OSArray>();
    single->append(data({0x01}));
    auto sent = push({{"ButtonMappings", single}});
    // The short array is sent as it is, not padded.
    EXPECT_EQ(sent->getAs<OSArray>("ButtonMappings"), single.get());
    // The driver sets the input the short array covers and keeps the other: so does the agent.
    const OSArray* taken = prefs.ButtonMappings();
    ASSERT_GE(taken->count(), 2u);
    EXPECT_EQ(taken->at(0), single->at(0));
    EXPECT_EQ(taken->at(1), kept->at(1));

    // The driver refuses a damaged array and keeps what it has: so does the agent, which pushes
    // the rest, leaves the primary button alone and says why.
    auto damaged = make<OSArray>();
    // The empty entry at index 0 is reported before the string entry at index 1.
    damaged->append(data({}));
    damaged->append(make<OSString>("0"));
    ::testing::internal::CaptureStderr();
    // The 4 passed here is the number that appears in the message.
    sent = push({{"ButtonMappings", damaged}}, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Profile 4: ButtonMappings not taken, an empty entry (entry 0); the mouse keeps its assignments.\n");
    EXPECT_EQ(sent->getAs<OSArray>("ButtonMappings"), nullptr);
    EXPECT_EQ(prefs.ButtonMappings(), taken);
    EXPECT_EQ(hidParameter("HIDPointerButtonMode")->int64Value(), 1);
}

// Three cases must stay silent: nothing bound, the HID system bound without a driver, and both
// bound with a null profile. Each must send nothing and leave the click time alone.
TEST_F(DriverPushTest, NothingIsPushedOrPrintedWithoutDriverHidSystemOrProfile)
{
    auto profile = make<OSDictionary>();
    profile->set("Resolution", OSNumber::int64(1));
    profile->set("DblClickSpeed", OSNumber::float64(0.0));
    const auto clickTime = hidParameter("HIDClickTime");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    prefs.SendPrefsToDriver(profile.get()); // nothing bound
    prefs.SendSensToDriver();
    attach();
    const io_service_t hid = FindHidSystem();
    app->SetHidSystem(hid);
    IOObjectRelease(hid);
    prefs.SendPrefsToDriver(profile.get()); // HID system, no driver
    prefs.SendSensToDriver();
    const io_service_t driver = FindSwiftcrest(0, false);
    app->SetSwiftcrest(driver);
    IOObjectRelease(driver);
    prefs.SendPrefsToDriver(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(RecordingDriver::received().empty());
    EXPECT_TRUE(sc::core::isEqual(hidParameter("HIDClickTime").get(), clickTime.get())) << "nor the click time";
}

TEST_F(DriverPushTest, TheStoredProfileReachesTheMouseAsASettingsWord)
{
    // attach returns the mouse so its settings words can be read.
    auto& mouse = attach(2);
    const io_service_t hid = FindHidSystem();
    app->SetHidSystem(hid);
    IOObjectRelease(hid);
    const io_service_t driver = FindSwiftcrest(0, false);
    app->SetSwiftcrest(driver);
    IOObjectRelease(driver);
    // ReadPrefs pushes the stored profile on its own; ElementsAre requires that exactly one word
    // was sent.
    prefs.ReadPrefs();
    // Defaults: 500 Hz, 1800 dpi, profile 1, both lights on.
    EXPECT_THAT(settingsWords(mouse), ::testing::ElementsAre(std::vector<std::uint8_t>{0x02, 0x02, 0x01, 0x03}));
}

// At speed 10 each notch gives wheel 1 and hires 120. At 5 each notch gives hires 60 and the
// coarse wheel counts only whole notches, so two notches give 0 and then 1. At 20 each notch
// doubles to 2 and 240.
TEST_F(DriverPushTest, AtTheDefaultWheelSpeedOneNotchOfTheMouseIsOneNotchAtTheDesktop)
{
    bind();
    auto& device = *mice.back().second;
    struct Case {
        double speed;
        std::vector<std::int8_t> steps;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {10.0, {1, 1, -1}, {"wheel 1 hires 120", "wheel 1 hires 120", "wheel -1 hires -120"}},
        {5.0, {1, 1, -1, -1}, {"wheel 0 hires 60", "wheel 1 hires 60", "wheel 0 hires -60", "wheel -1 hires -60"}},
        {20.0, {1, -1}, {"wheel 2 hires 240", "wheel -2 hires -240"}},
    };
    for (const auto& c : cases) {
        // Default mappings are pushed with the speed, and the first takeLines drops any output
        // from the push.
        push({{"ScrollWheelSpeed", OSNumber::float64(c.speed)}, {"ButtonMappings", mappings(0x00, 0x01)}});
        output.takeLines();
        for (std::int8_t step : c.steps) {
            // Byte 3 of the eight-byte report carries the signed wheel step.
            const std::uint8_t report[8] = {0, 0, 0, static_cast<std::uint8_t>(step), 0, 0, 0, 0};
            device.deliverInputReport(report);
        }
        EXPECT_EQ(output.takeLines(), c.lines) << "wheel speed " << c.speed;
    }
}

TEST_F(DriverPushTest, EveryPushCarriesTheNumberOfTheProfilePushed)
{
    bind();
    const auto& mouse = *mice.back().first;
    // Profile 3 is current; every stored profile carries the number 1, as copies of profile 1 do.
    auto profiles = make<OSArray>();
    for (int i = 0; i < 6; ++i) {
        auto profile = make<OSDictionary>();
        profile->set("Resolution", OSNumber::int64(i % 4));
        profile->set("ProfileNumber", OSNumber::int64(1));
        profiles->append(profile);
    }
    auto domain = make<OSDictionary>();
    domain->set("ProfileNumber", OSNumber::int64(3));
    domain->set("ProfileArray", profiles);
    writeDomain(*domain);
    // A posted profile may carry its own number or none.
    auto posted = [](std::optional<int> number) {
        auto profile = make<OSDictionary>();
        profile->set("Resolution", OSNumber::int64(number ? 1 : 2));
        if (number) profile->set("ProfileNumber", OSNumber::int64(*number));
        return profile;
    };

    struct Case {
        const char* what;
        std::function<void()> push;
        int expected;
    };
    // A posted profile with a number is sent under that number, but the current profile stays 4,
    // so the next posted profile without one goes out as 4. SetDpi keeps the current profile.
    const Case cases[] = {
        {"the current profile", [&] { prefs.ReadPrefs(); }, 3},
        {"a profile switch", [&] { prefs.SetProfile(4); }, 4},
        {"a resolution change", [&] { prefs.SetDpi(0); }, 4},
        {"a posted profile with its number", [&] { prefs.SendPrefsToDriver(posted(5).get()); }, 5},
        {"a posted profile without one", [&] { prefs.SendPrefsToDriver(posted(std::nullopt).get()); }, 4},
    };
    for (const auto& c : cases) {
        c.push();
        EXPECT_EQ(integer(*lastDriverSet(), "ProfileNumber"), c.expected) << c.what;
        ASSERT_FALSE(settingsWords(mouse).empty());
        // Byte 2 of the mouse's settings word holds the profile number.
        EXPECT_EQ(settingsWords(mouse).back()[2], c.expected) << c.what << ": the mouse shows it";
    }
}

// Status 0 prints nothing from either error function, and PrintMsg(nullptr) prints nothing.
TEST(PrintMessagesTest, FailureLinesCarryTheStatusInTheirFormats)
{
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // A non-zero IOKit status is printed after " - " as its IOKit text, then the status in hex and
    // its low code in decimal (0x2c5 is 709), all on stderr.
    PrintIOErrMsg(kIOReturnExclusiveAccess, "Error registering driver notif proc.");
    PrintIOErrMsg(0, "not printed");
    // Plain errors get an "error:N, " prefix and their own newline, so a message that ends in one
    // leaves a blank line.
    PrintErrMsg(3, "Exclusive access err, sleeping on it\n");
    PrintErrMsg(0, "not printed");
    // PrintMsg writes to stdout and adds the newline.
    PrintMsg("Unable to get session dictionary.");
    PrintMsg(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unable to get session dictionary.\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error registering driver notif proc. - (iokit/common) exclusive access and device already "
              "open(e00002c5,709)\n"
              "error:3, Exclusive access err, sleeping on it\n\n");
}
