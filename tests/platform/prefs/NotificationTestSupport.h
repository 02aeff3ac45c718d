#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/Values.h"

#include <chrono>
#include <functional>
#include <string>

#include <unistd.h>

namespace sc::prefs::test {

// A user info with every kind of value and nesting the system sends.
inline core::Ref<core::Dictionary> nestedUserInfo()
{
    using namespace sc::core;
    auto inner = make<Dictionary>();
    inner->set("Sensitivity", Number::float64(7.25));
    inner->set("Gain", Number::float32(0.5));
    inner->set("Resolution", Number::int16(2));
    inner->set("Negative16", Number::int16(-12345));
    inner->set("Fixed", Number::int32(0x000A0000));
    inner->set("Negative32", Number::int32(-65536));
    inner->set("Big", Number::int64(0x123456789ALL));
    inner->set("Byte", Number::int8(-3));
    inner->set("Enabled", Ref<Object>::retain(Boolean::trueValue()));
    const std::uint8_t mapping[] = {3, 0x2B, 0x00, 0xFF};
    auto array = make<Array>();
    array->append(make<Data>(std::span<const std::uint8_t>(mapping)));
    array->append(make<String>("11008"));
    array->append(Number::int16(450));
    array->append(inner->copy());
    array->append(make<Array>());
    auto root = make<Dictionary>();
    root->set("Profile", inner);
    root->set("Mappings", array);
    root->set("Name", make<String>("Profil \xC3\xA9t\xC3\xA9"));
    root->set("Empty", make<Dictionary>());
    return root;
}

// True when both hold equal values and every number has the same width.
inline bool sameValuesAndWidths(const core::Object* a, const core::Object* b)
{
    using namespace sc::core;
    if (!isEqual(a, b)) return false;
    if (auto* na = dynamicCast<Number>(a)) return na->kind() == dynamicCast<Number>(b)->kind();
    if (auto* aa = dynamicCast<Array>(a)) {
        auto* ab = dynamicCast<Array>(b);
        for (std::size_t i = 0; i < aa->count(); ++i) {
            if (!sameValuesAndWidths(aa->at(i), ab->at(i))) return false;
        }
    }
    if (auto* da = dynamicCast<Dictionary>(a)) {
        auto* db = dynamicCast<Dictionary>(b);
        for (const auto& [key, value] : da->entries()) {
            if (!sameValuesAndWidths(value.get(), db->get(key))) return false;
        }
    }
    return true;
}

// A notification name of this process: tests running at the same time on one bus (ctest -j)
// must not hear each other.
inline std::string uniqueNotificationName()
{
    return "SwiftcrestTest." + std::to_string(getpid());
}

// Runs the loop until `done`, at most `limit` of real time and a bounded number of passes.
inline bool pumpUntil(core::RunLoop& loop, const std::function<bool()>& done,
                      std::chrono::steady_clock::duration limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int pass = 0; pass < 10000 && !done(); ++pass) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= left.zero()) break;
        loop.runOnce(std::chrono::duration_cast<core::Duration>(left));
    }
    return done();
}

} // namespace sc::prefs::test
