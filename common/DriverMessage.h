#pragma once

#include <cstdint>

// The 32-bit word the driver sends its clients for each input action that needs user space:
//
//   bits 31..24   23..16   15..8          7..0
//        0        flags    input (0-6)    the report's wheel byte, unscaled (-1 is 0xFF)
//
// With no input selected (the profile button) the input is -1, which sets bits 8 to 31: the
// word is 0xFFFFFF00 with the wheel byte, and a receiver must test kMsgProfileButton first.

inline constexpr std::uint32_t kMsgSecondaryAction = 0x01; // a type-5 input released: act as its nested type
inline constexpr std::uint32_t kMsgOtfsBegin = 0x02;       // first report of an on-the-fly sensitivity hold
inline constexpr std::uint32_t kMsgOtfsEnd = 0x04;         // the on-the-fly sensitivity input was released
inline constexpr std::uint32_t kMsgProfileButton = 0x08;   // the mouse's own profile button, no input
inline constexpr std::uint32_t kMsgKeyRelease = 0x10;      // the held key input was released

constexpr std::uint32_t driverMessageWord(std::int8_t wheel, int input, std::uint32_t flags)
{
    return static_cast<std::uint8_t>(wheel) | (static_cast<std::uint32_t>(input) << 8) | (flags << 16);
}

static_assert(driverMessageWord(0, -1, kMsgProfileButton) == 0xFFFFFF00u);
static_assert(driverMessageWord(-1, 2, 0) == 0x000002FFu);
static_assert(driverMessageWord(0, 3, kMsgKeyRelease) == 0x00100300u);
