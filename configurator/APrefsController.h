#pragma once

#include "ButtonMapping.h"
#include "MappingPrefsController.h"
#include "common/DefaultPreferences.h"
#include "platform/core/BaseTypes.h"
#include "platform/core/Values.h"
#include "platform/prefs/Notification.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The configurator's model of the shared preference domain: a snapshot of the whole domain, the
// stored profiles, a working copy of the profile being edited and its seven mapping records.
// Edits change the working copy only; performPrefsChange stores the domain and then tells the
// agent. Everything runs on the main thread.
class APrefsController final : public MappingPrefsController {
public:
    // Told the key of every setting that a setter changed, so bound controls can refresh.
    using ChangeObserver = std::function<void(std::string_view key)>;
    // The display text of a localized string key.
    using Localizer = std::function<std::string(std::string_view key)>;

    static constexpr int kInputCount = 7;

    APrefsController() = default;
    ~APrefsController();
    APrefsController(const APrefsController&) = delete;
    APrefsController& operator=(const APrefsController&) = delete;

    // Several windows follow the settings (sliders, menus, the main window): each observer is
    // told every change until removed by the number addChangeObserver gave.
    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int id);
    void setLocalizer(Localizer localizer) { fLocalizer = std::move(localizer); }

    // The snapshot of the stored domain, taken on first use and kept.
    sc::core::Dictionary& defaultsDictionary();
    // Takes the snapshot afresh; true when the agent has created the domain.
    bool prefsExist();
    // Loads the current profile; once at launch. Without a stored domain the profiles are a new
    // user's defaults, shown at once and stored whole by the first store.
    void initPrefs();
    // Reads the stored domain without touching the snapshot: true when it has a profile number.
    bool storedDomainExists() const;
    // The working copy differs from the profile it was loaded from.
    bool hasEdits() const;
    // Drops what is loaded and loads the stored domain afresh (the agent created it meanwhile).
    void reloadStored();
    // Writes every key of the snapshot into the domain; false when the write failed.
    bool synchronizeDefaults();
    // Makes profile n (0 to 5) the current one; stores nothing.
    void setupProfile(int n);
    int currentProfile() const noexcept { return fCurrentProfileNumber; }
    bool areControlsChanged() const noexcept { return fAreControlsChanged; }

    void notifyPrefsChange() noexcept { fAreControlsChanged = true; }
    void notifyMappingPrefsChange() override;
    // Stores the working copy and tells the agent, when it holds unstored changes. False when the
    // domain could not be written (the flag is cleared and the agent told all the same).
    bool performPrefsChange();
    // The last store that wrote (performPrefsChange, a loaded configuration, a reset) failed.
    bool storeFailed() const noexcept { return fStoreFailed; }
    // The agent changed a sensitivity on the fly.
    void otfsChanged(const sc::prefs::Notification& notification);

    void setCurrentMapping(int input);
    ButtonMapping& currentMapping() const;
    ButtonMapping& button1Mapping() const { return mappingForButton(0); }
    ButtonMapping& button2Mapping() const { return mappingForButton(1); }
    ButtonMapping& button3Mapping() const { return mappingForButton(2); }
    ButtonMapping& button4Mapping() const { return mappingForButton(3); }
    ButtonMapping& button5Mapping() const { return mappingForButton(4); }
    ButtonMapping& wheel1Mapping() const { return mappingForButton(5); }
    ButtonMapping& wheel2Mapping() const { return mappingForButton(6); }
    ButtonMapping& mappingForButton(int input) const;
    // A menu chose `mapType` for input `input`: applied when the click rule allows it.
    bool doCurrentMappingChanged(int input, int mapType);
    // True only when, with `mapping` of type `mapType`, at least one input keeps the click.
    bool isValidMapType(int mapType, ButtonMapping* mapping) override;

    double sensitivity() const { return doubleValue("Sensitivity"); }
    void setSensitivity(double value) { setDouble("Sensitivity", value); }
    int otfs() const { return integerValue("Otfs", 1); }
    void setOtfs(int value) { setInteger("Otfs", value); }
    int otfsOnScreen() const { return integerValue("OtfsOnScreen", 1); }
    void setOtfsOnScreen(int value) { setInteger("OtfsOnScreen", value); }
    double scrollWheelSpeed() const { return doubleValue("ScrollWheelSpeed"); }
    void setScrollWheelSpeed(double value) { setDouble("ScrollWheelSpeed", value); }
    // Shown as 10 minus the stored value; a change reaches the system's double-click time at once.
    double dblClickSpeed() const;
    void setDblClickSpeed(double value);
    int universalScroll() const { return integerValue("UniversalScroll", 1); }
    void setUniversalScroll(int value) { setInteger("UniversalScroll", value); }
    int masterSensitivityOn() const { return integerValue("MasterSensitivityOn", 0); }
    void setMasterSensitivityOn(int value) { setInteger("MasterSensitivityOn", value); }
    double masterSensitivityX() const { return doubleValue("MasterSensitivityX"); }
    void setMasterSensitivityX(double value) { setDouble("MasterSensitivityX", value); }
    double masterSensitivityY() const { return doubleValue("MasterSensitivityY"); }
    void setMasterSensitivityY(double value) { setDouble("MasterSensitivityY", value); }
    int masterAccelOn() const { return integerValue("MasterAccelOn", 0); }
    void setMasterAccelOn(int value) { setInteger("MasterAccelOn", value); }
    double masterAccel() const { return doubleValue("MasterAccel"); }
    void setMasterAccel(double value) { setDouble("MasterAccel", value); }
    int resolution() const { return integerValue("Resolution", 0); }
    void setResolution(int value) { setInteger("Resolution", value); }
    int pollingRate() const { return integerValue("PollingRate", 0); }
    void setPollingRate(int value) { setInteger("PollingRate", value); }
    int scrollButton() const { return integerValue("ScrollLightOn", 0); }
    void setScrollButton(int value) { setInteger("ScrollLightOn", value); }
    int glowLogo() const { return integerValue("GlowLogoOn", 0); }
    void setGlowLogo(int value) { setInteger("GlowLogoOn", value); }
    // 0 for a first-version mouse; without a stored value, the system's button mode.
    int leftHanded();
    void setLeftHanded(int value) { setInteger("LeftHanded", value); }

    // The configuration file's root: "ProfileNumber" and profiles "1" to "5".
    sc::core::Ref<sc::core::Dictionary> getConfigDict() const;
    // Replaces profiles 1 to 5, stores and shows the file's current profile. A configuration
    // that is not one (see checkConfigDict) changes nothing: false, and `error` says why.
    bool setConfigDict(const sc::core::Dictionary& config, std::string& error);
    bool saveConfigFile(const std::filesystem::path& path, std::string& error) const;
    bool loadConfigFile(const std::filesystem::path& path, std::string& error);
    // Every profile becomes the defaults profile; then stores and shows profile 1.
    void resetConfig();
    // The current profile becomes the defaults profile; then stores.
    void resetCurrentProfile();

    // "major.minor" of the mouse seen last, or the "MENU_NA" text.
    std::string firmwareVersion();
    void setFirmwareVersion(const std::string&) {}
    bool isV1Device();

    // Restores the stored double-click speed and drops the loaded profile; at quit.
    void destroyPrefs();

    // Read-only views for the windows (and tests).
    const sc::core::Dictionary* workingCopy() const noexcept { return fPrefs.get(); }
    const sc::core::Array* profileArray() const noexcept { return fProfileArray.get(); }

