#pragma once

#include "platform/prefs/Notification.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sc::prefs {

// A notification as it travels between processes: the name, the object ("" for none), the user
// info as a binary property list (empty for none) and the widths of its numbers.
//
// A property list keeps integers and reals only, so the widths travel beside it: one byte per
// number, in the order a depth-first walk meets them (dictionary entries by key, arrays in
// order), each byte a core::Number::Kind (0 SInt8, 1 SInt16, 2 SInt32, 3 SInt64, 4 Float32,
// 5 Float64).
struct WireNotification {
    std::string name;
    std::string object;
    std::vector<std::uint8_t> userInfo;
    std::vector<std::uint8_t> numberWidths;
};

struct EncodedNotification {
    WireNotification wire;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

struct DecodedNotification {
    std::optional<Notification> notification;
    std::string error;
    explicit operator bool() const noexcept { return notification.has_value(); }
};

// Fails for a missing name and for user info that is not a property list.
EncodedNotification encodeNotification(const Notification& notification);

// Checks everything: the user info must be a property-list dictionary and the widths, when
// given, must match its numbers one for one. Without widths the numbers arrive as 64-bit
// integers and doubles. Nothing is delivered half-parsed: an error gives no notification.
DecodedNotification decodeNotification(std::string_view name, std::string_view object,
                                       std::span<const std::uint8_t> userInfo,
                                       std::optional<std::span<const std::uint8_t>> numberWidths);

} // namespace sc::prefs
