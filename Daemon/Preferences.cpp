/*
 * Reads, repairs and writes the profile preferences in the shared domain for the session's user on
 * any host, and pushes a profile into the driver and the HID system. CopyDomain and
 * CopyDomainValue synchronize before they read, and every writer synchronizes after it writes, so
 * values the configurator stores meanwhile are seen. The profile in effect is the one a rule
 * holds, else the stored ProfileNumber. GetProfile writes the defaults into an empty domain and
 * repairs unusable entries before any number is used. SendPrefsToDriver converts real values to
 * 16.16 fixed point, updates the cached sensitivities and flags, and may exchange the first two
 * button mappings for handedness.
 */
#include "Preferences.h"

#include "Application.h"
#include "ApplicationProfiles.h"
#include "ButtonMappingsCheck.h"
#include "common/DefaultPreferences.h"
#include "common/HidUtils.h"
#include "common/MappingData.h"
#include "common/PrintMessages.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/user/IOHIDLib.h"
#include "platform/prefs/NotificationCenterCF.h"
#include "platform/prefs/PreferenceFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using sc::core::make;
using sc::core::Ref;

namespace {

// Profiles 1 to 5 can be selected. The array holds kProfileCount + 1 entries, with index 0 holding
// the defaults, so RepairProfiles checks indices 0 to 5.
constexpr int kProfileCount = 5;
// GetDpi reports this resolution when the active profile cannot be read or has no numeric
// Resolution.
constexpr int kDefaultResolution = 2;

// System mouse acceleration for each of the ten steps.
constexpr std::array<double, 10> kAccelerations{0.0, 0.125, 0.3125, 0.5, 0.6875, 0.875, 1.0, 1.5, 2.0, 3.0};

Ref<OSString> string(const char* text) { return make<OSString>(text); }

CFStringRef domain()
{
    // The string is created once and detached, so it is never released and the returned reference
    // stays valid for the life of the process.
    static const auto* name = string(kPrefsDomain).detach();
    return name;
}

CFStringRef user()
{
    // Without a session user name, the preferences are those of the process's own user.
    CFStringRef name = Application::GetApp()->UserName();
    return name ? name : kCFPreferencesCurrentUser;
}

// A value of the wrong type counts as missing.
const OSNumber* number(const OSDictionary& dictionary, const char* key) { return dictionary.getAs<OSNumber>(key); }

// 16.16 fixed point through single precision, truncated toward zero. Values beyond the 32-bit
// range (only a damaged preference holds them) saturate instead of overflowing.
SInt32 fixedFromDouble(double value)
{
    // The conversion goes through float, so it keeps about 24 bits of precision. For example, 1.5
    // becomes 98304, and -0.3 becomes -19660.8, which truncates to -19660.
    const float product = static_cast<float>(value) * 65536.0f;
    if (std::isnan(product)) return 0;
    // 2147483648.0f is exactly 2^31, the first value above the SInt32 maximum; casting it or
    // anything larger would be undefined.
    if (product >= 2147483648.0f) return std::numeric_limits<SInt32>::max();
    if (product <= -2147483648.0f) return std::numeric_limits<SInt32>::min();
    return static_cast<SInt32>(product);
}

// The acceleration step of a MasterAccel value; values off the table take its nearest end.
std::size_t accelerationIndex(double masterAccel)
{
    // Maps MasterAccel 0 to 5 onto steps 0 to 9. For example, 2.5 gives 4.5, truncated to step 4
    // (0.6875), and 5 or more gives step 9 (3.0). NaN and values at or below 0 both fail the
    // `index > 0.0` test and give step 0.
    const double index = (9.0 * masterAccel) / 5.0;
    if (!(index > 0.0)) return 0;
    return static_cast<std::size_t>(std::min(index, static_cast<double>(kAccelerations.size() - 1)));
}

double defaultAcceleration()
{
    // Stays 1.0 when the HID system service is absent or cannot be opened.
    double acceleration = 1.0;
    const io_service_t hidSystem = Application::GetApp()->HidSystem();
    io_connect_t connection = 0;
    // Each call opens its own parameter connection and closes it before returning.
    if (hidSystem && IOServiceOpen(hidSystem, mach_task_self(), kIOHIDParamConnectType, &connection) == KERN_SUCCESS) {
        double current = 0.0;
        // A connection that cannot tell keeps the neutral value.
        if (IOHIDGetAccelerationWithKey(connection, string(kIOHIDMouseAccelerationType).get(), &current) ==
            KERN_SUCCESS) {
            acceleration = current;
        }
        IOServiceClose(connection);
    }
    return acceleration;
}

} // namespace

