/*
 * Exercises the Preferences class directly on AgentFixture's preference domain and simulated
 * devices. It checks how defaults are built, how broken domains are repaired, and what is pushed
 * to the driver and announced. Helpers bind the HID system and a mouse's driver to the Application
 * so that pushes land in the recording driver. Another helper writes domains of six profiles, with
 * the current entry and ProfileNumber chosen by the test. Most tests write a domain and call a
 * Preferences method, then check the stored domain, the last set sent to the driver, captured
 * output, or the notifications that runFor(0) delivers into heard.
 */
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "common/HidUtils.h"
#include "platform/iokit/IOHIDSystem.h"
#include "platform/prefs/PreferenceFile.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

using sc::core::make;
using sc::core::Ref;

namespace {

// Copies an OSData's bytes for comparison; anything else, including null, gives an empty vector.
std::vector<std::uint8_t> bytes(const OSObject* data)
{
    auto* d = sc::core::dynamicCast<OSData>(data);
    return d ? std::vector<std::uint8_t>(d->bytes().begin(), d->bytes().end()) : std::vector<std::uint8_t>{};
}

// Reads a numeric key as a double. A missing or non-number key gives -1.0, which no expected value
// in these tests equals.
double real(const OSDictionary& d, const char* key)
{
    auto* n = d.getAs<OSNumber>(key);
    return n ? n->doubleValue() : -1.0;
}

struct PreferencesTest : AgentFixture {
    Preferences prefs;
    Application* app = Application::GetApp();

    void bindHidSystem()
    {
        // The lookup's handle is released once it is handed to the application, so the test keeps
        // no reference of its own.
        const io_service_t hid = FindHidSystem();
        app->SetHidSystem(hid);
        IOObjectRelease(hid);
    }
    // A mouse attached and its driver bound, as an attach at run time leaves the agent.
    void bindMouse()
    {
        // FindSwiftcrest must find the driver of the mouse just attached; the test stops here if
        // it does not.
        attach();
        bindHidSystem();
        const io_service_t driver = FindSwiftcrest(0, false);
        ASSERT_NE(driver, IO_OBJECT_NULL);
        app->SetSwiftcrest(driver);
        IOObjectRelease(driver);
    }
    // A domain whose current profile `n` is `profile` (the others are empty dictionaries).
    void storeProfile(int n, Ref<OSDictionary> profile, Ref<OSObject> profileNumber = nullptr)
    {
        // Builds six entries with `profile` at index n. ProfileNumber is n unless another object
        // of any type is given, which lets tests store malformed numbers.
        auto profiles = make<OSArray>();
        for (int i = 0; i < 6; ++i) profiles->append(i == n ? profile : make<OSDictionary>());
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", profileNumber ? profileNumber : OSNumber::int64(n));
        domain->set("ProfileArray", profiles);
        writeDomain(*domain);
    }
};

} // namespace

TEST_F(PreferencesTest, AFirstStartWritesSixReferencesToTheDefaultProfile)
{
    bindHidSystem();
    // Setting the acceleration after binding but before the first read makes the defaults take
    // 0.6875 as MasterAccel.
    kernel.hidSystem()->setParameter(kIOHIDMouseAccelerationKey, OSNumber::float64(0.6875).get());
    // The domain is still empty, so GetProfile writes the defaults and reports profile 1.
    EXPECT_FALSE(prefs.HasPrefs());
    EXPECT_EQ(prefs.GetProfile(), 1);

    auto domain = storedDomain();
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
    auto* profiles = domain->getAs<OSArray>("ProfileArray");
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->count(), 6u);
    // Entries 1 to 5 must each equal entry 0.
    for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(profiles->at(0)->isEqual(*profiles->at(i))) << i;

    const auto& profile = *sc::core::dynamicCast<OSDictionary>(profiles->at(0));
    for (auto [key, value] : {std::pair{"Sensitivity", 10.0}, {"MasterSensitivityX", 10.0},
                              {"MasterSensitivityY", 10.0}, {"MasterSensitivityOn", 0.0}, {"MasterAccel", 0.6875},
                              {"MasterAccelOn", 0.0}, {"Otfs", 1.0}, {"OtfsOnScreen", 1.0},
                              {"ScrollWheelSpeed", 10.0}, {"DblClickSpeed", 6.0}, {"Resolution", 2.0},
                              {"PollingRate", 1.0}, {"GlowLogoOn", 1.0}, {"ScrollLightOn", 1.0}}) {
        EXPECT_EQ(real(profile, key), value) << key;
    }
    // The 14 numeric keys checked above plus ButtonMappings make the 15.
    EXPECT_EQ(profile.count(), 15u) << "no key beyond the schema's defaults";
    auto* mappings = profile.getAs<OSArray>("ButtonMappings");
    ASSERT_TRUE(mappings);
    // Seven mappings in button order, each either a single byte or 0x03 followed by five ASCII
    // digits.
    const std::vector<std::vector<std::uint8_t>> expected{
        {0x00}, {0x01}, {0x08}, {0x03, '1', '1', '7', '7', '6'}, {0x03, '1', '1', '0', '0', '8'}, {0x0A}, {0x0B}};
    ASSERT_EQ(mappings->count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bytes(mappings->at(i)), expected[i]) << i;
    EXPECT_TRUE(prefs.HasPrefs());
}

