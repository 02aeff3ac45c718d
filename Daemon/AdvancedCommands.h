#pragma once

// Advanced commands: 16-bit codes (low byte 0) for editing and window shortcuts, desktop keys,
// media control, volume and eject, resolution steps and profile switches.
#include "platform/core/BaseTypes.h"

#include <span>

// What a command needs of the rest of the agent: the preference object's resolution (index 0 to
// 3) and profile (1 to 5), whose setters apply the change to the driver and tell the
// configurator, and the media scripts among the agent's resources.
class AdvancedCommandHost {
public:
    virtual int GetDpi() = 0;
    virtual void SetDpi(int resolution) = 0;
    virtual int GetProfile() = 0;
    virtual void SetProfile(int profile) = 0;
    // Runs the compiled script of that name ("Play", "NextTrack", ...) and waits for it; a
    // missing script does nothing.
    virtual void RunMediaScript(const char* name) = 0;

protected:
    ~AdvancedCommandHost() = default;
};

// Where resolution, profile and media commands go; null (the start): they do nothing.
void SetAdvancedCommandHost(AdvancedCommandHost* host);

// Performs the command; an unknown code does nothing.
void DoAdvancedCommand(UInt16 code);

// One key chord: the modifiers pressed in this order (released in reverse), then the key.
struct KeyChord {
    UInt16 code;
    const char* menuKey;
    UInt8 modifiers[3];
    int modifierCount;
    UInt8 key;
};

// Every chord command, in code order.
std::span<const KeyChord> AdvancedKeyChords();