Ref<OSDictionary> Preferences::CopyDomain()
{
    // Synchronizing first makes keys the configurator wrote visible. A null key list copies every
    // key, and the copy is adopted because the caller owns a Copy result.
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
    return Ref<OSDictionary>::adopt(
        const_cast<OSDictionary*>(CFPreferencesCopyMultiple(nullptr, domain(), user(), kCFPreferencesAnyHost)));
}

Ref<OSDictionary> Preferences::InitPrefs()
{
    // The default domain carries the HID system's current mouse acceleration.
    auto top = makeDefaultDomain(defaultAcceleration());
    CFPreferencesSetMultiple(top.get(), nullptr, domain(), user(), kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
    // Kept so that InitPrefsIfUntouched can tell a domain still holding exactly these defaults
    // from one the user has changed.
    fWrittenDefaults = top;
    return top;
}

bool Preferences::InitPrefsIfUntouched()
{
    auto all = CopyDomain();
    // Before this object's first InitPrefs, fWrittenDefaults is null, so only an unreadable domain
    // or one without both profile keys counts as untouched.
    const bool untouched = !all || (!all->contains("ProfileNumber") && !all->contains("ProfileArray")) ||
                           (fWrittenDefaults &&
                            sc::core::isEqual(all->get("ProfileNumber"), fWrittenDefaults->get("ProfileNumber")) &&
                            sc::core::isEqual(all->get("ProfileArray"), fWrittenDefaults->get("ProfileArray")));
    if (untouched) InitPrefs();
    return untouched;
}

bool Preferences::HasPrefs()
{
    auto all = CopyDomain();
    // Any key counts, including the agent's own bookkeeping such as the active rule.
    return all && all->count() > 0;
}

int Preferences::GetProfile()
{
    auto all = CopyDomain();
    // A new domain, or one holding only the agent's own bookkeeping: the defaults.
    if (!all || (!all->contains("ProfileNumber") && !all->contains("ProfileArray"))) all = InitPrefs();
    // The repair works on this snapshot: its replacements go into the domain, not into `all`. A
    // stored number of 0 or 7 therefore still comes back here, and GetProfile returns 1 for it.
    const std::int64_t stored = RepairProfiles(*all);
    // Profile 0 holds the defaults and is never selected; a number off the array counts as the
    // first profile, as the configurator reads it.
    return stored >= 1 && stored <= kProfileCount ? static_cast<int>(stored) : 1;
}

// Anything of ProfileNumber and ProfileArray that cannot be used is replaced by its default, in
// the domain too, and said in one line; everything usable stays as it is.
std::int64_t Preferences::RepairProfiles(const OSDictionary& all)
{
    // Collects a message for each key that was replaced, joined into one printed line at the end.
    std::vector<std::string> repairs;
    const OSNumber* stored = number(all, "ProfileNumber");
    // A missing or non-number ProfileNumber is replaced by 1. The write is synchronized further
    // down, together with any array repair.
    if (!stored) {
        CFPreferencesSetValue(string("ProfileNumber").get(), OSNumber::int32(1).get(), domain(), user(),
                              kCFPreferencesAnyHost);
        repairs.emplace_back("ProfileNumber was missing or not a number: profile 1 is current");
    }
    const std::int64_t profileNumber = stored ? stored->int64Value() : 1;

    const auto* profiles = all.getAs<OSArray>("ProfileArray");
    // The repair works on a copy, so the snapshot is left unchanged. A missing array starts empty,
    // and all six default entries are appended.
    auto repaired = profiles ? profiles->copy() : make<OSArray>();
    std::string entries;
    Ref<OSDictionary> defaults;
    // Checks indices 0 to kProfileCount. For example, an array of three dictionaries gets entries
    // 3, 4 and 5 appended, logged as "3, 4, 5", and a non-dictionary at index 1 is replaced in
    // place. Entries past index 5 are left as they are.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(kProfileCount); ++i) {
        if (i < repaired->count() && sc::core::dynamicCast<OSDictionary>(repaired->at(i))) continue;
        // The default profile is built at most once and the same object fills every gap. The HID
        // system is queried for the acceleration only when some entry needs it.
        if (!defaults) defaults = makeDefaultProfile(defaultAcceleration());
        if (i < repaired->count()) {
            repaired->replace(i, defaults);
        } else {
            repaired->append(defaults);
        }
        entries += (entries.empty() ? "" : ", ") + std::to_string(i);
    }
    if (!profiles) {
        repairs.emplace_back("ProfileArray was missing or not an array: the default profiles take its place");
    } else if (!entries.empty()) {
        repairs.emplace_back("profile entries " + entries +
                             " were missing or not dictionaries: the default profile takes their place");
    }
    // The array is written only when an entry was filled. A missing array always fills all six, so
    // it is always written.
    if (!entries.empty()) {
        CFPreferencesSetValue(string("ProfileArray").get(), repaired.get(), domain(), user(), kCFPreferencesAnyHost);
    }
    if (!repairs.empty()) {
        // One synchronize covers both the ProfileNumber and the ProfileArray writes.
        CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
        std::string line = "Swiftcrest: preferences repaired: ";
        for (std::size_t i = 0; i < repairs.size(); ++i) line += (i ? "; " : "") + repairs[i];
        PrintMsg((line + "; the rest is kept").c_str());
    }
    // Returned without a range check; GetProfile maps numbers outside 1 to 5 onto 1.
    return profileNumber;
}

