#pragma once

#include "common/DefaultPreferences.h"

#include <gtest/gtest.h>

#include <string>

// Every key of a new user's profile is there, valid, and stored with its type: what a profile the
// configurator stores must hold.
inline void expectWholeProfile(const sc::core::Object* stored, const std::string& where)
{
    const auto* profile = sc::core::dynamicCast<sc::core::Dictionary>(stored);
    ASSERT_NE(profile, nullptr) << where;
    for (const ProfileKey& key : kProfileKeys) {
        const sc::core::Object* value = profile->get(key.key);
        EXPECT_TRUE(isValidProfileValue(key, value)) << where << ": " << key.key;
        if (const auto* number = sc::core::dynamicCast<sc::core::Number>(value)) {
            EXPECT_EQ(number->isFloat(), key.kind == ProfileValueKind::Real) << where << ": " << key.key;
        }
    }
}
