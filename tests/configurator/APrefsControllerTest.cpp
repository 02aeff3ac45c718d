/*
 * Exercises APrefsController, which loads the preference domain into six profiles and a working
 * copy of the current one. It edits that copy through typed getters and setters, stores it and
 * then posts a notification for the agent, and it saves, loads and resets whole configurations.
 * The fixture points the preference store at a fresh folder through XDG_CONFIG_HOME and serves the
 * registry from an in-process kernel, so HID parameters can be read back. Its notification
 * transport is a probe that records the domain file as it stands at each post. Tests write domains
 * straight to the file, call initPrefs, and check getters, the stored file and the notifications
 * heard.
 */
#include "configurator/APrefsController.h"

#include "WholeProfile.h"

#include "common/DefaultPreferences.h"
#include "common/HidUtils.h"
#include "common/PreferenceDomain.h"
#include "common/MappingData.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/IOHIDSystem.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/NotificationTransport.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/prefs/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using sc::core::Array;
using sc::core::Data;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;

namespace {

// Builds one mapping record from raw bytes, the first of which is its map type.
Ref<Data> mapping(std::initializer_list<std::uint8_t> bytes) { return make<Data>(std::vector<std::uint8_t>(bytes)); }

// Builds records of one byte each, holding only a map type, in input order.
Ref<Array> mappings(std::initializer_list<int> types)
{
    auto array = make<Array>();
    for (int type : types) array->append(mapping({static_cast<std::uint8_t>(type)}));
    return array;
}

// Reads a number from a dictionary as a double. A missing dictionary, a missing key or a value
// that is not a number gives -1, which tests use to see that a key is absent.
double real(const Object* dictionary, const char* key)
{
    auto* d = sc::core::dynamicCast<Dictionary>(dictionary);
    auto* n = d ? d->getAs<Number>(key) : nullptr;
    return n ? n->doubleValue() : -1.0;
}

// The same as real, but as an integer, with -1 when the number cannot be read.
std::int64_t integer(const Object* dictionary, const char* key)
{
    auto* d = sc::core::dynamicCast<Dictionary>(dictionary);
    auto* n = d ? d->getAs<Number>(key) : nullptr;
    return n ? n->int64Value() : -1;
}

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The in-process transport, reading the domain file at the moment a notification is posted:
// what the agent would find if it read the domain as soon as it heard.
class FileProbeTransport final : public sc::prefs::NotificationTransport {
public:
    // Keeps a reference to the fixture's vector, so the fixture swaps the probe out before that
    // vector is destroyed.
    FileProbeTransport(std::filesystem::path file, std::vector<Ref<Dictionary>>& seen) : file_(std::move(file)), seen_(seen) {}
    IOReturn post(const sc::prefs::Notification& notification) override
    {
        // Read before the notification is passed on, so the record shows the file as the poster
        // left it; a missing or unreadable file records null.
        auto stored = sc::core::readPropertyListFileAs<Dictionary>(file_);
        seen_.push_back(sc::core::dynamicCast<Dictionary>(stored.value));
        // Delivery is left to the ordinary in-process transport.
        return inner_.post(notification);
    }
    IOReturn startReceiving(sc::core::RunLoop& loop, Receiver receiver) override
    {
        return inner_.startReceiving(loop, std::move(receiver));
    }
    const char* description() const override { return "file probe"; }

private:
    std::filesystem::path file_;
    std::vector<Ref<Dictionary>>& seen_;
    sc::prefs::NotificationInProcessTransport inner_;
};

// A fresh preference folder, the HID system of an in-process kernel, the in-process notification
// transport with a listener standing for the agent, and a virtual clock for the run loop.
class APrefsControllerTest : public ::testing::Test {
protected:
    APrefsControllerTest()
    {
        // The run loop that deliver() drives runs on this clock.
        sc::core::setCurrentClock(&clock);
        // Unique per process and per test, so parallel runs and leftovers from earlier runs never
        // share a folder.
        folder = std::filesystem::temp_directory_path() /
                 ("prefsctl-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // Drops domains cached by an earlier test, so this test reads only its own folder.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        // Registry calls, such as the HID parameter reads, reach the kernel member through the
        // in-process server.
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server));

        auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
        // The probe reads the path that domainFile() gives, which depends on the folder set above,
        // so it is installed after that.
        center.setTransport(std::make_unique<FileProbeTransport>(domainFile(), domainWhenPosted));
        // Stands for the agent and collects each PrefsChange notification posted under this name.
        center.addObserver(this, [this](const sc::prefs::Notification& n) { heard.push_back(n); }, kNotificationName,
                           "PrefsChange");
    }

