#pragma once

#include <cstdint>

// One input event as the OS receives it.
struct HidEvent {
    enum class Kind : std::uint8_t { ButtonDown, ButtonUp, Motion, Wheel, KeyDown, KeyUp, FlagsChanged, SystemDefined };
    Kind kind = Kind::Motion;
    int button = 0;       // 1-based: 1 primary, 2 secondary, 3 middle, 4 and up others
    int dx = 0, dy = 0;   // Motion
    int wheel = 0;        // Wheel: positive is up
    int keyCode = 0;      // KeyDown, KeyUp: the system's virtual key code
    bool repeat = false;  // KeyDown, KeyUp: an auto-repeat
    std::uint32_t flags = 0;   // KeyDown, KeyUp, FlagsChanged: the modifier flags in force
    int subType = 0;           // SystemDefined
    std::uint32_t data = 0;    // SystemDefined: its first data word
};

// Where the OS input goes: a log, an X display, uinput.
class HidEventOutput {
public:
    virtual void emit(const HidEvent& event) = 0;
    // The events since the last call belong together (one report, one posted event): an output
    // that sends in frames closes one here.
    virtual void endReport() {}

protected:
    ~HidEventOutput() = default;
};
