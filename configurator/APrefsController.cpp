#include "APrefsController.h"

#include "ConfigFile.h"
#include "common/ApplicationRules.h"
#include "common/DefaultPreferences.h"
#include "common/HidUtils.h"
#include "common/PreferenceDomain.h"
#include "common/MappingData.h"
#include "platform/core/Assert.h"
#include "platform/core/PropertyList.h"
#include "platform/iokit/user/IOHIDLib.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/prefs/UserDefaults.h"

#include <cstdio>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;

namespace {

constexpr double kDblClickSpeedMax = 10.0;
constexpr int kDefaultMacroDelay = 50;

sc::prefs::DistributedNotificationCenter& center() { return sc::prefs::DistributedNotificationCenter::defaultCenter(); }

// A value of the wrong type counts as missing, as the agent reads it.
const Number* number(const Dictionary* dictionary, std::string_view key)
{
    return dictionary ? dictionary->getAs<Number>(key) : nullptr;
}

int integerForKey(const Dictionary* dictionary, std::string_view key)
{
    const Number* value = number(dictionary, key);
    return value ? value->int32Value() : 0;
}

Ref<Dictionary> mutableCopy(const Object* profile)
{
    auto* dictionary = sc::core::dynamicCast<Dictionary>(profile);
    return dictionary ? dictionary->copy() : make<Dictionary>();
}

// The system's pointer acceleration, which a new user's profile starts with as the agent's does;
// the neutral 1.0 while the HID system cannot be asked.
double systemAcceleration()
{
    double acceleration = 1.0;
    const io_service_t hidSystem = FindHidSystem();
    if (!hidSystem) return acceleration;
    io_connect_t connection = 0;
    if (IOServiceOpen(hidSystem, mach_task_self(), kIOHIDParamConnectType, &connection) == KERN_SUCCESS) {
        double current = 0.0;
        const auto key = make<sc::core::String>(kIOHIDMouseAccelerationType);
        if (IOHIDGetAccelerationWithKey(connection, key.get(), &current) == KERN_SUCCESS) acceleration = current;
        IOServiceClose(connection);
    }
    IOObjectRelease(hidSystem);
    return acceleration;
}

} // namespace

APrefsController::~APrefsController()
{
    if (fObservingOtfs) center().removeObserver(this);
    // A record kept by an editor must not call back into a controller that is gone.
    if (fMappings) {
        for (const auto& record : fMappings->elements()) {
            sc::core::dynamicCast<ButtonMapping>(record.get())->setPrefsController(nullptr);
        }
    }
}

Dictionary& APrefsController::defaultsDictionary()
{
    if (!fDefaults) {
        fBundleId = kPrefsDomain;
        auto stored = readDomain();
        fDefaults = stored ? stored->copy() : make<Dictionary>();
    }
    return *fDefaults;
}

Ref<Dictionary> APrefsController::readDomain() const
{
    return sc::prefs::UserDefaults::standardUserDefaults().persistentDomainForName(kPrefsDomain);
}

bool APrefsController::prefsExist()
{
    fDefaults = nullptr;
    return defaultsDictionary().contains("ProfileNumber");
}

void APrefsController::initPrefs()
{
    if (!fObservingOtfs) {
        center().addObserver(this, [this](const sc::prefs::Notification& n) { otfsChanged(n); }, kNotificationName,
                             "OtfsChange");
        fObservingOtfs = true;
    }
    auto registered = make<Dictionary>();
    registered->set("DefaultMacroDelay", Number::int32(kDefaultMacroDelay));
    sc::prefs::UserDefaults::standardUserDefaults().registerDefaults(*registered);
    fAreControlsChanged = false;
    if (fPrefs) return;

    const Dictionary& snapshot = defaultsDictionary();
    const int profileNumber = integerForKey(&snapshot, "ProfileNumber");
    // Every profile whole, as the agent would have written it: what a stored profile lacks (or
    // holds in a form no program can use) comes from a new user's defaults. So a new user sees
    // and stores the defaults at once, and a store never writes a half profile. At least six
    // entries, so that every profile number indexes the array.
    fDefaultProfile = makeDefaultProfile(systemAcceleration());
    auto* stored = snapshot.getAs<Array>("ProfileArray");
    auto profiles = stored ? stored->copy() : make<Array>();
    while (profiles->count() < kProfileArrayCount) profiles->append(make<Dictionary>());
    for (std::size_t n = 0; n < static_cast<std::size_t>(kProfileArrayCount); ++n) profiles->replace(n, completed(profiles->at(n)));
    fProfileArray = profiles;
    // Entry 0 (the defaults) and numbers off the array are never the user's current profile.
    setupProfile(profileNumber >= 1 && profileNumber < kProfileArrayCount ? profileNumber : 1);
}