    ~APrefsControllerTest() override
    {
        auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
        // The observer captures this fixture, so it is removed before the members are destroyed.
        center.removeObserver(this);
        // The probe writes into this fixture.
        center.setTransport(std::make_unique<sc::prefs::NotificationInProcessTransport>());
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::core::setCurrentClock(nullptr);
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path domainFile() const { return folder / (std::string(kPrefsDomain) + ".plist"); }

    // Reads the domain file afresh on each call; the result is null when the file is missing or is
    // not a dictionary.
    Ref<Dictionary> storedDomain() const
    {
        auto result = sc::core::readPropertyListFileAs<Dictionary>(domainFile());
        return sc::core::dynamicCast<Dictionary>(result.value);
    }

    Ref<Object> storedProfile(int n) const
    {
        auto domain = storedDomain();
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        // Retained so the profile outlives the domain dictionary it came from; null when there is
        // no domain or no profile array.
        return Ref<Object>::retain(profiles ? profiles->at(static_cast<std::size_t>(n)) : nullptr);
    }

    // Written as another process (the agent) would: straight to the file.
    void writeDomain(const Dictionary& domain) const
    {
        std::string error;
        ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), &domain, error)) << error;
    }

    // A domain of six profiles; `current` is profile `n`, the defaults profile is `defaults`.
    void storeDomain(int n, Ref<Dictionary> current, Ref<Dictionary> defaults = make<Dictionary>())
    {
        auto profiles = make<Array>();
        // Index 0 is the defaults profile, and indexes 1 to 5 are the user's profiles.
        profiles->append(defaults);
        for (int i = 1; i < 6; ++i) profiles->append(i == n ? current : make<Dictionary>());
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int64(n));
        domain->set("ProfileArray", profiles);
        writeDomain(*domain);
    }

    // Delivers what was posted; bounded.
    void deliver()
    {
        // Runs the loop without waiting until a pass handles nothing. The cap of a hundred passes
        // stops a handler that keeps posting from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            if (sc::core::RunLoop::current().runOnce(std::chrono::nanoseconds(0)) != sc::core::RunResult::Handled)
                break;
        }
    }

    Ref<Number> hidParameter(const char* key) const
    {
        // The HID parameters as the system's registry holds them; null when they are absent.
        auto parameters = kernel.hidSystem()->copyProperty(kIOHIDParametersKey);
        auto* dictionary = sc::core::dynamicCast<Dictionary>(parameters.get());
        return Ref<Number>::retain(dictionary ? dictionary->getAs<Number>(key) : nullptr);
    }

    sc::core::VirtualClock clock;
    std::filesystem::path folder;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, nullptr};
    // Declared after kernel, which it refers to.
    sc::iokit::RegistryServer server{kernel};
    std::vector<sc::prefs::Notification> heard;
    std::vector<Ref<Dictionary>> domainWhenPosted;
    // Built before the constructor body runs, and so before the folder and transports are set. It
    // reads nothing until a test calls initPrefs.
    APrefsController controller;
};

struct Setting {
    const char* key;
    std::function<double(APrefsController&)> get;
    std::function<void(APrefsController&, double)> set;
    double shownWithout; // what a profile without a usable value shows: a new user's default
    // True when the setting is stored as a real number; the others are stored as integers.
    bool isReal;
};

// Every setting with its getter and setter. MasterAccel's default is the system's acceleration,
// which the test's HID system reports as 0.0; UniversalScroll is no part of a new user's profile
// and falls back to 1.
const std::vector<Setting>& settings()
{
    using C = APrefsController;
    // Integer setters take an int, so they are wrapped to fit the double signature that the table
    // needs.
    static const std::vector<Setting> table{
        {"Sensitivity", &C::sensitivity, &C::setSensitivity, 10.0, true},
        {"Otfs", &C::otfs, [](C& c, double v) { c.setOtfs(static_cast<int>(v)); }, 1, false},
        {"OtfsOnScreen", &C::otfsOnScreen, [](C& c, double v) { c.setOtfsOnScreen(static_cast<int>(v)); }, 1, false},
        {"ScrollWheelSpeed", &C::scrollWheelSpeed, &C::setScrollWheelSpeed, 10.0, true},
        {"UniversalScroll", &C::universalScroll, [](C& c, double v) { c.setUniversalScroll(static_cast<int>(v)); },
         1, false},
        {"MasterSensitivityOn", &C::masterSensitivityOn,
         [](C& c, double v) { c.setMasterSensitivityOn(static_cast<int>(v)); }, 0, false},
        {"MasterSensitivityX", &C::masterSensitivityX, &C::setMasterSensitivityX, 10.0, true},
        {"MasterSensitivityY", &C::masterSensitivityY, &C::setMasterSensitivityY, 10.0, true},
        {"MasterAccelOn", &C::masterAccelOn, [](C& c, double v) { c.setMasterAccelOn(static_cast<int>(v)); }, 0,
         false},
        {"MasterAccel", &C::masterAccel, &C::setMasterAccel, 0.0, true},
        {"Resolution", &C::resolution, [](C& c, double v) { c.setResolution(static_cast<int>(v)); }, 2, false},
        {"PollingRate", &C::pollingRate, [](C& c, double v) { c.setPollingRate(static_cast<int>(v)); }, 1, false},
        {"ScrollLightOn", &C::scrollButton, [](C& c, double v) { c.setScrollButton(static_cast<int>(v)); }, 1, false},
        {"GlowLogoOn", &C::glowLogo, [](C& c, double v) { c.setGlowLogo(static_cast<int>(v)); }, 1, false},
    };
    return table;
}

