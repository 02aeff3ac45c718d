/*
 * Translates between the system's virtual key codes and evdev key codes, and turns system-defined
 * media key events into evdev codes. Both directions come from one pair table, built at compile
 * time into two flat arrays. A static_assert stops the build if any code appears in two pairs, so
 * each direction stays the inverse of the other. Lookups answer none for codes outside an array
 * and for codes without a pair.
 */
#include "common/VirtualKeyTable.h"

#include <array>

namespace sc {
namespace {

// One row of the table: a virtual key code and the evdev code it stands for.
struct KeyPair {
    int virtualKey;
    int evdev;
};

// Virtual key code -> evdev code. Keys of the Mac keyboard without a PC key (fn, the old
// PowerBook Enter) are left out; the PC's Insert and Num Lock sit where Help and Clear are.
constexpr KeyPair kKeys[] = {
    {0x00, 30},  {0x01, 31},  {0x02, 32},  {0x03, 33},  {0x04, 35},  {0x05, 34},  {0x06, 44},  {0x07, 45},
    {0x08, 46},  {0x09, 47},  {0x0A, 86},  {0x0B, 48},  {0x0C, 16},  {0x0D, 17},  {0x0E, 18},  {0x0F, 19},
    {0x10, 21},  {0x11, 20},  {0x12, 2},   {0x13, 3},   {0x14, 4},   {0x15, 5},   {0x16, 7},   {0x17, 6},
    {0x18, 13},  {0x19, 10},  {0x1A, 8},   {0x1B, 12},  {0x1C, 9},   {0x1D, 11},  {0x1E, 27},  {0x1F, 24},
    {0x20, 22},  {0x21, 26},  {0x22, 23},  {0x23, 25},  {0x24, 28},  {0x25, 38},  {0x26, 36},  {0x27, 40},
    {0x28, 37},  {0x29, 39},  {0x2A, 43},  {0x2B, 51},  {0x2C, 53},  {0x2D, 49},  {0x2E, 50},  {0x2F, 52},
    {0x30, 15},  {0x31, 57},  {0x32, 41},  {0x33, 14},  {0x35, 1},   {0x36, 126}, {0x37, 125}, {0x38, 42},
    {0x39, 58},  {0x3A, 56},  {0x3B, 29},  {0x3C, 54},  {0x3D, 100}, {0x3E, 97},  {0x40, 187}, {0x41, 83},
    {0x43, 55},  {0x45, 78},  {0x47, 69},  {0x48, 115}, {0x49, 114}, {0x4A, 113}, {0x4B, 98},  {0x4C, 96},
    {0x4E, 74},  {0x4F, 188}, {0x50, 189}, {0x51, 117}, {0x52, 82},  {0x53, 79},  {0x54, 80},  {0x55, 81},
    {0x56, 75},  {0x57, 76},  {0x58, 77},  {0x59, 71},  {0x5A, 190}, {0x5B, 72},  {0x5C, 73},  {0x5D, 124},
    {0x5E, 89},  {0x5F, 121}, {0x60, 63},  {0x61, 64},  {0x62, 65},  {0x63, 61},  {0x64, 66},  {0x65, 67},
    {0x66, 123}, {0x67, 87},  {0x68, 122}, {0x69, 183}, {0x6A, 186}, {0x6B, 184}, {0x6D, 68},  {0x6F, 88},
    {0x71, 185}, {0x72, 110}, {0x73, 102}, {0x74, 104}, {0x75, 111}, {0x76, 62},  {0x77, 107}, {0x78, 60},
    {0x79, 109}, {0x7A, 59},  {0x7B, 105}, {0x7C, 106}, {0x7D, 108}, {0x7E, 103},
    {kVirtualKeyPrintScreen, 99}, // KEY_SYSRQ, the PC's Print Screen
};

// The size of the evdev-to-virtual array. Every evdev code in the table must stay below it, since
// buildMaps uses that code as an index; the largest code used is 190.
constexpr int kEvdevLimit = 256;

// Both directions as flat arrays, built once at compile time.
struct Maps {
    // Indexed by virtual key. 256 slots cover 0x00-0x7F and kVirtualKeyPrintScreen, which is 0x80.
    std::array<int, 256> toEvdev{};
    std::array<int, kEvdevLimit> toVirtual{};
};

// Both arrays start at -1, meaning "no pair", which lookup turns into none. Each pair then fills
// one slot in each direction.
constexpr Maps buildMaps()
{
    Maps maps;
    maps.toEvdev.fill(-1);
    maps.toVirtual.fill(-1);
    for (const auto& pair : kKeys) {
        maps.toEvdev[static_cast<std::size_t>(pair.virtualKey)] = pair.evdev;
        maps.toVirtual[static_cast<std::size_t>(pair.evdev)] = pair.virtualKey;
    }
    return maps;
}

constexpr Maps kMaps = buildMaps();

// If a code appeared in two pairs, the later pair would overwrite the earlier one's slot. The
// earlier pair would then no longer read back, so this returns false and the static_assert fails.
constexpr bool isBijective()
{
    for (const auto& pair : kKeys) {
        if (kMaps.toVirtual[static_cast<std::size_t>(pair.evdev)] != pair.virtualKey) return false;
        if (kMaps.toEvdev[static_cast<std::size_t>(pair.virtualKey)] != pair.evdev) return false;
    }
    return true;
}
static_assert(isBijective(), "each virtual key and each evdev code appears once");

// For example, evdevFromVirtualKey(0x00) gives 30, and virtualKeyFromEvdev(30) gives 0x00. Virtual
// key 0x34 has no pair and gives none, as do -1 and 300.
std::optional<int> lookup(const auto& map, int code)
{
    if (code < 0 || static_cast<std::size_t>(code) >= map.size()) return std::nullopt;
    const int found = map[static_cast<std::size_t>(code)];
    return found < 0 ? std::nullopt : std::optional<int>(found);
}

} // namespace

std::optional<int> evdevFromVirtualKey(int virtualKey) { return lookup(kMaps.toEvdev, virtualKey); }

std::optional<int> virtualKeyFromEvdev(int evdev) { return lookup(kMaps.toVirtual, evdev); }

// Bits 8-15 of data hold the key state and bits 16-31 the key. For example, subtype 8 with data
// 0x00010A00 is a press of key 1 and gives 114. Subtype 8 with any state other than 0x0A gives
// none. Subtype 10 gives 161 whatever data holds.
std::optional<int> mediaKeyOfSystemEvent(int subType, std::uint32_t data)
{
    constexpr int kAuxControlButtons = 8;
    constexpr int kEjectKey = 10;
    constexpr std::uint32_t kKeyDownState = 0x0A;
    if (subType == kEjectKey) return 161; // KEY_EJECTCD
    if (subType != kAuxControlButtons || ((data >> 8) & 0xFF) != kKeyDownState) return std::nullopt;
    switch (data >> 16) {
    case 0: return 115; // sound up: KEY_VOLUMEUP
    case 1: return 114; // sound down: KEY_VOLUMEDOWN
    case 7: return 113; // mute: KEY_MUTE
    default: return std::nullopt;
    }
}

} // namespace sc
