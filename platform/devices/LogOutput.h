#pragma once

#include "platform/devices/WheelNotches.h"
#include "platform/iokit/HidEventOutput.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace sc::devices {

// OS input as text, one line per event: "button 1 down", "motion 3 -2", "wheel 1 hires 120",
// "key 0x24 down flags 0x0", "flags 0x20000", "system 8 0x00100a00". For tests and the simulator.
// A wheel line gives the whole notches sent and the high-resolution units, as the uinput output
// sends them (WheelNotches).
class LogOutput final : public HidEventOutput {
public:
    // With `echo`, every line is also written there as it happens (the daemon's standard output).
    explicit LogOutput(std::FILE* echo = nullptr) : echo_(echo) {}

    void emit(const HidEvent& event) override;

    std::vector<std::string> lines() const;
    // Lines since the last take.
    std::vector<std::string> takeLines();

    // One event's line; a wheel event as if it were the first (no part of a notch kept before it).
    static std::string describe(const HidEvent& event);
    static std::string describeWheel(WheelNotches::Step step);

private:
    std::FILE* echo_;
    mutable std::mutex mutex_;
    WheelNotches wheel_;
    std::vector<std::string> lines_;
};

} // namespace sc::devices
