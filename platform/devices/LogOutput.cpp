#include "LogOutput.h"

#include <cstdio>
#include <utility>

namespace sc::devices {

std::string LogOutput::describe(const HidEvent& event)
{
    char line[64];
    switch (event.kind) {
    case HidEvent::Kind::ButtonDown: std::snprintf(line, sizeof line, "button %d down", event.button); break;
    case HidEvent::Kind::ButtonUp: std::snprintf(line, sizeof line, "button %d up", event.button); break;
    case HidEvent::Kind::Motion: std::snprintf(line, sizeof line, "motion %d %d", event.dx, event.dy); break;
    case HidEvent::Kind::Wheel: std::snprintf(line, sizeof line, "wheel %d", event.wheel); break;
    case HidEvent::Kind::KeyDown: std::snprintf(line, sizeof line, "key 0x%02x down", event.keyCode & 0xFF); break;
    case HidEvent::Kind::KeyUp: std::snprintf(line, sizeof line, "key 0x%02x up", event.keyCode & 0xFF); break;
    }
    return line;
}

void LogOutput::emit(const HidEvent& event)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(describe(event));
}

std::vector<std::string> LogOutput::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogOutput::takeLines()
{
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

} // namespace sc::devices
