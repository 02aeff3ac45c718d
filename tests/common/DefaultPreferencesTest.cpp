/*
 * Checks the default preference domain, the validation of single profile values, and the
 * completion of a stored profile against the defaults. makeDefaultDomain and makeDefaultProfile
 * take the MasterAccel value. isValidProfileValue judges a value against one ProfileKey entry, and
 * completeProfile returns a new dictionary, leaving the stored one as it was.
 */
#include "common/DefaultPreferences.h"
#include "common/MappingData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using sc::core::Array;
using sc::core::Data;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;

namespace {

Ref<Data> data(std::initializer_list<std::uint8_t> bytes) { return make<Data>(std::vector<std::uint8_t>(bytes)); }

// Looks a key up in kProfileKeys by name; an unknown name fails the test but returns the first
// key, so the calling loop can go on.
const ProfileKey& keyNamed(std::string_view name)
{
    for (const ProfileKey& key : kProfileKeys) {
        if (name == key.key) return key;
    }
    ADD_FAILURE() << "no key " << name;
    return kProfileKeys[0];
}

} // namespace

// The domain a new user gets: profile 1 current, one default profile shared by all six entries.
TEST(DefaultPreferences, ANewDomainHoldsOneProfileSixTimes)
{
    auto domain = makeDefaultDomain(0.6875);
    ASSERT_EQ(domain->getAs<Number>("ProfileNumber")->int64Value(), 1);
    auto* profiles = domain->getAs<Array>("ProfileArray");
    ASSERT_EQ(profiles->count(), 6u);
    // Compared as pointers: all six entries are the same profile object, not copies.
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(profiles->at(i), profiles->at(0));

    const auto* profile = sc::core::dynamicCast<Dictionary>(profiles->at(0));
    ASSERT_EQ(profile->count(), kProfileKeys.size());
    EXPECT_EQ(profile->getAs<Number>("MasterAccel")->doubleValue(), 0.6875);
    EXPECT_EQ(profile->getAs<Number>("Resolution")->kind(), Number::Kind::SInt32);
    EXPECT_EQ(profile->getAs<Number>("Sensitivity")->kind(), Number::Kind::Float64);
    const std::string dashboard = "\x03" "11776";
    const std::string allWindows = "\x03" "11008";
    // A lone NUL byte needs std::string(1, '\0'), because a string built from the literal would
    // stop at the NUL and be empty.
    const std::vector<std::string> mappings = {std::string(1, '\0'), "\x01", "\x08", dashboard, allWindows, "\x0a", "\x0b"};
    auto* items = profile->getAs<Array>("ButtonMappings");
    ASSERT_EQ(items->count(), mappings.size());
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const auto bytes = sc::core::dynamicCast<Data>(items->at(i))->bytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), mappings[i]) << "input " << i;
    }
}

TEST(DefaultPreferences, ValidValuesAreNumbersOfTheirKindInRange)
{
    struct Case {
        const char* key;
        Ref<Object> value;
        bool valid;
    };
    // A float passes for an integer key only when it is whole, as 2.0 does and 2.5 does not.
    // Out-of-range values, NaN, a string, an empty mapping array and null are all invalid.
    const Case cases[] = {
        {"Resolution", Number::int32(3), true},
        {"Resolution", Number::int32(4), false},
        {"Resolution", Number::float64(2.0), true},
        {"Resolution", Number::float64(2.5), false},
        {"PollingRate", Number::int32(-1), false},
        {"Sensitivity", Number::float64(1.0), true},
        {"Sensitivity", Number::float64(0.5), false},
        {"Sensitivity", Number::float64(std::numeric_limits<double>::quiet_NaN()), false},
        {"Sensitivity", make<sc::core::String>("10"), false},
        {"GlowLogoOn", Number::int32(1), true},
        {"GlowLogoOn", Number::int32(2), false},
        {"ButtonMappings", make<Array>(), false},
        {"ButtonMappings", nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidProfileValue(keyNamed(c.key), c.value.get()), c.valid) << c.key;
}

// A profile the configurator stores is whole: what is missing or invalid comes from the defaults,
// with its kind's type; a user's valid values, mappings and other keys stay.
TEST(DefaultPreferences, CompletingAProfileKeepsWhatIsValid)
{
    auto defaults = makeDefaultProfile(1.0);
    auto stored = make<Dictionary>();
    stored->set("Resolution", Number::int64(1));
    stored->set("PollingRate", Number::int32(7));
    stored->set("Sensitivity", Number::int32(4));
    stored->set("LeftHanded", Number::int32(1));
    auto items = make<Array>();
    items->append(data({kMapTypeMacro, '5', '1', '2'}));
    items->append(data({}));
    items->append(make<sc::core::String>("not data"));
    stored->set("ButtonMappings", items);

    // Resolution given as an int64 1 keeps its value but is stored as SInt32; PollingRate 7 is out
    // of range and takes the default 1; Sensitivity int32 4 becomes Float64 4.0; LeftHanded keeps
    // the user's value.
    auto complete = completeProfile(stored.get(), *defaults);
    for (const ProfileKey& key : kProfileKeys) EXPECT_TRUE(isValidProfileValue(key, complete->get(key.key))) << key.key;
    EXPECT_EQ(complete->getAs<Number>("Resolution")->int64Value(), 1);
    EXPECT_EQ(complete->getAs<Number>("Resolution")->kind(), Number::Kind::SInt32);
    EXPECT_EQ(complete->getAs<Number>("PollingRate")->int64Value(), 1);
    EXPECT_EQ(complete->getAs<Number>("Sensitivity")->kind(), Number::Kind::Float64);
    EXPECT_EQ(complete->getAs<Number>("Sensitivity")->doubleValue(), 4.0);
    EXPECT_EQ(complete->getAs<Number>("LeftHanded")->int64Value(), 1);
    auto* mappings = complete->getAs<Array>("ButtonMappings");
    // The valid macro entry is kept as the same object; the empty data, the string and the entries
    // missing from 3 to 6 come from the defaults.
    EXPECT_EQ(mappings->at(0), items->at(0));
    for (std::size_t i = 1; i < 7; ++i) {
        EXPECT_TRUE(sc::core::isEqual(mappings->at(i), defaults->getAs<Array>("ButtonMappings")->at(i))) << i;
    }
    // The stored dictionary itself is left as it was.
    EXPECT_EQ(stored->getAs<Number>("PollingRate")->int64Value(), 7);

    // With no stored profile, the result equals the defaults.
    auto fromNothing = completeProfile(nullptr, *defaults);
    EXPECT_TRUE(sc::core::isEqual(fromNothing.get(), defaults.get()));
}