int Preferences::ActiveProfile()
{
    // GetProfile first: it writes the defaults into a new domain.
    const int own = GetProfile();
    // A held profile of 0 means no rule holds one, so the user's own number is returned.
    return fHeldProfile ? fHeldProfile : own;
}

Ref<OSDictionary> Preferences::LoadCurrentProfile()
{
    return LoadProfile(ActiveProfile());
}

Ref<OSDictionary> Preferences::LoadProfile(int n)
{
    // Reads straight from the domain without a synchronize of its own; callers that go through
    // ActiveProfile have just synchronized in CopyDomain.
    auto value = Ref<OSObject>::adopt(const_cast<OSObject*>(
        CFPreferencesCopyValue(string("ProfileArray").get(), domain(), user(), kCFPreferencesAnyHost)));
    auto* profiles = sc::core::dynamicCast<OSArray>(value.get());
    if (!profiles) return nullptr;
    // Null when the entry is not a dictionary. The entry is retained because it is only borrowed
    // from the array.
    return Ref<OSDictionary>::retain(sc::core::dynamicCast<OSDictionary>(profiles->at(static_cast<std::size_t>(n))));
}

void Preferences::SaveCurrentProfile(const OSDictionary& profile)
{
    // A change made while a rule holds a profile (a resolution step, a sensitivity) is that
    // profile's.
    SaveProfile(ActiveProfile(), profile);
}

