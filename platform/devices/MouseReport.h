#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sc::devices {

// The mouse's 8-byte input report, as a simulated mouse sends it:
//
//   byte   0        1  2   3       4  5     6  7
//        buttons    0  0  wheel   X (LE)   Y (LE)
//
// Buttons 1 to 5 are these bits of byte 0 (button 4 is 0x10, button 5 0x08); the profile button
// is bit 7. The wheel is a signed byte, the motion signed 16-bit little-endian.
inline constexpr std::size_t kMouseReportBytes = 8;
inline constexpr std::uint8_t kMouseButtonBits[] = {0x01, 0x02, 0x04, 0x10, 0x08};
inline constexpr std::uint8_t kProfileButtonBit = 0x80;

inline std::array<std::uint8_t, kMouseReportBytes> mouseReport(std::uint8_t buttons, std::int8_t wheel = 0,
                                                               std::int16_t dx = 0, std::int16_t dy = 0)
{
    const auto x = static_cast<std::uint16_t>(dx);
    const auto y = static_cast<std::uint16_t>(dy);
    return {buttons,
            0,
            0,
            static_cast<std::uint8_t>(wheel),
            static_cast<std::uint8_t>(x & 0xFF),
            static_cast<std::uint8_t>(x >> 8),
            static_cast<std::uint8_t>(y & 0xFF),
            static_cast<std::uint8_t>(y >> 8)};
}

} // namespace sc::devices