// A stored value the agent and the window can use is shown; a missing one, one of another type or
// one out of its range shows as a new user's default (the agent's), and is stored as such.
TEST_F(APrefsControllerTest, GettersReadTheWorkingCopyAndANewUsersDefaultStandsInForWhatIsUnusable)
{
    // Three profiles: one with usable values, one with strings and one with values out of range.
    auto usable = make<Dictionary>();
    auto mistyped = make<Dictionary>();
    auto outOfRange = make<Dictionary>();
    for (const auto& s : settings()) {
        // The expectations below treat 4.5 and 0 as usable for every setting, and 99.0 and 9 as
        // out of range.
        usable->set(s.key, s.isReal ? Ref<Object>(Number::float64(4.5)) : Ref<Object>(Number::int64(0)));
        mistyped->set(s.key, make<sc::core::String>("7"));
        outOfRange->set(s.key, s.isReal ? Ref<Object>(Number::float64(99.0)) : Ref<Object>(Number::int64(9)));
    }
    auto profiles = make<Array>();
    // Profile 1 is usable, profile 3 is mistyped and profile 4 is out of range, while profiles 0,
    // 2 and 5 are empty.
    for (auto& p : std::vector<Ref<Dictionary>>{make<Dictionary>(), usable, make<Dictionary>(), mistyped, outOfRange,
                                                make<Dictionary>()})
        profiles->append(p);
    auto domain = make<Dictionary>();
    domain->set("ProfileNumber", Number::int64(1));
    domain->set("ProfileArray", profiles);
    writeDomain(*domain);
    controller.initPrefs();

    for (int n : {1, 2, 3, 4}) {
        controller.setupProfile(n);
        for (const auto& s : settings()) {
            // Profile 1 shows what it holds; profiles 2, 3 and 4 show a new user's default.
            double expected = n == 1 ? (s.isReal ? 4.5 : 0.0) : s.shownWithout;
            // Not a setting of the profile schema: its number is taken as it is.
            if (n == 4 && std::string_view(s.key) == "UniversalScroll") expected = 9;
            EXPECT_EQ(s.get(controller), expected) << s.key << " in profile " << n;
        }
    }
}

TEST_F(APrefsControllerTest, SettersStoreANumberOfTheirTypeRaiseTheDirtyFlagAndTellTheObserver)
{
    controller.initPrefs();
    std::vector<std::string> told;
    // The observer is told the key of each setting that changes.
    const int observer = controller.addChangeObserver([&](std::string_view key) { told.emplace_back(key); });
    for (const auto& s : settings()) {
        // Storing first clears the dirty flag, so each setter's own effect can be seen.
        controller.performPrefsChange();
        ASSERT_FALSE(controller.areControlsChanged());
        s.set(controller, 4.0);
        EXPECT_TRUE(controller.areControlsChanged()) << s.key;
        auto* stored = controller.workingCopy()->getAs<Number>(s.key);
        ASSERT_NE(stored, nullptr) << s.key;
        // Real settings are stored as floats even when given a whole number such as 4.0.
        EXPECT_EQ(stored->isFloat(), s.isReal) << s.key;
        EXPECT_EQ(s.get(controller), 4.0) << s.key;
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), s.key);
    }
    controller.removeChangeObserver(observer);
    told.clear();
    // After its removal, the observer hears of no change.
    controller.setSensitivity(3.0);
    EXPECT_TRUE(told.empty());
}

// A new user sees the agent's defaults at once, and the first store writes six whole profiles.
TEST_F(APrefsControllerTest, WithoutADomainANewUsersDefaultsLoadAndTheFirstStoreWritesThemWhole)
{
    // There is no domain file yet.
    EXPECT_FALSE(controller.prefsExist());
    controller.initPrefs();
    EXPECT_EQ(controller.currentProfile(), 1);
    for (const auto& s : settings()) EXPECT_EQ(s.get(controller), s.shownWithout) << s.key;
    // A new user's map types, input by input.
    const int types[] = {kMapTypeClick, kMapTypeMenu, kMapTypeOtfs, kMapTypeKey, kMapTypeKey, kMapTypeScrollUp, kMapTypeScrollDown};
    for (int i = 0; i < APrefsController::kInputCount; ++i) EXPECT_EQ(controller.mappingForButton(i).mapType(), types[i]) << i;
    EXPECT_EQ(controller.button4Mapping().auxData(), "11776");
    // After initPrefs the user defaults also answer a default macro delay.
    EXPECT_EQ(sc::prefs::UserDefaults::standardUserDefaults().integerForKey("DefaultMacroDelay"), 50);
    // Loaded defaults are not counted as the user's edits.
    EXPECT_FALSE(controller.hasEdits());

    controller.setResolution(1);
    EXPECT_TRUE(controller.hasEdits());
    controller.performPrefsChange();
    auto domain = storedDomain();
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(integer(domain.get(), "ProfileNumber"), 1);
    auto* profiles = domain->getAs<Array>("ProfileArray");
    ASSERT_NE(profiles, nullptr);
    ASSERT_EQ(profiles->count(), 6u);
    // Every stored profile, including the defaults profile, holds every setting.
    for (std::size_t i = 0; i < 6; ++i) expectWholeProfile(profiles->at(i), "profile " + std::to_string(i));
    // Only profile 1, the current one, carries the edit; profile 2 keeps the default of 2.
    EXPECT_EQ(integer(profiles->at(1), "Resolution"), 1);
    EXPECT_EQ(integer(profiles->at(2), "Resolution"), 2);
    EXPECT_TRUE(controller.prefsExist());
}