TEST_F(PreferencesTest, WithoutTheHidSystemTheDefaultAccelerationIsOne)
{
    // No HID system is bound, so the defaults use 1.0 for MasterAccel.
    ASSERT_TRUE(prefs.InitPrefs());
    auto profile = prefs.LoadCurrentProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(real(*profile, "MasterAccel"), 1.0);
}

TEST_F(PreferencesTest, TheAgentsOwnKeysAloneCountAsPrefsButGetDefaultsOnFirstRead)
{
    // 0x0124 is stored as 292. With only the agent's own keys and no ProfileArray, the domain
    // already counts as prefs.
    prefs.SetFirmwareVersion(0x0124);
    prefs.MakePrefsActive(kPrefsDomain);
    EXPECT_TRUE(prefs.HasPrefs());
    auto before = storedDomain();
    EXPECT_EQ(before->getAs<OSNumber>("FirmwareVersion")->int64Value(), 292);
    EXPECT_EQ(before->getAs<OSNumber>("PrefIsActive")->int64Value(), 0);
    EXPECT_FALSE(before->contains("ProfileArray"));

    // The first profile read adds the default profiles and leaves FirmwareVersion in place.
    EXPECT_EQ(prefs.GetProfile(), 1);
    auto after = storedDomain();
    EXPECT_TRUE(after->contains("ProfileArray"));
    EXPECT_EQ(after->getAs<OSNumber>("FirmwareVersion")->int64Value(), 292) << "other keys stay";
}

TEST_F(PreferencesTest, ProfileNumbersThatSelectNoUserProfileCountAsTheFirst)
{
    struct Case {
        const char* what;
        Ref<OSObject> number;
        int expected;
    };
    // 0, 6 and -3 fall back to 1, while 4 is kept. Profile 1 holds Resolution 3 in every case.
    const Case cases[] = {
        {"the defaults profile", OSNumber::int64(0), 1}, {"beyond the array", OSNumber::int64(6), 1},
        {"negative", OSNumber::int64(-3), 1},             {"in range", OSNumber::int64(4), 4},
    };
    for (const auto& c : cases) {
        auto profile = make<OSDictionary>();
        profile->set("Resolution", OSNumber::int64(3));
        storeProfile(1, profile, c.number);
        EXPECT_EQ(prefs.GetProfile(), c.expected) << c.what;
    }
}

// A user's six profiles: each its own resolution (0 1 2 3 0 1) and a custom mapping on button 3.
Ref<OSArray> userProfiles()
{
    // Resolution i % 4 gives 0 1 2 3 0 1. Button index 2 maps to 0x03 '4' '0' '9' followed by the
    // digit for i, and every other button maps to its own index byte.
    auto profiles = make<OSArray>();
    for (std::uint8_t i = 0; i < 6; ++i) {
        auto profile = make<OSDictionary>();
        profile->set("Resolution", OSNumber::int64(i % 4));
        auto mappings = make<OSArray>();
        for (std::uint8_t input = 0; input < 7; ++input) {
            // Button 3 a key of its own in each profile (the aux text 409N).
            const std::vector<std::uint8_t> key{0x03, '4', '0', '9', static_cast<std::uint8_t>('0' + i)};
            mappings->append(make<OSData>(input == 2 ? key : std::vector<std::uint8_t>{input}));
        }
        profile->set("ButtonMappings", mappings);
        profiles->append(profile);
    }
    return profiles;
}

