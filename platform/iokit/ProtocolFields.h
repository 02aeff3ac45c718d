#pragma once

#include "platform/core/Values.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace sc::iokit {

// A 32-bit unsigned field of a protocol message: absent when missing, not an integer, or out of
// range, so a malformed message can never name a wrapped-around handle.
inline std::optional<std::uint32_t> u32Field(const core::Dictionary& message, const char* key)
{
    auto* n = message.getAs<core::Number>(key);
    if (!n || n->isFloat() || n->int64Value() < 0 || n->int64Value() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return n->unsigned32BitValue();
}

// A signed integer field within [low, high]: absent when missing, not an integer, or out of range.
inline std::optional<std::int64_t> intField(const core::Dictionary& message, const char* key, std::int64_t low,
                                            std::int64_t high)
{
    auto* n = message.getAs<core::Number>(key);
    if (!n || n->isFloat() || n->int64Value() < low || n->int64Value() > high) return std::nullopt;
    return n->int64Value();
}

} // namespace sc::iokit