void Preferences::SaveProfile(int n, const OSDictionary& profile)
{
    const auto key = string("ProfileArray");
    auto value = Ref<OSObject>::adopt(
        const_cast<OSObject*>(CFPreferencesCopyValue(key.get(), domain(), user(), kCFPreferencesAnyHost)));
    auto* stored = sc::core::dynamicCast<OSArray>(value.get());
    // An unreadable array or an index past its end leaves the domain unchanged, silently.
    if (!stored || static_cast<std::size_t>(n) >= stored->count()) return;
    // The replacement goes into a copy, which is then written back whole as the new ProfileArray.
    auto profiles = stored->copy();
    profiles->replace(static_cast<std::size_t>(n), Ref<OSDictionary>::retain(const_cast<OSDictionary*>(&profile)));
    CFPreferencesSetValue(key.get(), profiles.get(), domain(), user(), kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
}

void Preferences::SetProfile(int profile)
{
    // The number is stored as given; GetProfile reads it back and maps an unusable one onto
    // profile 1.
    CFPreferencesSetValue(string("ProfileNumber").get(), OSNumber::int32(profile).get(), domain(), user(),
                          kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
    // Clearing the hold first means the notification below carries no Application, and later
    // ActiveProfile calls return the user's own number.
    SetHold(0, {});
    // The number read back: one that selects no profile is pushed as the profile it stands for.
    const int current = GetProfile();
    SendPrefsToDriver(LoadProfile(current).get(), current);
    // The notification carries the number as passed in, not the one read back. For example,
    // SetProfile(9) pushes profile 1 but announces 9.
    PostProfileChangeNotification(profile);
}

void Preferences::PushActiveProfile()
{
    // The same profile number is used for both the push and the notification, so a held profile is
    // announced along with its holder.
    const int active = ActiveProfile();
    SendPrefsToDriver(LoadProfile(active).get(), active);
    PostProfileChangeNotification(active);
}

void Preferences::HoldProfile(int profile, const std::string& application)
{
    // Profile 0 clears the holder's name, so releasing a hold announces no application.
    fHeldProfile = profile;
    fHeldBy = profile ? application : std::string();
    PushActiveProfile();
    // After the push: the mouse does not wait for the file.
    StoreHold();
}

void Preferences::SetHold(int profile, const std::string& application)
{
    // An unchanged hold returns early, sparing a domain write and a synchronize.
    if (profile == fHeldProfile && application == fHeldBy) return;
    fHeldProfile = profile;
    fHeldBy = profile ? application : std::string();
    StoreHold();
}

void Preferences::StoreHold()
{
    // For the command line's status: which application holds which profile, while one does.
    Ref<OSDictionary> rule;
    if (fHeldProfile) {
        rule = make<OSDictionary>();
        rule->set("Application", string(fHeldBy.c_str()));
        rule->set("Profile", OSNumber::int32(fHeldProfile));
    }
    // A null rule removes kActiveRuleKey from the domain.
    StoreDomainValue(kActiveRuleKey, rule.get());
}

Ref<OSObject> Preferences::CopyDomainValue(const char* key)
{
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
    return Ref<OSObject>::adopt(
        const_cast<OSObject*>(CFPreferencesCopyValue(string(key).get(), domain(), user(), kCFPreferencesAnyHost)));
}

void Preferences::StoreDomainValue(const char* key, const OSObject* value)
{
    CFPreferencesSetValue(string(key).get(), value, domain(), user(), kCFPreferencesAnyHost);
    CFPreferencesSynchronize(domain(), user(), kCFPreferencesAnyHost);
}

int Preferences::GetDpi()
{
    auto profile = LoadCurrentProfile();
    const OSNumber* resolution = profile ? number(*profile, "Resolution") : nullptr;
    return resolution ? resolution->int32Value() : kDefaultResolution;
}

Ref<OSDictionary> Preferences::CopyProfileForChange(int n)
{
    auto profile = LoadProfile(n);
    return profile ? profile->copy() : nullptr;
}

void Preferences::SetDpi(int resolution)
{
    const int current = ActiveProfile();
    auto profile = CopyProfileForChange(current);
    if (!profile) return;
    profile->set("Resolution", OSNumber::int32(resolution));
    SaveProfile(current, *profile);
    SendPrefsToDriver(profile.get(), current);
    PostDpiChangeNotification(resolution);
}

double Preferences::SetSensitivity(double value, SensType which)
{
    // NaN becomes 10; other values are clamped, so 12 becomes 10 and 0.5 becomes 1. The stored
    // value is cached only; nothing is pushed or saved here.
    const double stored = std::isnan(value) ? 10.0 : std::clamp(value, 1.0, 10.0);
    fSens[which] = stored;
    std::printf("%s:%d SetSensitivity: fSens[%d] = %f\n", "Preferences", 148, static_cast<int>(which), stored);
    std::fflush(stdout);
    return stored;
}

void Preferences::SaveSensToPrefs()
{
    const int current = ActiveProfile();
    auto profile = CopyProfileForChange(current);
    if (!profile) return;
    // Saves the cached values, which were last set by SetSensitivity or taken from a pushed
    // profile.
    profile->set("Sensitivity", OSNumber::float64(fSens[kSensCommon]));
    profile->set("MasterSensitivityX", OSNumber::float64(fSens[kSensX]));
    profile->set("MasterSensitivityY", OSNumber::float64(fSens[kSensY]));
    SaveProfile(current, *profile);
}

void Preferences::PostNotification(const char* object, const OSDictionary& userInfo)
{
    // Posted on the distributed center with immediate delivery. The object string names the kind
    // of change, and userInfo carries its values.
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), string(kNotificationName).get(),
                                         string(object).get(), &userInfo, true);
}