// Whatever a store starts from, what it writes is whole: a load of a configuration that names
// only some settings, and both resets from a defaults profile that lacks most.
TEST_F(APrefsControllerTest, LoadsAndResetsStoreWholeProfiles)
{
    // The defaults profile holds only Resolution 3, so anything else that a reset writes must come
    // from a new user's defaults.
    auto sparseDefaults = make<Dictionary>();
    sparseDefaults->set("Resolution", Number::int64(3));
    storeDomain(2, make<Dictionary>(), sparseDefaults);
    controller.initPrefs();
    auto expectWholeDomain = [this](const std::string& after) {
        const auto domain = storedDomain();
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        ASSERT_NE(profiles, nullptr) << after;
        for (std::size_t i = 0; i < 6; ++i) expectWholeProfile(profiles->at(i), after + ", profile " + std::to_string(i));
    };

    auto config = make<Dictionary>();
    config->set("ProfileNumber", Number::int64(4));
    for (int n = 1; n <= 5; ++n) {
        auto profile = make<Dictionary>();
        // Profile n polls at n % 3; for profile 4 that is 1, which is checked below.
        profile->set("PollingRate", Number::int64(n % 3));
        config->set(std::to_string(n), profile);
    }
    std::string error;
    // A load stores at once, so the domain file is checked right after it.
    ASSERT_TRUE(controller.setConfigDict(*config, error)) << error;
    expectWholeDomain("a load");
    EXPECT_EQ(integer(storedProfile(4).get(), "PollingRate"), 1);

    controller.resetCurrentProfile();
    expectWholeDomain("a profile reset");
    // The profile reset copied the defaults profile's Resolution into the current profile 4.
    EXPECT_EQ(integer(storedProfile(4).get(), "Resolution"), 3);
    controller.resetConfig();
    expectWholeDomain("a reset of all");
}

TEST_F(APrefsControllerTest, AStoredDomainOfTheWrongShapeLoadsAsSixProfilesAndSevenRecords)
{
    struct Case {
        const char* name;
        Ref<Object> profileNumber;
        Ref<Object> profileArray;
        int expectedProfile;
    };
    // Holds only the defaults profile and profile 1, which has three mapping records and a
    // resolution.
    auto shortArray = make<Array>();
    shortArray->append(make<Dictionary>());
    auto odd = make<Dictionary>();
    odd->set("ButtonMappings", mappings({9, 9, 0}));
    odd->set("Resolution", Number::int64(3));
    shortArray->append(odd);
    auto notDictionaries = make<Array>();
    // Six entries, none of them a dictionary.
    for (int i = 0; i < 6; ++i) notDictionaries->append(make<sc::core::String>("x"));
    // A usable profile number is kept even when the array is unusable. A number off the array,
    // zero, or a value that is not a number falls back to profile 1.
    const std::vector<Case> cases{
        {"array not an array", Number::int64(2), make<sc::core::String>("x"), 2},
        {"profile number off the array", Number::int64(9), shortArray, 1},
        {"profile number zero", Number::int64(0), shortArray, 1},
        {"profile number not a number", make<sc::core::String>("3"), shortArray, 1},
        {"entries not dictionaries", Number::int64(4), notDictionaries, 4},
    };
    for (const auto& c : cases) {
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", c.profileNumber);
        domain->set("ProfileArray", c.profileArray);
        writeDomain(*domain);
        // The shared store must reread the file; otherwise it would return the domain cached from
        // the last case.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        APrefsController fresh;
        fresh.initPrefs();
        EXPECT_EQ(fresh.currentProfile(), c.expectedProfile) << c.name;
        EXPECT_EQ(fresh.profileArray()->count(), 6u) << c.name;
        // Asking for each of the seven records must not trip an assertion, however short the
        // stored array is.
        for (int i = 0; i < APrefsController::kInputCount; ++i) (void)fresh.mappingForButton(i);
    }
    // The short mapping array keeps what it holds and a new user's mappings for the rest.
    auto domain = make<Dictionary>();
    domain->set("ProfileNumber", Number::int64(1));
    domain->set("ProfileArray", shortArray);
    writeDomain(*domain);
    sc::prefs::PreferenceStore::shared().forgetAllDomains();
    APrefsController fresh;
    fresh.initPrefs();
    // Profile 1 of the short array keeps its Resolution and its three records, while the fourth
    // and the last records come from a new user's list.
    EXPECT_EQ(fresh.resolution(), 3);
    EXPECT_EQ(fresh.button1Mapping().mapType(), 9);
    EXPECT_EQ(fresh.button3Mapping().mapType(), 0);
    EXPECT_EQ(fresh.button4Mapping().mapType(), kMapTypeKey);
    EXPECT_EQ(fresh.wheel2Mapping().mapType(), kMapTypeScrollDown);
}

TEST_F(APrefsControllerTest, PrefsChangeIsPostedOnlyAfterTheFileHoldsTheChange)
{
    storeDomain(2, make<Dictionary>());
    controller.initPrefs();
    // A store with no edit posts nothing.
    controller.performPrefsChange();
    deliver();
    EXPECT_TRUE(heard.empty()) << "nothing changed, nothing posted";

    controller.setResolution(3);
    // The store returns success, clears the dirty flag and posts.
    EXPECT_TRUE(controller.performPrefsChange());
    EXPECT_FALSE(controller.areControlsChanged());
    deliver();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].objectText(), "PrefsChange");
    // The notification carries the profile's settings and the current profile number.
    EXPECT_EQ(integer(heard[0].userInfo.get(), "Resolution"), 3);
    EXPECT_EQ(integer(heard[0].userInfo.get(), "ProfileNumber"), 2);
    ASSERT_EQ(domainWhenPosted.size(), 1u);
    ASSERT_NE(domainWhenPosted[0], nullptr);
    auto* profiles = domainWhenPosted[0]->getAs<Array>("ProfileArray");
    ASSERT_NE(profiles, nullptr);
    // The probe saw that the file already held the change when the post went out.
    EXPECT_EQ(integer(profiles->at(2), "Resolution"), 3);
    // The profile's own "ProfileNumber" reaches the file with the next store.
    EXPECT_EQ(integer(profiles->at(2), "ProfileNumber"), -1);
    controller.setPollingRate(1);
    controller.performPrefsChange();
    EXPECT_EQ(integer(storedProfile(2).get(), "ProfileNumber"), 2);
}

