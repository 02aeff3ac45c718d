#pragma once

// The agent's side of the preference domain shared with the configurator: the defaults, the
// current profile, the agent's notifications, and the push of a profile into the driver and the
// HID system.
#include "common/PreferenceDomain.h"
#include "platform/core/BaseTypes.h"
#include "platform/core/CoreFoundation.h"

#include <cstdint>
#include <string>

// Index into the sensitivities.
enum SensType { kSensCommon = 0, kSensX = 1, kSensY = 2 };

class Preferences {
public:
    Preferences() = default;
    virtual ~Preferences() = default;
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Writes the default top-level keys into the domain and returns them.
    sc::core::Ref<sc::core::Dictionary> InitPrefs();
    // InitPrefs again, but only while the domain holds no profiles or exactly the defaults this
    // object's last InitPrefs wrote: what the user stored meanwhile is never replaced. True when
    // it wrote.
    bool InitPrefsIfUntouched();
    // The domain holds at least one key.
    bool HasPrefs();
    // The user's own profile number, 1 to 5. The defaults are written when the domain has no
    // profiles; a ProfileNumber or profile entries that cannot be used are replaced by their
    // defaults (said in one line), and everything usable is kept.
    int GetProfile();
    // The profile in effect: the one an application's rule holds, else the user's own.
    int ActiveProfile();
    // The active profile, or null when it cannot be read.
    sc::core::Ref<sc::core::Dictionary> LoadCurrentProfile();
    void SaveCurrentProfile(const sc::core::Dictionary& profile);
    // A switch the user makes: their own profile, at once, ending any hold by a rule.
    void SetProfile(int profile);

    // An application's rule holds `profile` (0: none does, the user's own is active), pushed
    // and announced as a switch is; ProfileNumber stays the user's. `application` names the holder.
    void HoldProfile(int profile, const std::string& application);
    // The same without the push (the caller pushes): after a session switch.
    void SetHold(int profile, const std::string& application);
    // A user's switch in the window ("PrefsChange") ends the hold without a push of its own.
    void EndHold() { SetHold(0, {}); }
    int HeldProfile() const { return fHeldProfile; }
    const std::string& HeldBy() const { return fHeldBy; }
    // One top-level value of the domain, synchronized first; null when absent.
    sc::core::Ref<sc::core::Object> CopyDomainValue(const char* key);
    // Stores one top-level value (null removes it) and synchronizes.
    void StoreDomainValue(const char* key, const sc::core::Object* value);
    int GetDpi();
    void SetDpi(int resolution);
    double SetSensitivity(double value, SensType which);
    void SaveSensToPrefs();
    void PostOtfsNotification();
    void PostDpiChangeNotification(int resolution);
    // ProfileNumber is the active profile; Application the application holding it, if one does.
    void PostProfileChangeNotification(int profile);
    void SetFirmwareVersion(UInt16 version);
    void MakePrefsActive(const char* domain);
    void ReadPrefs();
    static const char* BundleId() { return kPrefsDomain; }

    // Full push of a profile into the driver and the HID system; `profileNumber` is the number of
    // the profile pushed, which the mouse shows.
    void SendPrefsToDriver(const sc::core::Dictionary* profile, int profileNumber);
    // The same for a profile that carries its number (as the configurator posts it); one without
    // the number of a profile is pushed as the current one.
    void SendPrefsToDriver(const sc::core::Dictionary* profile);
    // Only the three sensitivities.
    void SendSensToDriver();

    // What the last push carried; the driver-message dispatcher reads them.
    const sc::core::Array* ButtonMappings() const { return fButtonMappings.get(); }
    // Another driver instance (or none) takes over: it holds no mappings until the next push.
    void ForgetButtonMappings() { fButtonMappings = nullptr; }
    double Sensitivity(SensType which) const { return fSens[which]; }
    bool MasterSensOn() const { return fMasterSensOn; }
    bool OtfsOn() const { return fOtfsOn; }
    bool OtfsOnScreen() const { return fOtfsOnScreen; }

private:
    sc::core::Ref<sc::core::Dictionary> CopyDomain();
    // Returns the stored ProfileNumber after the repair (1 when there was none).
    std::int64_t RepairProfiles(const sc::core::Dictionary& all);
    sc::core::Ref<sc::core::Dictionary> LoadProfile(int n);
    void SaveProfile(int n, const sc::core::Dictionary& profile);
    sc::core::Ref<sc::core::Dictionary> CopyProfileForChange(int n);
    // Pushes the active profile and posts "ProfileChange".
    void PushActiveProfile();
    void StoreHold();
    void PostNotification(const char* object, const sc::core::Dictionary& userInfo);

    // What the last InitPrefs wrote.
    sc::core::Ref<sc::core::Dictionary> fWrittenDefaults;
    sc::core::Ref<sc::core::Array> fButtonMappings;
    double fSens[3] = {0.0, 0.0, 0.0};
    bool fMasterSensOn = false;
    bool fOtfsOn = true;
    bool fOtfsOnScreen = true;
    int fHeldProfile = 0;
    std::string fHeldBy;
};