bool APrefsController::synchronizeDefaults()
{
    // The rules and what the agent keeps beside them change while the window is open (the
    // agent, the Applications dialog, swiftcrestctl): the snapshot's old copies are not written back.
    auto snapshot = defaultsDictionary().copy();
    for (const char* key : {kApplicationProfilesKey, kRecentApplicationsKey, kActiveRuleKey}) snapshot->remove(key);
    const auto domain = make<sc::core::String>(fBundleId);
    CFPreferencesSetMultiple(snapshot.get(), nullptr, domain.get(), kCFPreferencesCurrentUser,
                             kCFPreferencesAnyHost);
    return CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

Ref<Dictionary> APrefsController::completed(const Object* profile) const
{
    SC_ASSERT(fDefaultProfile != nullptr);
    return completeProfile(sc::core::dynamicCast<Dictionary>(profile), *fDefaultProfile);
}

bool APrefsController::storedDomainExists() const
{
    const auto stored = readDomain();
    return stored && stored->contains("ProfileNumber");
}

bool APrefsController::hasEdits() const
{
    if (!fPrefs || !fProfileArray) return false;
    return !sc::core::isEqual(fPrefs.get(), fProfileArray->at(static_cast<std::size_t>(fCurrentProfileNumber)));
}

void APrefsController::reloadStored()
{
    fDefaults = nullptr;
    fPrefs = nullptr;
    initPrefs();
}

void APrefsController::setupProfile(int n)
{
    SC_ASSERT(fProfileArray != nullptr);
    SC_ASSERT(n >= 0 && n < kProfileArrayCount);
    // Edits not stored yet stay with their profile (shown again when it is chosen again) until a
    // store writes them, or the program ends without one.
    if (hasEdits()) {
        auto kept = fProfileArray->copy();
        kept->replace(static_cast<std::size_t>(fCurrentProfileNumber), fPrefs->copy());
        fProfileArray = kept;
    }
    fCurrentProfileNumber = n;
    fPrefs = mutableCopy(fProfileArray->at(static_cast<std::size_t>(n)));
    loadMappings();
}

void APrefsController::loadMappings()
{
    auto records = make<Array>();
    if (auto* stored = fPrefs->getAs<Array>("ButtonMappings")) records = ButtonMappingSupport::mappingArray(*stored);
    // Exactly one record per input whatever the stored array held.
    while (records->count() > kInputCount) records->remove(records->count() - 1);
    while (records->count() < kInputCount) records->append(make<ButtonMapping>());
    fMappings = records;
    for (const auto& record : fMappings->elements()) {
        sc::core::dynamicCast<ButtonMapping>(record.get())->setPrefsController(this);
    }
    fCurrMapping = sc::core::dynamicCast<ButtonMapping>(fMappings->at(0));
}

void APrefsController::notifyMappingPrefsChange()
{
    if (!fPrefs || !fMappings) return;
    fPrefs->set("ButtonMappings", ButtonMappingSupport::mappingDataArray(*fMappings));
    notifyPrefsChange();
    tellObservers("ButtonMappings");
}

bool APrefsController::performPrefsChange()
{
    if (!fPrefs || !fAreControlsChanged) return true;
    Dictionary& snapshot = defaultsDictionary();

    // The agent owns "PrefIsActive": keep its stored value rather than write back an old one.
    auto onDisk = readDomain();
    const int storedActive = integerForKey(onDisk.get(), "PrefIsActive");
    if ((storedActive & 0xFFFF) != (integerForKey(&snapshot, "PrefIsActive") & 0xFFFF)) {
        snapshot.set("PrefIsActive", Number::int32(storedActive & 0xFFFF));
    }

    // The working dictionary itself, not a copy: until the next setupProfile, its edits are part
    // of the profile array, the snapshot and an exported configuration.
    auto profiles = fProfileArray->copy();
    profiles->replace(static_cast<std::size_t>(fCurrentProfileNumber), fPrefs);
    snapshot.set("ProfileNumber", Number::int32(fCurrentProfileNumber));
    snapshot.set("ProfileArray", profiles);
    // A failed write was reported by the store; the agent is told all the same, as it would be
    // after a write that went through, and reads what the domain holds.
    const bool stored = synchronizeDefaults();
    fStoreFailed = !stored;
    fProfileArray = profiles;
    fPrefs->set("ProfileNumber", Number::int32(fCurrentProfileNumber));

    center().postNotification(kNotificationName, "PrefsChange", fPrefs.get(), true);
    fAreControlsChanged = false;
    return stored;
}

void APrefsController::otfsChanged(const sc::prefs::Notification& notification)
{
    const Dictionary* info = notification.userInfo.get();
    if (const Number* value = number(info, "Sensitivity")) setSensitivity(value->doubleValue());
    if (const Number* value = number(info, "MasterSensitivityX")) setMasterSensitivityX(value->doubleValue());
    if (const Number* value = number(info, "MasterSensitivityY")) setMasterSensitivityY(value->doubleValue());
}

void APrefsController::setCurrentMapping(int input) { fCurrMapping = &mappingForButton(input); }

ButtonMapping& APrefsController::currentMapping() const
{
    SC_ASSERT(fCurrMapping != NULL);
    return *fCurrMapping;
}

ButtonMapping& APrefsController::mappingForButton(int input) const
{
    SC_ASSERT(fMappings != NULL);
    SC_ASSERT(input >= 0 && input < kInputCount);
    return *sc::core::dynamicCast<ButtonMapping>(fMappings->at(static_cast<std::size_t>(input)));
}

bool APrefsController::doCurrentMappingChanged(int input, int mapType)
{
    if (!fMappings || input < 0 || input >= kInputCount) return false;
    fCurrMapping = &mappingForButton(input);
    if (!isValidMapType(mapType, fCurrMapping)) return false;
    fCurrMapping->setMapType(mapType);
    return true;
}

bool APrefsController::isValidMapType(int mapType, ButtonMapping* mapping)
{
    if (!fMappings) return false;
    for (const auto& element : fMappings->elements()) {
        auto* record = sc::core::dynamicCast<ButtonMapping>(element.get());
        if ((record == mapping ? mapType : record->mapType()) == kMapTypeClick) return true;
    }
    return false;
}

int APrefsController::integerValue(std::string_view key, int fallback) const
{
    const Number* value = number(fPrefs.get(), key);
    return value ? value->int32Value() : fallback;
}

double APrefsController::doubleValue(std::string_view key) const
{
    const Number* value = number(fPrefs.get(), key);
    return value ? value->doubleValue() : 0.0;
}

void APrefsController::setInteger(std::string_view key, int value)
{
    if (!fPrefs) return;
    fPrefs->set(key, Number::int32(value));
    changed(key);
}

void APrefsController::setDouble(std::string_view key, double value)
{
    if (!fPrefs) return;
    fPrefs->set(key, Number::float64(value));
    changed(key);
}

void APrefsController::changed(std::string_view key)
{
    notifyPrefsChange();
    tellObservers(key);
}

int APrefsController::addChangeObserver(ChangeObserver observer)
{
    const int id = fNextObserverId++;
    fChangeObservers.emplace_back(id, std::move(observer));
    return id;
}

void APrefsController::removeChangeObserver(int id)
{
    std::erase_if(fChangeObservers, [id](const auto& entry) { return entry.first == id; });
}

void APrefsController::tellObservers(std::string_view key)
{
    // A copy: an observer may add or remove observers while it is told.
    const auto observers = fChangeObservers;
    for (const auto& [id, observer] : observers) observer(key);
}

double APrefsController::dblClickSpeed() const
{
    const Number* value = number(fPrefs.get(), "DblClickSpeed");
    return value ? kDblClickSpeedMax - value->doubleValue() : 0.0;
}

void APrefsController::setDblClickSpeed(double value)
{
    const double stored = kDblClickSpeedMax - value;
    // The system first, so that observers told of the change find the new time in place.
    SetDblClickSpeed(stored);
    setDouble("DblClickSpeed", stored);
}

int APrefsController::leftHanded()
{
    if (isV1Device()) return 0;
    if (const Number* value = number(fPrefs.get(), "LeftHanded")) return value->int32Value();
    return IsRightButtonPrimary() ? 1 : 0;
}

Ref<Dictionary> APrefsController::getConfigDict() const
{
    SC_ASSERT(fProfileArray != nullptr);
    auto config = make<Dictionary>();
    config->set("ProfileNumber", Number::int32(fCurrentProfileNumber));
    for (int n = 1; n < kProfileArrayCount; ++n) {
        config->set(std::to_string(n), mutableCopy(fProfileArray->at(static_cast<std::size_t>(n))));
    }
    return config;
}

bool APrefsController::setConfigDict(const Dictionary& config, std::string& error)
{
    if (!fProfileArray) {
        error = "no preferences are loaded";
        return false;
    }
    if (error = ConfigFile::checkConfigDict(config); !error.empty()) return false;
    const int n = integerForKey(&config, "ProfileNumber");
    auto profiles = make<Array>();
    profiles->append(mutableCopy(fProfileArray->at(0)));
    for (int entry = 1; entry < kProfileArrayCount; ++entry) profiles->append(completed(config.get(std::to_string(entry))));
    fProfileArray = profiles;
    fCurrentProfileNumber = n;
    takeWorkingCopyOf(n);
    performPrefsChange();
    setupProfile(n);
    return true;
}

bool APrefsController::saveConfigFile(const std::filesystem::path& path, std::string& error) const
{
    return ConfigFile::write(path, *getConfigDict(), error);
}

bool APrefsController::loadConfigFile(const std::filesystem::path& path, std::string& error)
{
    auto read = sc::core::readPropertyListFileAs<Dictionary>(path);
    auto* config = sc::core::dynamicCast<Dictionary>(read.value.get());
    if (!config) {
        error = path.string() + ": " + read.error;
        return false;
    }
    if (setConfigDict(*config, error)) return true;
    error = path.string() + ": " + error;
    return false;
}

void APrefsController::takeWorkingCopyOf(int entry)
{
    fPrefs = mutableCopy(fProfileArray->at(static_cast<std::size_t>(entry)));
    notifyPrefsChange();
}

void APrefsController::resetConfig()
{
    SC_ASSERT(fProfileArray != nullptr);
    const Ref<Object> defaults = mutableCopy(fProfileArray->at(0));
    fProfileArray = make<Array>(std::vector<Ref<Object>>(kProfileArrayCount, defaults));
    takeWorkingCopyOf(0);
    performPrefsChange();
    setupProfile(1);
}

void APrefsController::resetCurrentProfile()
{
    SC_ASSERT(fProfileArray != nullptr);
    const int current = fCurrentProfileNumber;
    takeWorkingCopyOf(0);
    performPrefsChange();
    setupProfile(current);
}

std::string APrefsController::firmwareVersion()
{
    const int version = integerForKey(&defaultsDictionary(), "FirmwareVersion");
    if ((version & 0xFFFF) == 0) return fLocalizer ? fLocalizer("MENU_NA") : std::string("MENU_NA");
    char text[16];
    std::snprintf(text, sizeof text, "%d.%.2d", (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

bool APrefsController::isV1Device() { return firmwareVersion().starts_with('1'); }

void APrefsController::destroyPrefs()
{
    const Dictionary& snapshot = defaultsDictionary();
    if (auto* profiles = snapshot.getAs<Array>("ProfileArray")) {
        const int n = integerForKey(&snapshot, "ProfileNumber");
        if (n >= 0) {
            auto* profile = sc::core::dynamicCast<Dictionary>(profiles->at(static_cast<std::size_t>(n)));
            if (profile) {
                const Number* stored = profile->getAs<Number>("DblClickSpeed");
                SetDblClickSpeed(stored ? stored->doubleValue() : 0.0);
            }
        }
    }
    fProfileArray = nullptr;
    fPrefs = nullptr;
    fMappings = nullptr;
    fCurrMapping = nullptr;
}
