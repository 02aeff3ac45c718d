/*
 * Builds the default profile and domain from the kProfileKeys table and repairs stored profiles
 * against it. Numbers are always written through typedNumber, so each key ends up a 32-bit integer
 * or a double by its kind, whatever type it was read with. Mappings are arrays of kInputCount data
 * items whose first byte is a MapType, optionally followed by text. completeProfile relies on
 * isValidProfileValue for numbers and on isMappingItem for each mapping item.
 */
#include "DefaultPreferences.h"

#include "MappingData.h"

#include <cmath>
#include <string>

using sc::core::Array;
using sc::core::Data;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;

namespace {

// Advanced commands of the default profile's inputs 3 and 4.
constexpr int kDashboardCommand = 0x2E00;
constexpr int kExposeAllWindowsCommand = 0x2B00;

Ref<Data> mappingData(MapType mapType, const std::string& auxText = {})
{
    // Built as text first: GCC 12 at -O3 mistakes appending to a one-byte vector for an overflow.
    const std::string bytes = static_cast<char>(mapType) + auxText;
    // The layout is the map type byte, then the text's characters with no terminator; a key
    // mapping carries its command number as decimal digits.
    return make<Data>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool isMappingItem(const Object* item)
{
    const auto* data = sc::core::dynamicCast<Data>(item);
    return data && data->size() > 0;
}

Ref<Object> typedNumber(const ProfileKey& key, double value)
{
    // Integer kinds truncate toward zero, so 2.9 is stored as 2.
    if (key.kind == ProfileValueKind::Integer) return Number::int32(static_cast<std::int64_t>(value));
    return Number::float64(value);
}

} // namespace

Ref<Data> defaultMappingData(int input)
{
    switch (input) {
    case 0: return mappingData(kMapTypeClick);
    case 1: return mappingData(kMapTypeMenu);
    case 2: return mappingData(kMapTypeOtfs);
    case 3: return mappingData(kMapTypeKey, std::to_string(kDashboardCommand));
    case 4: return mappingData(kMapTypeKey, std::to_string(kExposeAllWindowsCommand));
    case 5: return mappingData(kMapTypeScrollUp);
    // Input 6 and any other number, negative ones included, fall back to scroll down.
    default: return mappingData(kMapTypeScrollDown);
    }
}

Ref<Dictionary> makeDefaultProfile(double acceleration)
{
    auto profile = make<Dictionary>();
    for (const ProfileKey& key : kProfileKeys) {
        if (key.kind == ProfileValueKind::Mappings) {
            auto mappings = make<Array>();
            for (int input = 0; input < kInputCount; ++input) mappings->append(defaultMappingData(input));
            profile->set(key.key, mappings);
        } else {
            // MasterAccel alone takes the caller's value instead of the table default.
            const bool accel = std::string_view(key.key) == "MasterAccel";
            profile->set(key.key, typedNumber(key, accel ? acceleration : key.defaultValue));
        }
    }
    return profile;
}

Ref<Dictionary> makeDefaultDomain(double acceleration)
{
    auto top = make<Dictionary>();
    top->set("ProfileNumber", Number::int32(kDefaultProfileNumber));
    auto profile = makeDefaultProfile(acceleration);
    auto profiles = make<Array>();
    // Each append adds the same dictionary, so the six entries are one object, and a change made
    // through one entry shows in all of them.
    for (int i = 0; i < kProfileArrayCount; ++i) profiles->append(profile);
    top->set("ProfileArray", profiles);
    return top;
}

bool isValidProfileValue(const ProfileKey& key, const Object* value)
{
    if (key.kind == ProfileValueKind::Mappings) {
        const auto* items = sc::core::dynamicCast<Array>(value);
        // Exactly kInputCount items are required; one more or one fewer rejects the whole array.
        if (!items || items->count() != static_cast<std::size_t>(kInputCount)) return false;
        for (const auto& item : items->elements()) {
            if (!isMappingItem(item.get())) return false;
        }
        return true;
    }
    const auto* number = sc::core::dynamicCast<Number>(value);
    if (!number) return false;
    const double v = number->doubleValue();
    if (!std::isfinite(v) || v < key.minimum || v > key.maximum) return false;
    // Bounds are inclusive. An integer kind accepts a whole value even when it is stored as a
    // float, such as 2.0 for Resolution, but refuses 2.5.
    return key.kind == ProfileValueKind::Real || v == std::trunc(v);
}

Ref<Dictionary> completeProfile(const Dictionary* profile, const Dictionary& defaults)
{
    // Starting from a copy keeps keys outside the table and leaves the caller's dictionary
    // untouched.
    auto complete = profile ? profile->copy() : make<Dictionary>();
    for (const ProfileKey& key : kProfileKeys) {
        const Object* stored = complete->get(key.key);
        if (key.kind == ProfileValueKind::Mappings) {
            // Item by item: a mapping the user made survives a neighbour that is damaged.
            const auto* items = sc::core::dynamicCast<Array>(stored);
            const auto* fallback = defaults.getAs<Array>(key.key);
            auto mappings = make<Array>();
            for (int input = 0; input < kInputCount; ++input) {
                const auto at = static_cast<std::size_t>(input);
                if (items && isMappingItem(items->at(at))) mappings->append(Ref<Object>::retain(items->at(at)));
                else if (fallback && isMappingItem(fallback->at(at))) mappings->append(Ref<Object>::retain(fallback->at(at)));
                else mappings->append(defaultMappingData(input));
            }
            complete->set(key.key, mappings);
            continue;
        }
        // The defaults' value is used as given, without validation. If it is not a number either,
        // the table default is used.
        const Object* value = isValidProfileValue(key, stored) ? stored : defaults.get(key.key);
        const auto* number = sc::core::dynamicCast<Number>(value);
        // Re-typing here rewrites a valid value of the other type, such as a float 1.0 for
        // GlowLogoOn, as a 32-bit integer.
        complete->set(key.key, typedNumber(key, number ? number->doubleValue() : key.defaultValue));
    }
    return complete;
}
