#pragma once

// Synthetic keyboard and system-defined events, posted to the HID system as if they came from a
// keyboard, through one connection opened on first use and kept for the life of the process.
#include "common/MappingData.h" // DoHidKeyEvent's flags are the aux text's kAuxKeyDown, kAuxKeyUp
#include "common/PrintMessages.h"
#include "platform/iokit/user/IOHIDLib.h"

// The connection to the HID system (0 when it cannot be opened now; the next call tries again).
io_connect_t GetEventDriver();
// The HID system went with swiftcrest-driverd: its connection and the modifiers announced to it
// are forgotten, without a word to a registry that is gone. The next post opens a new one.
void ForgetEventDriver();

// Called before a key sequence; nothing to do.
void BeginHidKeySequence();
// Forgets every modifier and announces that none is held.
kern_return_t EndHidKeySequence();

// Flags: 0x200 key down, 0x100 key up, 0x300 both (down first). A modifier key (55 to 59) with
// flags other than 0x300 is a modifier change: announced as global event flags, or with `direct`
// posted as that key itself, leaving the announced flags alone.
kern_return_t DoHidKeyEvent(UInt8 key, int flags, bool repeat, bool direct);
bool IsModifier(UInt8 key);

// A press of an auxiliary control key (volume up 0, down 1, mute 7); no release follows.
kern_return_t DoHidAuxKeyEvent(UInt8 keyType);
// A system-defined event of that subtype (eject is 10).
kern_return_t DoHidSysDefinedKeyEvent(UInt8 subType);

inline constexpr UInt8 kKeyCommand = 55;
inline constexpr UInt8 kKeyShift = 56;
inline constexpr UInt8 kKeyCapsLock = 57;
inline constexpr UInt8 kKeyOption = 58;
inline constexpr UInt8 kKeyControl = 59;
