/*
 * Names each map type, reads one input's mapping bytes without going past their end, and converts
 * aux text to and from its list of integer entries. mapTypeName and mapTypeMenuKey look the type
 * up in one table indexed by the type's value. parseAuxText splits the text at commas and reads
 * each non-blank piece with integerValue. formatAuxText writes entries that parseAuxText reads
 * back unchanged, down to -2147483648.
 */
#include "MappingData.h"

#include <array>
#include <cstdint>
#include <limits>

namespace {

// One row per map type; both lookups take the type's value as the row index, so row i must
// describe type i.
struct MapTypeInfo {
    const char* name;
    const char* menuKey;
};

// menuKey is null only in the kMapTypeKey row, matching the header's rule for that type.
constexpr std::array<MapTypeInfo, kMapTypeCount> kMapTypes{{
    {"kMapTypeClick", "MENU_CLICK"},
    {"kMapTypeMenu", "MENU_MENU"},
    {"kMapTypeDoubleClick", "MENU_DBL_CLICK"},
    {"kMapTypeKey", nullptr},
    {"kMapTypeMacro", "MENU_MACRO"},
    {"kMapTypeMacroOtfs", "MENU_MACRO_OTFS"},
    {"kMapTypeDpiSet", "MENU_DPI_SET"},
    {"kMapTypeSwitchProfile", "MENU_SWT_PROF"},
    {"kMapTypeOtfs", "MENU_OTF_SEN"},
    {"kMapTypePassThrough", "MENU_PASS_THR"},
    {"kMapTypeScrollUp", "MENU_SCR_UP"},
    {"kMapTypeScrollDown", "MENU_SCR_DWN"},
    {"kMapTypeOff", "MENU_BTN_OFF"},
    {"kMapTypeAdvFunc", "MENU_ADV_FUNC"},
    {"kMapTypeNone", "MENU_NA"},
}};

// What may stand before an entry's digits.
constexpr std::string_view kBlanks = " \t\n";

// Reads the piece's integer value without overflowing, saturating instead. For example, "  +12ab"
// reads 12, "-99999999999" reads -2147483648, and a sign with no digit after it reads 0.
std::int32_t integerValue(std::string_view piece)
{
    std::size_t i = piece.find_first_not_of(kBlanks);
    if (i == std::string_view::npos) i = piece.size();
    bool negative = false;
    if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
    std::int64_t value = 0;
    // The cap is 2^31, one past the largest int32, so "-2147483648" can still reach INT32_MIN. A
    // positive value at the cap is cut back to 2147483647 after the loop.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace

const char* mapTypeName(int mapType)
{
    return mapType >= 0 && mapType < kMapTypeCount ? kMapTypes[static_cast<std::size_t>(mapType)].name : nullptr;
}

const char* mapTypeMenuKey(int mapType)
{
    return mapType >= 0 && mapType < kMapTypeCount ? kMapTypes[static_cast<std::size_t>(mapType)].menuKey : nullptr;
}

std::optional<std::uint8_t> MappingDataView::mapType() const noexcept
{
    if (bytes_.empty()) return std::nullopt;
    return bytes_[0];
}

std::span<const std::uint8_t> MappingDataView::payload() const noexcept
{
    // Empty data returns its own empty span, because subspan(1) needs at least one byte.
    return bytes_.empty() ? bytes_ : bytes_.subspan(1);
}

std::optional<MappingDataView> MappingDataView::nested() const noexcept
{
    // For example, {5, 3, 0x41} gives a view of {3, 0x41}, whose mapType is 3. A lone {5} gives
    // none, since it has no nested byte.
    if (mapType() != kMapTypeMacroOtfs || bytes_.size() < 2) return std::nullopt;
    return MappingDataView(payload());
}

std::vector<std::int32_t> parseAuxText(std::string_view text)
{
    std::vector<std::int32_t> entries;
    std::size_t start = 0;
    // The loop runs while start <= size so that the piece after the last comma is read too. That
    // trailing piece may be empty and is then skipped. Afterwards start passes the size and the
    // loop ends; an empty text yields no entries.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = text.substr(start, comma - start);
        if (piece.find_first_not_of(kBlanks) != std::string_view::npos) entries.push_back(integerValue(piece));
        start = comma + 1;
    }
    return entries;
}

std::string formatAuxText(std::span<const std::int32_t> entries)
{
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(entries[i]);
    }
    return text;
}