void Preferences::PostOtfsNotification()
{
    auto userInfo = make<OSDictionary>();
    // Carries only the values in use: the two axis values when master sensitivity is on, else the
    // common one.
    if (fMasterSensOn) {
        userInfo->set("MasterSensitivityX", OSNumber::float64(fSens[kSensX]));
        userInfo->set("MasterSensitivityY", OSNumber::float64(fSens[kSensY]));
    } else {
        userInfo->set("Sensitivity", OSNumber::float64(fSens[kSensCommon]));
    }
    PostNotification("OtfsChange", *userInfo);
}

void Preferences::PostDpiChangeNotification(int resolution)
{
    auto userInfo = make<OSDictionary>();
    userInfo->set("Resolution", OSNumber::int32(resolution));
    PostNotification("DpiChange", *userInfo);
}

void Preferences::PostProfileChangeNotification(int profile)
{
    auto userInfo = make<OSDictionary>();
    userInfo->set("ProfileNumber", OSNumber::int32(profile));
    // The application is added only when the announced profile is the held one.
    if (fHeldProfile == profile && !fHeldBy.empty()) userInfo->set("Application", string(fHeldBy.c_str()));
    PostNotification("ProfileChange", *userInfo);
}

void Preferences::SetFirmwareVersion(UInt16 version)
{
    // The app-value calls store for the current user on any host, not under the session user that
    // the profile keys use.
    CFPreferencesSetAppValue(string("FirmwareVersion").get(), OSNumber::int16(version).get(), domain());
    CFPreferencesAppSynchronize(domain());
}

void Preferences::MakePrefsActive(const char* domainName)
{
    const auto key = string("PrefIsActive");
    // For our own domain the 1 would be replaced by the 0 at once: store only what remains, so
    // a push does not wait for a write of a value nobody reads.
    if (std::string_view(domainName) != kPrefsDomain) {
        const auto name = string(domainName);
        CFPreferencesSetAppValue(key.get(), OSNumber::int16(1).get(), name.get());
        CFPreferencesAppSynchronize(name.get());
    }
    // Every call leaves PrefIsActive at 0 in the agent's own domain; any other domain named is
    // given 1 first.
    CFPreferencesSetAppValue(key.get(), OSNumber::int16(0).get(), domain());
    CFPreferencesAppSynchronize(domain());
}

void Preferences::ReadPrefs()
{
    // Reads the active profile and pushes it only when it loads; a missing profile pushes nothing.
    MakePrefsActive(kPrefsDomain);
    const int current = ActiveProfile();
    if (auto profile = LoadProfile(current)) SendPrefsToDriver(profile.get(), current);
}

