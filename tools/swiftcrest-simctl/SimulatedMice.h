#pragma once

#include "platform/core/Status.h"

#include <cstdint>
#include <vector>

// The calls a client makes on the simulated mice of a swiftcrest-driverd --simulate. Each returns
// the daemon's status: kIOReturnSuccess when it was done, kIOReturnBadArgument for a mouse it does
// not have, an error of the transport when it could not be asked.
namespace sc::simctl {

struct SimulatedMouseInfo {
    std::uint32_t number = 0;
    int hardwareVersion = 0;
    std::uint16_t firmwareVersion = 0;
    std::uint8_t buttons = 0; // the report's button bits held
};

// One report: the buttons held with `press` added and `release` taken away, the wheel and motion.
struct SimulatedInput {
    std::uint8_t press = 0;
    std::uint8_t release = 0;
    std::int8_t wheel = 0;
    std::int16_t dx = 0;
    std::int16_t dy = 0;
};

IOReturn attachMouse(int hardwareVersion, std::uint16_t firmwareVersion, std::uint32_t& number);
IOReturn detachMouse(std::uint32_t number);
IOReturn listMice(std::vector<SimulatedMouseInfo>& mice);
IOReturn sendInput(std::uint32_t number, const SimulatedInput& input);

} // namespace sc::simctl