TEST_F(PreferencesTest, AnUnusableProfileNumberBecomesOneAndTheStoredProfilesStay)
{
    // ProfileNumber absent, stored as text, or stored as an array: all three are unusable.
    const Ref<OSObject> unusable[] = {nullptr, make<OSString>("2"), make<OSArray>()};
    for (const auto& value : unusable) {
        SCOPED_TRACE(value ? sc::core::propertyListTypeName(value.get()) : "absent");
        auto domain = make<OSDictionary>();
        if (value) domain->set("ProfileNumber", value);
        domain->set("ProfileArray", userProfiles());
        domain->set("FirmwareVersion", OSNumber::int64(292));
        writeDomain(*domain);

        ::testing::internal::CaptureStdout();
        // Two reads print the repair line only once. The first read stores ProfileNumber 1, so the
        // second finds nothing to repair.
        EXPECT_EQ(prefs.GetProfile(), 1);
        EXPECT_EQ(prefs.GetProfile(), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Swiftcrest: preferences repaired: ProfileNumber was missing or not a number: profile 1 is "
                  "current; the rest is kept\n")
            << "one line, once";
        auto stored = storedDomain();
        EXPECT_EQ(stored->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
        // A fresh userProfiles() builds an equal array, so equality shows that no profile was
        // touched.
        EXPECT_TRUE(sc::core::isEqual(stored->get("ProfileArray"), userProfiles().get())) << "every profile kept";
        EXPECT_EQ(stored->getAs<OSNumber>("FirmwareVersion")->int64Value(), 292);
    }
}

TEST_F(PreferencesTest, UnusableProfileEntriesTakeTheDefaultsAndTheMouseIsStillConfigured)
{
    bindMouse();
    // The mouse bound last; its settings words count the pushes.
    const auto& mouse = *mice.back().first;
    const auto profiles = userProfiles();
    const auto withText = profiles->copy();
    withText->replace(2, make<OSString>("profile"));
    struct Case {
        const char* what;
        int profileNumber;
        Ref<OSObject> stored; // ProfileArray; null: absent
        std::vector<std::size_t> replaced;
        const char* repair;
    };
    const char* const kEntries = " were missing or not dictionaries: the default profile takes their place";
    const char* const kArray = "ProfileArray was missing or not an array: the default profiles take its place";
    const Case cases[] = {
        {"too short for profile 4", 4, profiles->copy(), {3, 4, 5}, "profile entries 3, 4, 5"},
        {"the current entry is text", 2, withText, {2}, "profile entries 2"},
        {"not an array", 3, make<OSString>("profiles"), {0, 1, 2, 3, 4, 5}, kArray},
        {"absent", 5, nullptr, {0, 1, 2, 3, 4, 5}, kArray},
    };
    // Trims the first case's copy to entries 0 to 2, so entries 3 to 5, including profile 4, are
    // missing. The Ref in the const array shares the object, so the trim reaches the case.
    auto shortArray = sc::core::dynamicCast<OSArray>(cases[0].stored.get());
    while (shortArray->count() > 3) shortArray->remove(shortArray->count() - 1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int64(c.profileNumber));
        if (c.stored) domain->set("ProfileArray", c.stored);
        writeDomain(*domain);
        const auto wordsBefore = settingsWords(mouse).size();

        ::testing::internal::CaptureStdout();
        prefs.ReadPrefs();
        // Entry cases append kEntries to their list. Array cases, including the absent one whose
        // stored value is null, print kArray alone.
        const std::string repair = c.stored && std::string(c.repair) != kArray ? c.repair + std::string(kEntries)
                                                                                  : c.repair;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Swiftcrest: preferences repaired: " + repair + "; the rest is kept\n");

        // The current profile is pushed: its own when it was usable, else the defaults.
        const bool currentReplaced = std::ranges::count(c.replaced, c.profileNumber) > 0;
        // In the first case, for example, profile 4 is among 3, 4 and 5, so Resolution is the
        // default 2 rather than 4 % 4 = 0.
        EXPECT_EQ(lastDriverSet()->getAs<OSNumber>("Resolution")->int64Value(),
                  currentReplaced ? 2 : c.profileNumber % 4);
        EXPECT_EQ(settingsWords(mouse).size(), wordsBefore + 1) << "the mouse is configured";

        const auto after = storedDomain();
        auto* stored = after->getAs<OSArray>("ProfileArray");
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->count(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            auto* entry = sc::core::dynamicCast<OSDictionary>(stored->at(i));
            ASSERT_TRUE(entry) << i;
            // Replaced entries are full default profiles of 15 keys; the others must equal the
            // originals.
            if (std::ranges::count(c.replaced, i)) {
                EXPECT_EQ(entry->count(), 15u) << "entry " << i << " holds the defaults";
            } else {
                EXPECT_TRUE(entry->isEqual(*profiles->at(i))) << "entry " << i << " is kept";
            }
        }
    }
}

