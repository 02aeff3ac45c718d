/*
 * Defines the status types and the named failure codes that the platform layer returns. Each
 * failure code is a small number with fixed high bits set over it, and success is zero.
 */
#pragma once

#include <cstdint>

// Status codes cross the platform layer's boundary instead of exceptions; 0 is success. The
// failure codes keep the values the system's peers know them by.
using kern_return_t = std::int32_t;
using IOReturn = kern_return_t;

namespace sc::core::detail {
// ORs the code into the top bits, e.g. 0x2BC gives 0xE00002BC. Because the top bit is set, each
// such code is negative as a signed 32-bit value, so no failure can equal success.
constexpr IOReturn ioReturn(std::uint32_t code) { return static_cast<IOReturn>(0xE0000000u | code); }
} // namespace sc::core::detail

// Success is plain zero for both types, so one test against 0 works for either.
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = sc::core::detail::ioReturn(0x2BC);
inline constexpr IOReturn kIOReturnNoMemory = sc::core::detail::ioReturn(0x2BD);
inline constexpr IOReturn kIOReturnNoDevice = sc::core::detail::ioReturn(0x2C0);
inline constexpr IOReturn kIOReturnNotPrivileged = sc::core::detail::ioReturn(0x2C1);
inline constexpr IOReturn kIOReturnBadArgument = sc::core::detail::ioReturn(0x2C2);
inline constexpr IOReturn kIOReturnNoSpace = sc::core::detail::ioReturn(0x2C4);
inline constexpr IOReturn kIOReturnExclusiveAccess = sc::core::detail::ioReturn(0x2C5);
inline constexpr IOReturn kIOReturnUnsupported = sc::core::detail::ioReturn(0x2C7);
inline constexpr IOReturn kIOReturnNotOpen = sc::core::detail::ioReturn(0x2CD);
inline constexpr IOReturn kIOReturnTimeout = sc::core::detail::ioReturn(0x2D6);
inline constexpr IOReturn kIOReturnNotAttached = sc::core::detail::ioReturn(0x2D9);
inline constexpr IOReturn kIOReturnNotResponding = sc::core::detail::ioReturn(0x2ED);