private:
    sc::core::Ref<sc::core::Dictionary> readDomain() const;
    void loadMappings();
    int integerValue(std::string_view key, int fallback) const;
    double doubleValue(std::string_view key) const;
    void setInteger(std::string_view key, int value);
    void setDouble(std::string_view key, double value);
    void changed(std::string_view key);
    void tellObservers(std::string_view key);
    // The working copy becomes a fresh copy of profile entry `entry`, marked changed.
    void takeWorkingCopyOf(int entry);
    // `profile` (when a dictionary) with every key of the profile schema valid, from the defaults.
    sc::core::Ref<sc::core::Dictionary> completed(const sc::core::Object* profile) const;

    sc::core::Ref<sc::core::Array> fProfileArray; // never changed in place: replaced whole
    sc::core::Ref<sc::core::Dictionary> fPrefs;
    std::string fBundleId;
    sc::core::Ref<sc::core::Array> fMappings;
    ButtonMapping* fCurrMapping = nullptr; // an element of fMappings
    SInt32 fCurrentProfileNumber = 0;
    sc::core::Ref<sc::core::Dictionary> fDefaults;
    sc::core::Ref<sc::core::Dictionary> fDefaultProfile; // a new user's profile
    bool fAreControlsChanged = false;
    bool fStoreFailed = false;
    bool fObservingOtfs = false;
    std::vector<std::pair<int, ChangeObserver>> fChangeObservers;
    int fNextObserverId = 1;
    Localizer fLocalizer;
};