TEST_F(PreferencesTest, KeysOfTheWrongTypeInAProfileAreLeftOutOfThePush)
{
    // Keys of the wrong type inside a profile are left out of the push; the rest goes through.
    auto profile = make<OSDictionary>();
    // Only PollingRate has the right type; the text, the data, and the number given in place of an
    // array are dropped.
    profile->set("Sensitivity", make<OSString>("fast"));
    profile->set("Resolution", make<OSData>(std::vector<std::uint8_t>{1}));
    profile->set("PollingRate", OSNumber::int64(2));
    profile->set("ButtonMappings", OSNumber::int64(7));
    profile->set("DblClickSpeed", make<OSString>("6"));
    bindMouse();
    prefs.SendPrefsToDriver(profile.get(), 1);
    auto sent = lastDriverSet();
    // PollingRate plus the DeviceVersion and ProfileNumber that the push adds make three entries.
    EXPECT_THAT(sent->entries(), ::testing::SizeIs(3));
    EXPECT_EQ(sent->getAs<OSNumber>("PollingRate")->int64Value(), 2);
    EXPECT_TRUE(sent->contains("DeviceVersion"));
    EXPECT_TRUE(sent->contains("ProfileNumber"));
    // A ButtonMappings value that is not an array leaves no mappings held.
    EXPECT_EQ(prefs.ButtonMappings(), nullptr);
}

TEST_F(PreferencesTest, SensitivityIsClampedToItsRange)
{
    // Values are clamped to 1.0 through 10.0: 12.5 gives 10.0 and 0.5 gives 1.0, while both limits
    // and 5.5 pass unchanged.
    for (auto [value, stored] : {std::pair{12.5, 10.0}, {0.5, 1.0}, {5.5, 5.5}, {10.0, 10.0}, {1.0, 1.0}}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(prefs.SetSensitivity(value, kSensX), stored) << value;
        // Every set prints a line starting with this prefix.
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::StartsWith("Preferences:148 "));
        EXPECT_EQ(prefs.Sensitivity(kSensX), stored);
    }
}

TEST_F(PreferencesTest, ResolutionChangesAreStoredPushedAndAnnounced)
{
    auto profile = make<OSDictionary>();
    storeProfile(1, profile);
    // A profile without Resolution reports the default dpi of 2.
    EXPECT_EQ(prefs.GetDpi(), 2) << "a profile without Resolution";

    bindMouse();
    prefs.SetDpi(3);
    // runFor(0) delivers the DpiChange notification into heard.
    runFor(0);
    EXPECT_EQ(prefs.GetDpi(), 3);
    EXPECT_EQ(lastDriverSet()->getAs<OSNumber>("Resolution")->int64Value(), 3);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].objectText(), "DpiChange");
    EXPECT_EQ(heard[0].userInfo->getAs<OSNumber>("Resolution")->int64Value(), 3);
}

TEST_F(PreferencesTest, SetProfileStoresPushesAndAnnouncesTheNewProfile)
{
    auto domain = prefs.InitPrefs();
    auto profiles = domain->getAs<OSArray>("ProfileArray")->copy();
    auto third = make<OSDictionary>();
    third->set("Resolution", OSNumber::int32(0));
    profiles->replace(3, third);
    domain->set("ProfileArray", profiles);
    writeDomain(*domain);

    bindMouse();
    prefs.SetProfile(3);
    runFor(0);
    EXPECT_EQ(prefs.GetProfile(), 3);
    EXPECT_EQ(lastDriverSet()->getAs<OSNumber>("Resolution")->int64Value(), 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].objectText(), "ProfileChange");
    EXPECT_EQ(heard[0].userInfo->getAs<OSNumber>("ProfileNumber")->int64Value(), 3);
    // The announced ProfileNumber is a 32-bit number.
    EXPECT_EQ(heard[0].userInfo->getAs<OSNumber>("ProfileNumber")->numberOfBits(), 32u);
}

