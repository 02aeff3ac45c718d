#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What each of the mouse's seven inputs does, and the byte form in which that travels between
// the driver, the agent and the configurator: byte 0 the map type, then a payload by type.

enum MapType : int {
    kMapTypeClick = 0,
    kMapTypeMenu = 1,
    kMapTypeDoubleClick = 2,
    kMapTypeKey = 3,
    kMapTypeMacro = 4,
    kMapTypeMacroOtfs = 5,
    kMapTypeDpiSet = 6,
    kMapTypeSwitchProfile = 7,
    kMapTypeOtfs = 8,
    kMapTypePassThrough = 9,
    kMapTypeScrollUp = 10,
    kMapTypeScrollDown = 11,
    kMapTypeOff = 12,
    kMapTypeAdvFunc = 13,
    kMapTypeNone = 14,
};

inline constexpr int kMapTypeCount = 15;
inline constexpr int kInputCount = 7;

// "kMapTypeClick" ... "kMapTypeNone"; null above 14 or below 0.
const char* mapTypeName(int mapType);
// "MENU_CLICK" ...; null for kMapTypeKey (it shows its key's or command's name) and undefined types.
const char* mapTypeMenuKey(int mapType);

// Types 3, 4, 6 and 7 carry aux text.
constexpr bool mapTypeHasAuxText(unsigned int mapType)
{
    return mapType < 8 && ((0xD8u >> mapType) & 1u) != 0;
}

// A bounds-checked reading of one input's mapping data; nothing here reads past its end.
class MappingDataView {
public:
    explicit MappingDataView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool empty() const noexcept { return bytes_.empty(); }
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    // Byte 0, or none for empty data.
    std::optional<std::uint8_t> mapType() const noexcept;
    // Bytes 1 to the end.
    std::span<const std::uint8_t> payload() const noexcept;
    // The nested record of a type-5 item (its own mapping data), or none when there is none.
    std::optional<MappingDataView> nested() const noexcept;

private:
    std::span<const std::uint8_t> bytes_;
};

// The rule by which the driver takes a ButtonMappings array whole or not at all: at most one
// entry per input, each the mapping data of at least one byte (fewer entries set the inputs they
// cover). The agent holds what it pushes to the same rule, so the two never disagree about what
// an input does. Returns why an array of `count` entries is refused, or null when it is taken;
// `entryLength(i)` is entry i's length in bytes, or -1 when it is not data, and `badEntry`
// receives the entry at fault.
template <class EntryLength>
const char* buttonMappingsFault(std::size_t count, EntryLength entryLength, std::size_t* badEntry = nullptr)
{
    if (count > static_cast<std::size_t>(kInputCount)) return "more entries than the mouse's 7 inputs";
    for (std::size_t i = 0; i < count; ++i) {
        if (entryLength(i) >= 1) continue;
        if (badEntry) *badEntry = i;
        return entryLength(i) < 0 ? "an entry that is not data" : "an empty entry";
    }
    return nullptr;
}

// Aux-text entries. Bits 0-7 key code, 0x100 key up, 0x200 key down, 0x400 default 50 ms delay,
// 0x800 explicit delay (the next entry is the wait in ms); 4096 and more is a command code.
inline constexpr std::int32_t kAuxKeyUp = 0x100;
inline constexpr std::int32_t kAuxKeyDown = 0x200;
inline constexpr std::int32_t kAuxDefaultDelay = 0x400;
inline constexpr std::int32_t kAuxExplicitDelay = 0x800;
inline constexpr std::int32_t kAuxCommandBase = 0x1000;
inline constexpr int kAuxDefaultDelayMs = 50;

constexpr std::uint8_t auxEntryKeyCode(std::int32_t entry) { return static_cast<std::uint8_t>(entry & 0xFF); }
constexpr std::uint16_t auxEntryLow16(std::int32_t entry) { return static_cast<std::uint16_t>(entry & 0xFFFF); }
constexpr bool auxEntryIsCommand(std::int32_t entry) { return auxEntryLow16(entry) >= kAuxCommandBase; }

// Splits at every "," and takes each piece's integer value the lenient way a text's integer
// value is read: leading blanks and a sign allowed, digits up to the first other character,
// 0 when there are none, clamped to 32 bits. A piece of nothing but blanks is no entry, so an
// empty text, a trailing comma or two commas in a row never stand for key code 0.
std::vector<std::int32_t> parseAuxText(std::string_view text);
// Each entry as "%d", joined by ",".
std::string formatAuxText(std::span<const std::int32_t> entries);