void Preferences::SendPrefsToDriver(const OSDictionary* profile)
{
    // Returns quietly when there is no profile or no driver service.
    if (!profile || !Application::GetApp()->Swiftcrest()) return;
    // The configurator posts its working profile with that profile's number; a profile without
    // the number of one is taken to be the current one.
    const OSNumber* own = number(*profile, "ProfileNumber");
    // For example, ProfileNumber 3 is pushed as profile 3, while 0, 6 or a missing number is
    // pushed as ActiveProfile().
    const std::int64_t n = own ? own->int64Value() : 0;
    SendPrefsToDriver(profile, n >= 1 && n <= kProfileCount ? static_cast<int>(n) : ActiveProfile());
}

// ---- The push into the driver and the HID system ----

namespace {

// Adds the 16.16 form of a real profile value; returns the value, or NaN when the key is missing.
double addFixed(OSDictionary& out, const OSDictionary& profile, const char* key, const char* outKey = nullptr)
{
    const OSNumber* value = number(profile, key);
    if (!value) return std::numeric_limits<double>::quiet_NaN();
    // The fixed-point value and the returned double come from the same number. `outKey` lets the
    // driver's key differ from the profile's key.
    out.set(outKey ? outKey : key, OSNumber::int32(fixedFromDouble(value->doubleValue())));
    return value->doubleValue();
}

// Adds an integer profile value unchanged; returns it, or null when the key is missing.
const OSNumber* addNumber(OSDictionary& out, const OSDictionary& profile, const char* key)
{
    const OSNumber* value = number(profile, key);
    // The profile's own number object is retained and shared with the output dictionary.
    if (value) out.set(key, Ref<OSNumber>::retain(const_cast<OSNumber*>(value)));
    return value;
}

int firstByte(const OSObject* entry)
{
    auto* data = sc::core::dynamicCast<OSData>(entry);
    // Returns -1 for a non-data entry or empty data, which matches no mapping type.
    return data && data->size() > 0 ? data->bytes()[0] : -1;
}

void setOnDriver(io_service_t driver, const OSDictionary& properties)
{
    // A failure is only reported through PrintIOErrMsg; nothing is retried.
    PrintIOErrMsg(IORegistryEntrySetCFProperties(driver, &properties), "Error setting Swiftcrest property.");
}

} // namespace

