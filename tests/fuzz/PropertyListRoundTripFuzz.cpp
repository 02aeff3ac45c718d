// Whatever a property list reads as is written in both formats and reads back the same: same
// types (an integer stays an integer), same strings byte for byte, equal reals (a NaN stays a NaN).
// A read never yields something a write refuses (except as too large) or changes.
#include "platform/core/PropertyList.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace sc::core;

bool same(const Object* a, const Object* b)
{
    if (auto* x = dynamicCast<Number>(a)) {
        auto* y = dynamicCast<Number>(b);
        if (!y || x->isFloat() != y->isFloat()) return false;
        if (!x->isFloat()) return x->int64Value() == y->int64Value();
        if (std::isnan(x->doubleValue())) return std::isnan(y->doubleValue());
        // The library writes -0.0 as 0.0 in XML; the two compare equal, as everywhere else.
        return x->doubleValue() == y->doubleValue();
    }
    if (auto* x = dynamicCast<Array>(a)) {
        auto* y = dynamicCast<Array>(b);
        if (!y || x->count() != y->count()) return false;
        for (std::size_t i = 0; i < x->count(); ++i) {
            if (!same(x->at(i), y->at(i))) return false;
        }
        return true;
    }
    if (auto* x = dynamicCast<Dictionary>(a)) {
        auto* y = dynamicCast<Dictionary>(b);
        if (!y || x->count() != y->count()) return false;
        for (const auto& [key, value] : x->entries()) {
            if (!y->contains(key) || !same(value.get(), y->get(key))) return false;
        }
        return true;
    }
    return isEqual(a, b);
}

void check(bool condition, const char* what, const std::string& detail)
{
    if (condition) return;
    std::fprintf(stderr, "round trip broken: %s %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto read = readPropertyList({data, size});
    if (!read) return 0;
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        const char* name = format == PropertyListFormat::XML ? "(XML)" : "(binary)";
        auto written = encodePropertyList(read.value.get(), format);
        // Shared references can make a list whose written form is larger than a reader takes:
        // refusing to write that is right.
        if (written.error.find("too large") != std::string::npos) continue;
        check(written.ok(), "a value read cannot be written", std::string(name) + ": " + written.error);
        auto again = readPropertyList(written.bytes);
        check(static_cast<bool>(again), "a value written cannot be read", std::string(name) + ": " + again.error);
        check(same(read.value.get(), again.value.get()), "a value reads back different", name);
    }
    return 0;
}
