#include "PostedEventLog.h"

#include <string>

namespace sc::tools {
namespace {

// Command, Shift, Caps Lock, Option, Control and their right-hand twins, and fn.
bool isModifierKey(int code) { return code >= 54 && code <= 63; }

// Subtype of the media keys' system-defined events; their key sits in the data's high word.
constexpr int kAuxControlButtons = 8;

} // namespace

void PostedEventLog::emit(const HidEvent& event)
{
    switch (event.kind) {
    case HidEvent::Kind::KeyDown:
    case HidEvent::Kind::KeyUp: {
        const bool down = event.kind == HidEvent::Kind::KeyDown;
        const std::string code = std::to_string(event.keyCode);
        if (isModifierKey(event.keyCode)) {
            fLog.line((down ? "modifier down " : "modifier up ") + code);
        } else {
            fLog.line((down ? "key down " : "key up ") + code + (event.repeat ? " repeat" : ""));
        }
        return;
    }
    case HidEvent::Kind::FlagsChanged: {
        char text[32];
        std::snprintf(text, sizeof text, "flags 0x%06x", static_cast<unsigned>(event.flags));
        fLog.line(text);
        return;
    }
    case HidEvent::Kind::SystemDefined:
        if (event.subType == kAuxControlButtons) {
            fLog.line("aux " + std::to_string(event.data >> 16));
        } else {
            fLog.line("sysdefined " + std::to_string(event.subType));
        }
        return;
    case HidEvent::Kind::ButtonDown:
    case HidEvent::Kind::ButtonUp:
    case HidEvent::Kind::Motion:
    case HidEvent::Kind::Wheel:
        return;
    }
}

} // namespace sc::tools
