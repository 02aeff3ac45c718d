/*
 * Small text helpers for replay lines. trim and nextWord return string_views into the caller's
 * text, so those views live only as long as that text does. parseInteger and parseHexBytes build
 * values with std::from_chars and report failure as an empty optional. hex prints bytes back as
 * lower-case digits. parseMappings builds a ButtonMappings array from comma-separated hex items.
 */
#include "ReplayText.h"

#include <charconv>

namespace sc::tools {

// Stripping carriage returns as well lets scripts saved with CRLF line ends parse like any others.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view nextWord(std::string_view& s)
{
    s = trim(s);
    const std::size_t end = s.find_first_of(" \t");
    std::string_view word = s.substr(0, end);
    // When no blank follows, the whole rest was the word and s becomes empty. An empty s gives an
    // empty word.
    s = end == std::string_view::npos ? std::string_view{} : trim(s.substr(end));
    return word;
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // "0x" alone stays base 10 and then fails on the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Negatives go down to -0x80000000 and positives up to 0xFFFFFFFF, so signed and unsigned
    // 32-bit spellings both pass. "-0x10" gives -16.
    if (negative ? magnitude > 0x80000000u : magnitude > 0xFFFFFFFFu) return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text)
{
    // Odd lengths fail. Empty text gives an empty vector, not a failure, so callers that need
    // bytes check for that themselves.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        // Each pair is parsed on its own. from_chars into an unsigned type takes no sign, so "-1"
        // fails.
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (ec != std::errc{} || end != text.data() + i + 2) return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 0xF];
    }
    return s;
}

core::Ref<core::Array> parseMappings(std::string_view text, std::string& error)
{
    auto array = core::make<core::Array>();
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // An empty item parses to empty data, so "00,,01" gives three items with an empty middle
        // one. Any failing item drops the whole array.
        auto bytes = parseHexBytes(item);
        if (!bytes) {
            error = "ButtonMappings item \"" + std::string(item) + "\" is not a hexadecimal byte string";
            return nullptr;
        }
        array->append(core::make<core::Data>(std::move(*bytes)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return array;
}


} // namespace sc::tools
