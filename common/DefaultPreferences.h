#pragma once

#include "platform/core/Values.h"

#include <array>

// What a new user gets, for the agent and the configurator alike: the profile the agent writes
// into a new preference domain, and the keys every stored profile holds, with their types and
// the values that are valid for them. Built from the one table below, so that the window shows
// and stores exactly what the agent would have written.

enum class ProfileValueKind { Integer, Real, Mappings };

struct ProfileKey {
    const char* key;
    ProfileValueKind kind;
    double defaultValue; // unused for the mappings
    double minimum;
    double maximum;
};

// In the order the agent writes them. MasterAccel's default is the HID system's acceleration at
// the time the defaults are made (the value here stands for it when nothing can be read).
inline constexpr std::array<ProfileKey, 15> kProfileKeys = {{
    {"Sensitivity", ProfileValueKind::Real, 10.0, 1.0, 10.0},
    {"MasterSensitivityX", ProfileValueKind::Real, 10.0, 1.0, 10.0},
    {"MasterSensitivityY", ProfileValueKind::Real, 10.0, 1.0, 10.0},
    {"MasterSensitivityOn", ProfileValueKind::Integer, 0, 0, 1},
    {"MasterAccel", ProfileValueKind::Real, 1.0, 0.0, 5.5},
    {"MasterAccelOn", ProfileValueKind::Integer, 0, 0, 1},
    {"Otfs", ProfileValueKind::Integer, 1, 0, 1},
    {"OtfsOnScreen", ProfileValueKind::Integer, 1, 0, 1},
    {"ScrollWheelSpeed", ProfileValueKind::Real, 10.0, 1.0, 20.0},
    {"DblClickSpeed", ProfileValueKind::Real, 6.0, 0.0, 10.0},
    {"Resolution", ProfileValueKind::Integer, 2, 0, 3},
    {"PollingRate", ProfileValueKind::Integer, 1, 0, 2},
    {"GlowLogoOn", ProfileValueKind::Integer, 1, 0, 1},
    {"ScrollLightOn", ProfileValueKind::Integer, 1, 0, 1},
    {"ButtonMappings", ProfileValueKind::Mappings, 0, 0, 0},
}};

inline constexpr int kDefaultProfileNumber = 1;
// Entry 0 holds the defaults profile, entries 1 to 5 the user's profiles.
inline constexpr int kProfileArrayCount = 6;

// The mapping data input 0 to 6 has in the defaults: click, menu, on-the-fly sensitivity, the
// dashboard and show-all-windows commands, scroll up and down.
sc::core::Ref<sc::core::Data> defaultMappingData(int input);
// A new default profile dictionary.
sc::core::Ref<sc::core::Dictionary> makeDefaultProfile(double acceleration);
// The top-level keys of a new domain: ProfileNumber 1 and a ProfileArray holding one default
// profile six times (the same dictionary).
sc::core::Ref<sc::core::Dictionary> makeDefaultDomain(double acceleration);

// True when `value` is a valid value of the key: a number of the kind within the range (an
// integer kind takes whole numbers only), or for the mappings an array of seven non-empty data.
bool isValidProfileValue(const ProfileKey& key, const sc::core::Object* value);
// A new dictionary with every key of `profile` (which may be null) where each key of the table
// holds a valid value stored with its kind's type (32-bit integer, double): a missing or invalid
// one is taken from `defaults`, and so is each invalid item of the mappings. Other keys are kept.
sc::core::Ref<sc::core::Dictionary> completeProfile(const sc::core::Dictionary* profile,
                                                    const sc::core::Dictionary& defaults);
