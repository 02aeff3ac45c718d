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

} // namespace sc::iokit
