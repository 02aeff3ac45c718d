/*
 * Turns each HID event into one text line, stores it under a mutex and, if an echo stream was
 * given, writes it there as it is stored. emit keeps one running wheel accumulator, so a wheel
 * line reflects what earlier wheel events left over, while the static describe starts each wheel
 * event from a fresh accumulator. lines copies the stored lines; takeLines hands them over and
 * empties the store.
 */
#include "LogOutput.h"

#include <cstdio>
#include <utility>

namespace sc::devices {

std::string LogOutput::describe(const HidEvent& event)
{
    // 64 bytes is room for every format below; snprintf truncates rather than overruns if a value
    // were ever longer.
    char line[64];
    switch (event.kind) {
    case HidEvent::Kind::ButtonDown: std::snprintf(line, sizeof line, "button %d down", event.button); break;
    case HidEvent::Kind::ButtonUp: std::snprintf(line, sizeof line, "button %d up", event.button); break;
    case HidEvent::Kind::Motion: std::snprintf(line, sizeof line, "motion %d %d", event.dx, event.dy); break;
    // A fresh WheelNotches per call, so nothing carries over between calls to describe.
    case HidEvent::Kind::Wheel: return describeWheel(WheelNotches().add(event.wheel));
    case HidEvent::Kind::KeyDown:
    case HidEvent::Kind::KeyUp:
        // Only the low byte of keyCode is printed.
        std::snprintf(line, sizeof line, "key 0x%02x %s%s flags 0x%x", event.keyCode & 0xFF,
                      event.kind == HidEvent::Kind::KeyDown ? "down" : "up", event.repeat ? " repeat" : "",
                      event.flags);
        break;
    case HidEvent::Kind::FlagsChanged: std::snprintf(line, sizeof line, "flags 0x%x", event.flags); break;
    case HidEvent::Kind::SystemDefined:
        std::snprintf(line, sizeof line, "system %d 0x%08x", event.subType, event.data);
        break;
    }
    return line;
}

std::string LogOutput::describeWheel(WheelNotches::Step step)
{
    return "wheel " + std::to_string(step.notches) + " hires " + std::to_string(step.highResolution);
}

void LogOutput::emit(const HidEvent& event)
{
    std::lock_guard lock(mutex_);
    // Wheel events go through the member wheel_ so remainders add up across emitted events; every
    // other kind uses the stateless describe.
    lines_.push_back(event.kind == HidEvent::Kind::Wheel ? describeWheel(wheel_.add(event.wheel)) : describe(event));
    if (echo_) {
        std::fprintf(echo_, "%s\n", lines_.back().c_str());
        // Flushed per line so the echo shows up at once even on a buffered stream.
        std::fflush(echo_);
    }
}

std::vector<std::string> LogOutput::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogOutput::takeLines()
{
    std::lock_guard lock(mutex_);
    // The old lines are returned and an empty vector left behind in one step under the lock, so no
    // line is lost or returned twice between takes.
    return std::exchange(lines_, {});
}

} // namespace sc::devices