TEST_F(APrefsControllerTest, AFailedWriteIsReportedAndTheAgentIsStillTold)
{
    controller.initPrefs();
    std::filesystem::create_directory(domainFile()); // no file can be written in its place
    controller.setResolution(1);
    // The store reports failure but still clears the dirty flag.
    EXPECT_FALSE(controller.performPrefsChange());
    EXPECT_FALSE(controller.areControlsChanged());
    deliver();
    // The notification is posted even though the write failed.
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(domainFile()));
}

TEST_F(APrefsControllerTest, AStoreKeepsTheAgentsPrefIsActiveAndItsOtherKeys)
{
    auto profiles = make<Array>();
    for (int i = 0; i < 6; ++i) profiles->append(make<Dictionary>());
    auto domain = make<Dictionary>();
    domain->set("ProfileNumber", Number::int64(1));
    domain->set("ProfileArray", profiles);
    domain->set("PrefIsActive", Number::int64(0));
    domain->set("FirmwareVersion", Number::int64(0x0213));
    writeDomain(*domain);
    controller.initPrefs();

    // The agent rewrites the file after initPrefs and flips PrefIsActive.
    domain->set("PrefIsActive", Number::int64(1));
    writeDomain(*domain);
    controller.setGlowLogo(1);
    controller.performPrefsChange();
    auto stored = storedDomain();
    // While writing the profile change, the store keeps the file's newer PrefIsActive and its
    // FirmwareVersion.
    EXPECT_EQ(integer(stored.get(), "PrefIsActive"), 1);
    EXPECT_EQ(integer(stored.get(), "FirmwareVersion"), 0x0213);
    EXPECT_EQ(integer(storedProfile(1).get(), "GlowLogoOn"), 1);
}

TEST_F(APrefsControllerTest, AfterAStoreTheWorkingCopyIsTheProfileArraysEntryUntilTheProfileChanges)
{
    storeDomain(2, make<Dictionary>());
    controller.initPrefs();
    controller.setSensitivity(5.0);
    controller.performPrefsChange();
    // The same object, not just an equal copy.
    EXPECT_EQ(controller.profileArray()->at(2), controller.workingCopy());

    // Edited, not stored: the export and the next store's write carry the edit all the same.
    controller.setSensitivity(3.0);
    // Profile 2's key in the export holds the unstored 3.0.
    EXPECT_EQ(real(controller.getConfigDict()->get("2"), "Sensitivity"), 3.0);
    controller.setupProfile(4);
    controller.setResolution(1);
    // A store made while profile 4 is current also writes profile 2's earlier edit.
    controller.performPrefsChange();
    EXPECT_EQ(real(storedProfile(2).get(), "Sensitivity"), 3.0);
    EXPECT_EQ(integer(storedProfile(4).get(), "Resolution"), 1);

    // Edits to a profile not stored when another is chosen stay with it: shown again when it is
    // chosen again, and stored with the next store.
    controller.setupProfile(3);
    controller.setResolution(0);
    controller.setupProfile(4);
    // Profile 3's edit is not in the file yet, which still holds the default of 2.
    EXPECT_EQ(integer(storedProfile(3).get(), "Resolution"), 2);
    controller.setupProfile(3);
    EXPECT_EQ(controller.resolution(), 0);
    controller.setupProfile(4);
    controller.performPrefsChange();
    // The store made while profile 4 was current wrote profile 3's kept edit.
    EXPECT_EQ(integer(storedProfile(3).get(), "Resolution"), 0);
}

TEST_F(APrefsControllerTest, TheClickRuleRefusesOnlyAChangeThatLeavesNoInputClicking)
{
    auto profile = make<Dictionary>();
    // Seven records, with input 0 as the only one the cases treat as clicking.
    profile->set("ButtonMappings", mappings({0, 1, 8, 3, 3, 10, 11}));
    storeDomain(1, profile);
    controller.initPrefs();

    struct Case {
        int input;
        int mapType;
        bool accepted;
    };
    // Each case is decided against the records that the earlier cases left. The sixth succeeds
    // because the fifth made input 3 click, and the seventh fails because input 3 is then the only
    // click. Inputs -1 and 7 lie outside the seven.
    const Case cases[] = {
        {0, kMapTypeMenu, false}, {0, kMapTypeOff, false}, {0, kMapTypeClick, true},
        {3, kMapTypeOff, true},   {3, kMapTypeClick, true}, {0, kMapTypeMenu, true}, // input 3 clicks now
        {3, kMapTypeOff, false},  {-1, kMapTypeClick, false}, {7, kMapTypeClick, false},
    };
    for (const auto& c : cases) {
        // Clears the dirty flag, so it reflects only this case.
        controller.performPrefsChange();
        std::vector<int> before;
        for (int i = 0; i < APrefsController::kInputCount; ++i) before.push_back(controller.mappingForButton(i).mapType());
        EXPECT_EQ(controller.doCurrentMappingChanged(c.input, c.mapType), c.accepted) << c.input << " " << c.mapType;
        EXPECT_EQ(controller.areControlsChanged(), c.accepted);
        std::vector<int> after;
        for (int i = 0; i < APrefsController::kInputCount; ++i) after.push_back(controller.mappingForButton(i).mapType());
        if (c.accepted) {
            // An accepted change alters only its own input; every other record stays as it was.
            before[static_cast<std::size_t>(c.input)] = c.mapType;
            auto* stored = controller.workingCopy()->getAs<Array>("ButtonMappings");
            ASSERT_NE(stored, nullptr);
            // Byte 0 of the working copy's stored record holds the new type.
            EXPECT_EQ(sc::core::dynamicCast<Data>(stored->at(static_cast<std::size_t>(c.input)))->bytes()[0],
                      c.mapType);
            // An accepted change also makes that input's record the current mapping.
            EXPECT_EQ(&controller.currentMapping(), &controller.mappingForButton(c.input));
        }
        EXPECT_EQ(after, before) << c.input << " " << c.mapType;
    }
    // A record asks the same rule.
    controller.mappingForButton(3).setMapType(kMapTypeOff);
    // setMapType on the record itself is ignored, because input 3 is the only click.
    EXPECT_EQ(controller.mappingForButton(3).mapType(), kMapTypeClick);
}