void Preferences::SendPrefsToDriver(const OSDictionary* profile, int profileNumber)
{
    const Application* app = Application::GetApp();
    io_connect_t connection = 0;
    // The HID parameter connection is used only for the acceleration, yet without it nothing is
    // pushed at all.
    const bool connected = app->HidSystem() && IOServiceOpen(app->HidSystem(), mach_task_self(),
                                                             kIOHIDParamConnectType, &connection) == KERN_SUCCESS;
    // If any of the three is missing, the method ends without a push, closing the connection if it
    // was opened.
    if (!profile || !app->Swiftcrest() || !connected) {
        if (connected) IOServiceClose(connection);
        return;
    }

    auto out = make<OSDictionary>();
    // The cached values follow only the keys that are present; a missing key leaves the last
    // cached value in place.
    if (double v = addFixed(*out, *profile, "Sensitivity"); !std::isnan(v)) fSens[kSensCommon] = v;
    if (double v = addFixed(*out, *profile, "MasterSensitivityX"); !std::isnan(v)) fSens[kSensX] = v;
    if (double v = addFixed(*out, *profile, "MasterSensitivityY"); !std::isnan(v)) fSens[kSensY] = v;
    if (auto* on = addNumber(*out, *profile, "MasterSensitivityOn")) fMasterSensOn = on->int64Value() != 0;
    // The system gets the acceleration table's step, and the driver gets the raw value in 16.16
    // under the HID key. For example, MasterAccel 1.0 gives 9/5 = 1.8, truncated to step 1, so the
    // system gets 0.125 and the driver 65536.
    if (const OSNumber* accel = number(*profile, "MasterAccel")) {
        IOHIDSetAccelerationWithKey(connection, string(kIOHIDMouseAccelerationType).get(),
                                    kAccelerations[accelerationIndex(accel->doubleValue())]);
        addFixed(*out, *profile, "MasterAccel", "HIDPointerAcceleration");
    }
    addNumber(*out, *profile, "MasterAccelOn");
    if (auto* otfs = addNumber(*out, *profile, "Otfs")) fOtfsOn = otfs->int64Value() != 0;
    // OtfsOnScreen counts as on only at exactly 1, while Otfs counts as on for any nonzero value.
    if (auto* onScreen = addNumber(*out, *profile, "OtfsOnScreen")) fOtfsOnScreen = onScreen->int64Value() == 1;
    addFixed(*out, *profile, "ScrollWheelSpeed");
    for (const char* key : {"Resolution", "PollingRate", "GlowLogoOn", "ScrollLightOn"}) addNumber(*out, *profile, key);
    // The number of the profile pushed, whatever the dictionary carries: the mouse shows it.
    out->set("ProfileNumber", OSNumber::int32(profileNumber));
    std::string mappingsFault;
    auto* mappings = profile->getAs<OSArray>("ButtonMappings");
    // Returns null, with the reason in mappingsFault, when the mappings are not taken given the
    // last pushed ones.
    auto taken = mappings ? MappingsAfterPush(fButtonMappings.get(), *mappings, mappingsFault) : nullptr;
    if (mappings && !taken) {
        // The driver would refuse them and keep what it has: so does the agent.
        std::fprintf(stderr, "Profile %d: ButtonMappings not taken, %s; the mouse keeps its assignments.\n",
                     profileNumber, mappingsFault.c_str());
        std::fflush(stderr);
    } else if (mappings) {
        fButtonMappings = taken;
        // A list of zero or one entry goes through unchanged, and the primary-button setting is
        // left as it was.
        if (mappings->count() <= 1) {
            out->set("ButtonMappings", Ref<OSArray>::retain(mappings));
        } else {
            long leftHanded = 0;
            // On a V1 device LeftHanded is ignored and counts as 0.
            if (!SwiftcrestIsV1()) {
                if (const OSNumber* left = number(*profile, "LeftHanded")) leftHanded = left->int64Value();
            }
            const int t0 = firstByte(mappings->at(0));
            const int t1 = firstByte(mappings->at(1));
            // Exchanges the first two entries when they are menu then click for a right-handed
            // user, or click then menu for a left-handed one. For example, menu first, click
            // second and LeftHanded 0 exchange them, so the driver gets the click mapping first.
            const bool exchange = (t0 == kMapTypeMenu && t1 == kMapTypeClick && leftHanded == 0) ||
                                  (t0 == kMapTypeClick && t1 == kMapTypeMenu && leftHanded != 0);
            SetIsRightButtonPrimary(exchange);
            if (exchange) {
                auto swapped = mappings->copy();
                swapped->replace(0, Ref<OSObject>::retain(mappings->at(1)));
                swapped->replace(1, Ref<OSObject>::retain(mappings->at(0)));
                out->set("ButtonMappings", swapped);
            } else {
                out->set("ButtonMappings", Ref<OSArray>::retain(mappings));
            }
        }
    }
    // The device version is set on every push, alongside whatever profile keys were present.
    out->set("DeviceVersion", OSNumber::int32(SwiftcrestIsV1() ? 1 : 2));

    setOnDriver(app->Swiftcrest(), *out);
    // The double-click speed is applied after the driver's properties are written, and only when
    // the profile holds a number for it.
    if (const OSNumber* step = number(*profile, "DblClickSpeed")) SetDblClickSpeed(step->doubleValue());
    // Closed only after the acceleration call above has used it.
    IOServiceClose(connection);
}

void Preferences::SendSensToDriver()
{
    const io_service_t driver = Application::GetApp()->Swiftcrest();
    if (!driver) return;
    auto out = make<OSDictionary>();
    // Sends the cached values in 16.16 form without reading or writing the domain and without
    // touching the HID acceleration.
    out->set("Sensitivity", OSNumber::int32(fixedFromDouble(fSens[kSensCommon])));
    out->set("MasterSensitivityX", OSNumber::int32(fixedFromDouble(fSens[kSensX])));
    out->set("MasterSensitivityY", OSNumber::int32(fixedFromDouble(fSens[kSensY])));
    setOnDriver(driver, *out);
}
