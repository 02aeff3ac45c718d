#pragma once

// The words and values of replay lines, shared by swiftcrest-replay and swiftcrest-sim.
#include "platform/core/Values.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sc::tools {

// Without blanks, tabs and carriage returns at either end.
std::string_view trim(std::string_view s);
// Splits off the first blank-separated word.
std::string_view nextWord(std::string_view& s);
// Decimal or 0x hexadecimal, optionally negative, within 32 bits (signed or unsigned).
std::optional<std::int64_t> parseInteger(std::string_view text);
// An even number of hexadecimal digits to bytes.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);
// Lower-case hexadecimal digits, two per byte.
std::string hex(std::span<const std::uint8_t> bytes);
// "00,01,033131" to an array of data, one item per comma-separated hex string; null with
// `error` set when an item is not one.
core::Ref<core::Array> parseMappings(std::string_view text, std::string& error);

} // namespace sc::tools