TEST_F(APrefsControllerTest, ARecordKeptAfterItsControllerIsGoneNoLongerCallsIt)
{
    Ref<ButtonMapping> kept;
    {
        APrefsController gone;
        gone.initPrefs();
        // Retained so the record outlives its controller.
        kept = Ref<ButtonMapping>::retain(&gone.button2Mapping());
    }
    const int type = kept->mapType();
    kept->setAuxData("4096");
    kept->setMapType(kMapTypeOff);
    // With no controller left to ask, the type change does not take.
    EXPECT_EQ(kept->mapType(), type);
}

TEST_F(APrefsControllerTest, TheDoubleClickSpeedReachesTheSystemAtOnceAndIsRestoredAtQuit)
{
    auto profile = make<Dictionary>();
    profile->set("DblClickSpeed", Number::float64(6.0));
    storeDomain(1, profile);
    controller.initPrefs();
    // The stored 6.0 shows as 4.0, and below, the shown 3.0 is stored as 7.0; in both directions
    // the shown and stored values add up to 10.
    EXPECT_EQ(controller.dblClickSpeed(), 4.0);

    controller.setDblClickSpeed(3.0);
    EXPECT_EQ(real(controller.workingCopy(), "DblClickSpeed"), 7.0);
    EXPECT_EQ(controller.dblClickSpeed(), 3.0);
    ASSERT_NE(hidParameter("HIDClickTime"), nullptr);
    // The system's click time changes at once, before any store.
    EXPECT_EQ(hidParameter("HIDClickTime")->int64Value(), 1'800'000'000);
    EXPECT_TRUE(controller.areControlsChanged());

    controller.destroyPrefs();
    // destroyPrefs puts back the system's earlier click time and drops the working copy.
    EXPECT_EQ(hidParameter("HIDClickTime")->int64Value(), 1'700'000'000);
    EXPECT_EQ(controller.workingCopy(), nullptr);
}

TEST_F(APrefsControllerTest, FirmwareVersionTextAndTheFirstVersionMouse)
{
    struct Case {
        std::int64_t version;
        const char* text;
        bool firstVersion;
    };
    // The text is the high byte, a dot, and the low byte in two decimal digits: 0x0213 gives 2 and
    // 19, and 0x0A05 gives 10 and 05. Zero, and a value above 16 bits, show the localized N/A.
    const Case cases[] = {
        {0x0213, "2.19", false}, {0x0102, "1.02", true}, {0x0A05, "10.05", true},
        {0, "N/A", false},       {0x10000, "N/A", false},
    };
    auto profile = make<Dictionary>();
    // Every profile asks for left-handed use, which a first-version mouse reports as 0.
    profile->set("LeftHanded", Number::int64(1));
    for (const auto& c : cases) {
        auto profiles = make<Array>();
        for (int i = 0; i < 6; ++i) profiles->append(profile);
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int64(1));
        domain->set("ProfileArray", profiles);
        domain->set("FirmwareVersion", Number::int64(c.version));
        writeDomain(*domain);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        APrefsController fresh;
        // The localizer maps only MENU_NA and returns every other key unchanged.
        fresh.setLocalizer([](std::string_view key) { return key == "MENU_NA" ? "N/A" : std::string(key); });
        fresh.initPrefs();
        EXPECT_EQ(fresh.firmwareVersion(), c.text);
        EXPECT_EQ(fresh.isV1Device(), c.firstVersion) << c.text;
        EXPECT_EQ(fresh.leftHanded(), c.firstVersion ? 0 : 1) << c.text;
    }
}

TEST_F(APrefsControllerTest, WithoutAStoredValueLeftHandedFollowsTheSystemsButtonMode)
{
    controller.initPrefs();
    // With no stored LeftHanded, the getter follows the system's primary-button setting each time
    // it is read.
    SetIsRightButtonPrimary(true);
    EXPECT_EQ(controller.leftHanded(), 1);
    SetIsRightButtonPrimary(false);
    EXPECT_EQ(controller.leftHanded(), 0);
    // Once a value is stored, it wins over the system's setting.
    controller.setLeftHanded(1);
    EXPECT_EQ(controller.leftHanded(), 1);
}

TEST_F(APrefsControllerTest, ResetsStoreTheDefaultsProfileAndShowTheRightProfile)
{
    auto defaults = make<Dictionary>();
    defaults->set("Resolution", Number::int64(3));
    auto current = make<Dictionary>();
    current->set("Resolution", Number::int64(0));
    // The defaults profile is at Resolution 3, and the current profile 3 is at 0.
    storeDomain(3, current, defaults);
    controller.initPrefs();

    controller.resetCurrentProfile();
    EXPECT_EQ(controller.currentProfile(), 3);
    EXPECT_EQ(controller.resolution(), 3);
    EXPECT_EQ(integer(storedProfile(3).get(), "Resolution"), 3);
    // Profile 4 keeps a new user's Resolution of 2.
    EXPECT_EQ(integer(storedProfile(4).get(), "Resolution"), 2);

    controller.resetConfig();
    // After the full reset, the controller shows profile 1 and has nothing left to store.
    EXPECT_EQ(controller.currentProfile(), 1);
    EXPECT_FALSE(controller.areControlsChanged());
    auto domain = storedDomain();
    // The stored profile number stays 3 even though profile 1 is shown.
    EXPECT_EQ(integer(domain.get(), "ProfileNumber"), 3);
    for (int n = 0; n < 6; ++n) {
        EXPECT_TRUE(sc::core::isEqual(storedProfile(n).get(), storedProfile(0).get())) << n;
        EXPECT_EQ(integer(storedProfile(n).get(), "Resolution"), 3) << n;
    }
    deliver();
    // One notification was heard for each reset.
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(APrefsControllerTest, TheAgentsOnTheFlySensitivityReachesTheWorkingCopy)
{
    controller.initPrefs();
    // A second center stands for the agent and posts over its own in-process transport.
    sc::prefs::DistributedNotificationCenter agent(std::make_unique<sc::prefs::NotificationInProcessTransport>());
    auto info = make<Dictionary>();
    info->set("Sensitivity", Number::float64(6.5));
    info->set("MasterSensitivityY", Number::float64(2.0));
    agent.postNotification(kNotificationName, "OtfsChange", info.get());
    // Both kinds of notification carry the same settings, and the controller takes them into the
    // working copy.
    agent.postNotification(kNotificationName, "DpiChange", info.get());
    deliver();
    EXPECT_EQ(controller.sensitivity(), 6.5);
    // Keys that the notification does not carry keep their values.
    EXPECT_EQ(controller.masterSensitivityX(), 10.0);
    EXPECT_EQ(controller.masterSensitivityY(), 2.0);
    // Values taken from the agent count as edits to store.
    EXPECT_TRUE(controller.areControlsChanged());
}

TEST_F(APrefsControllerTest, ASavedConfigurationLoadsBackToTheSameDomain)
{
    auto defaults = make<Dictionary>();
    defaults->set("Resolution", Number::int64(2));
    auto profile = make<Dictionary>();
    profile->set("ButtonMappings", mappings({0, 1, 8, 3, 3, 10, 11}));
    storeDomain(2, profile, defaults);
    controller.initPrefs();
    // Input 4 gets a key mapping with an aux text, which is looked for again after the round trip.
    controller.mappingForButton(4).setMapType(kMapTypeKey);
    controller.mappingForButton(4).setAuxData("11776");
    controller.setSensitivity(7.25);
    controller.performPrefsChange();
    // Profile 5 is edited and stored, which leaves it current.
    controller.setupProfile(5);
    controller.setPollingRate(2);
    controller.performPrefsChange();
    // Stored once more, so that the file's profile holds the "ProfileNumber" the working copy has.
    controller.setMasterAccel(1.0);
    controller.performPrefsChange();
    auto saved = storedDomain();

    const auto file = folder / "my mouse.plist";
    std::string error;
    // The configuration is saved, then everything is reset, so the load has to restore it.
    ASSERT_TRUE(controller.saveConfigFile(file, error)) << error;
    controller.resetConfig();
    ASSERT_TRUE(controller.loadConfigFile(file, error)) << error;

    EXPECT_EQ(controller.currentProfile(), 5);
    EXPECT_EQ(controller.pollingRate(), 2);
    auto loaded = storedDomain();
    EXPECT_EQ(integer(loaded.get(), "ProfileNumber"), 5);
    // The loaded profiles equal those stored before the save.
    EXPECT_TRUE(sc::core::isEqual(loaded->get("ProfileArray"), saved->get("ProfileArray")));

    // Any property-list encoding is read.
    const auto binary = sc::core::encodePropertyList(controller.getConfigDict().get(), sc::core::PropertyListFormat::Binary);
    ASSERT_TRUE(binary.ok()) << binary.error;
    std::ofstream(folder / "binary.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(binary.bytes.data()), static_cast<std::streamsize>(binary.bytes.size()));
    controller.resetConfig();
    ASSERT_TRUE(controller.loadConfigFile(folder / "binary.plist", error)) << error;
    EXPECT_TRUE(sc::core::isEqual(storedDomain()->get("ProfileArray"), saved->get("ProfileArray")));
    controller.setupProfile(2);
    EXPECT_EQ(controller.button5Mapping().auxData(), "11776");
}

TEST_F(APrefsControllerTest, ABadConfigurationFileIsRefusedWithAReasonAndChangesNothing)
{
    // A configuration that every check accepts: a profile number of 2 and five empty profiles
    // keyed "1" to "5".
    auto good = [] {
        auto config = make<Dictionary>();
        config->set("ProfileNumber", Number::int64(2));
        for (int n = 1; n <= 5; ++n) config->set(std::to_string(n), make<Dictionary>());
        return config;
    };
    auto with = [&](const char* key, Ref<Object> value) {
        auto config = good();
        config->set(key, value);
        return config;
    };
    // Puts one setting into profile "3" and leaves the rest valid.
    auto withSetting = [&](const char* key, Ref<Object> value) {
        auto profile = make<Dictionary>();
        profile->set(key, value);
        return with("3", profile);
    };
    auto withoutKey = [&](const char* key) {
        auto config = good();
        config->remove(key);
        return config;
    };
    // Six records where seven are needed.
    auto sixItems = mappings({0, 0, 0, 0, 0, 0});
    auto emptyItem = mappings({0, 0, 0, 0, 0, 0});
    // Seven records, the last of which has no bytes.
    emptyItem->append(make<Data>());
    auto stringItem = mappings({0, 0, 0, 0, 0, 0});
    stringItem->append(make<sc::core::String>("0"));

    struct Case {
        const char* name;
        std::string text;        // written as it stands when not empty
        Ref<Object> value;       // else this value as a property list
        const char* reason;
    };
    // An empty reason matches any message, so only the refusal and the file name are checked for
    // those cases.
    const std::vector<Case> cases{
        {"not a property list", "this is not a configuration", nullptr, ""},
        {"truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>1</key>", nullptr, ""},
        {"root an array", "", make<Array>(), "dictionary"},
        {"no profile number", "", withoutKey("ProfileNumber"), "\"ProfileNumber\" is missing"},
        {"profile number a string", "", with("ProfileNumber", make<sc::core::String>("2")), "\"ProfileNumber\" is"},
        {"profile number a real", "", with("ProfileNumber", Number::float64(2.0)), "\"ProfileNumber\" is"},
        {"profile number 0", "", with("ProfileNumber", Number::int64(0)), "1 to 5"},
        {"profile number 6", "", with("ProfileNumber", Number::int64(6)), "1 to 5"},
        {"a profile missing", "", withoutKey("4"), "\"4\" is missing"},
        {"a profile an array", "", with("3", make<Array>()), "\"3\" is"},
        {"a real setting a string", "", withSetting("Sensitivity", make<sc::core::String>("x")), "\"Sensitivity\""},
        {"an integer setting a real", "", withSetting("Resolution", Number::float64(1.5)), "\"Resolution\""},
        {"an integer setting too large", "", withSetting("PollingRate", Number::int64(1LL << 40)), "out of range"},
        {"a flag a boolean", "", withSetting("Otfs", sc::core::Ref<Object>::retain(sc::core::Boolean::trueValue())),
         "\"Otfs\""},
        {"mappings not an array", "", withSetting("ButtonMappings", make<Data>()), "\"ButtonMappings\""},
        {"six mappings", "", withSetting("ButtonMappings", sixItems), "6 items"},
        {"an empty mapping", "", withSetting("ButtonMappings", emptyItem), "item 6"},
        {"a mapping a string", "", withSetting("ButtonMappings", stringItem), "item 6"},
    };

    // A change is stored first and its notification drained, so the refused loads must leave a
    // non-default state intact and post nothing.
    storeDomain(1, make<Dictionary>());
    controller.initPrefs();
    controller.setResolution(1);
    controller.performPrefsChange();
    deliver();
    heard.clear();
    const std::string domainBefore = fileText(domainFile());
    const auto configBefore = controller.getConfigDict();

    for (const auto& c : cases) {
        const auto file = folder / "bad.plist";
        if (!c.text.empty()) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        } else {
            std::string error;
            ASSERT_TRUE(sc::core::writePropertyListFile(file, c.value.get(), error)) << c.name << ": " << error;
        }
        std::string error;
        EXPECT_FALSE(controller.loadConfigFile(file, error)) << c.name;
        // Every reason names the file.
        EXPECT_NE(error.find(file.string()), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // Neither the stored file nor the working state changed.
        EXPECT_EQ(fileText(domainFile()), domainBefore) << c.name;
        EXPECT_TRUE(sc::core::isEqual(controller.getConfigDict().get(), configBefore.get())) << c.name;
        EXPECT_EQ(controller.currentProfile(), 1) << c.name;
        EXPECT_FALSE(controller.areControlsChanged()) << c.name;
    }
    deliver();
    EXPECT_TRUE(heard.empty());

    std::string error;
    // A missing file is refused with a message as well.
    EXPECT_FALSE(controller.loadConfigFile(folder / "missing.plist", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(APrefsControllerTest, AFailedSaveReportsAndLeavesTheOldFile)
{
    controller.initPrefs();
    std::string error;
    // The reason names the missing folder.
    EXPECT_FALSE(controller.saveConfigFile(folder / "no such folder" / "config.plist", error));
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;

    const auto file = folder / "config.plist";
    ASSERT_TRUE(controller.saveConfigFile(file, error)) << error;
    // The folder is made read-only, so saving over the file must fail.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) != 0) { // root writes anyway
        const std::string before = fileText(file);
        controller.setSensitivity(2.0);
        EXPECT_FALSE(controller.saveConfigFile(file, error));
        // The failed save leaves the earlier file as it was.
        EXPECT_EQ(fileText(file), before);
    }
    // Write access is restored so the fixture can remove the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

using APrefsControllerDeathTest = APrefsControllerTest;

TEST_F(APrefsControllerDeathTest, RecordsAskedForBeforeALoadStopTheProgram)
{
    // The threadsafe style runs each death statement in a freshly started copy of the test program
    // instead of a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Before initPrefs there are no records, so asking for one stops the program with the
    // controller's assertion.
    EXPECT_DEATH((void)controller.button1Mapping(), "APrefsController.cpp:[0-9]+: failed assertion `fMappings != NULL'");
    EXPECT_DEATH((void)controller.currentMapping(), "failed assertion `fCurrMapping != NULL'");
}

} // namespace