TEST_F(PreferencesTest, OnTheFlyChangesAreSavedAndAnnouncedForTheModeInUse)
{
    prefs.InitPrefs();
    bindMouse();

    auto profile = prefs.LoadCurrentProfile()->copy();
    // MasterSensitivityOn 1 selects separate X and Y values, so the first announcement carries
    // just those two keys.
    profile->set("MasterSensitivityOn", OSNumber::int32(1));
    prefs.SendPrefsToDriver(profile.get());
    prefs.SetSensitivity(4.0, kSensX);
    prefs.SetSensitivity(3.0, kSensY);
    prefs.PostOtfsNotification();
    // Back in common mode, the second announcement carries only Sensitivity, and the save stores
    // 2.0 in the current profile.
    profile->set("MasterSensitivityOn", OSNumber::int32(0));
    prefs.SendPrefsToDriver(profile.get());
    prefs.SetSensitivity(2.0, kSensCommon);
    prefs.PostOtfsNotification();
    prefs.SaveSensToPrefs();
    runFor(0);

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].objectText(), "OtfsChange");
    EXPECT_EQ(heard[0].userInfo->count(), 2u);
    EXPECT_EQ(real(*heard[0].userInfo, "MasterSensitivityX"), 4.0);
    EXPECT_EQ(real(*heard[0].userInfo, "MasterSensitivityY"), 3.0);
    EXPECT_EQ(heard[1].userInfo->count(), 1u);
    EXPECT_EQ(real(*heard[1].userInfo, "Sensitivity"), 2.0);

    auto stored = prefs.LoadCurrentProfile();
    EXPECT_EQ(real(*stored, "Sensitivity"), 2.0);
    EXPECT_EQ(real(*stored, "MasterSensitivityX"), 10.0) << "the push reset fSens from the profile";
    auto domain = storedDomain();
    auto* otherProfile = sc::core::dynamicCast<OSDictionary>(domain->getAs<OSArray>("ProfileArray")->at(2));
    EXPECT_EQ(real(*otherProfile, "Sensitivity"), 10.0) << "only the current profile changes";

    prefs.SendSensToDriver();
    auto sens = lastDriverSet();
    EXPECT_EQ(sens->count(), 3u);
    // Three entries are sent, and Sensitivity 2.0 goes out as 2.0 × 65536 = 131072.
    EXPECT_EQ(sens->getAs<OSNumber>("Sensitivity")->int64Value(), 131072);
}

TEST_F(PreferencesTest, AnUnreadableDomainFileIsKeptAsideAndTheDefaultsTakeItsPlace)
{
    {
        // A plist cut off inside its dict is unreadable.
        std::ofstream file(domainFile());
        file << "<?xml version=\"1.0\"?><plist><dict><key>ProfileNumber</key>";
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(prefs.GetProfile(), 1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Swiftcrest preferences:"));
    EXPECT_EQ(storedDomain()->getAs<OSNumber>("ProfileNumber")->int64Value(), 1);
    int keptAside = 0;
    // The unreadable file is kept under a name containing ".corrupt-", and exactly one such file
    // must sit beside the new defaults.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++keptAside;
    }
    EXPECT_EQ(keptAside, 1);
}

TEST_F(PreferencesTest, ProfileSwitchesAndSensitivityStepsReadTheDomainOnlyAfterAnotherWriterChangedIt)
{
    prefs.InitPrefs();
    bindMouse();
    prefs.ReadPrefs();
    // Baseline taken after the agent's own read; the loop's own writes must cause no further
    // reads.
    const auto reads = sc::prefs::domainFileReadCount();
    for (int profile = 2; profile <= 5; ++profile) {
        prefs.SetProfile(profile);
        prefs.SetSensitivity(4.5, kSensCommon);
        prefs.SaveSensToPrefs();
        prefs.SetDpi(profile % 4);
    }
    EXPECT_EQ(sc::prefs::domainFileReadCount(), reads);

    // The configurator stores another profile number: read once, and followed.
    auto domain = storedDomain();
    // An outside write changes the file, so the next ReadPrefs reads it once and pushes profile 3;
    // the save after it reads nothing more.
    domain->set("ProfileNumber", OSNumber::int64(3));
    writeDomain(*domain);
    prefs.ReadPrefs();
    prefs.SaveSensToPrefs();
    EXPECT_EQ(sc::prefs::domainFileReadCount(), reads + 1);
    EXPECT_EQ(lastDriverSet()->getAs<OSNumber>("ProfileNumber")->int64Value(), 3);
}
