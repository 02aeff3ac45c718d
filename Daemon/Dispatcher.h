#pragma once

// The driver's messages carried out: keys, macros, advanced commands, key repeat and on-the-fly
// sensitivity with its overlay. `DriverNotifProc` (CallBacks.h) receives the words; this unit
// also keeps, per input, the keys the agent pressed for it, so that every press it posts is
// released exactly once whatever the profile, the mouse or the session do meanwhile.
#include "platform/core/CFRunLoop.h"

// The key-repeat timer's callback: repeats the key while its timer is the current one.
void RepeatKey(CFRunLoopTimerRef timer, void* info);

// Releases every key still held for an input and retires the key repeat: a profile switch, a
// detach, the session going inactive and quit leave nothing pressed.
void ReleaseHeldKeys();
// Closes the sensitivity overlay of a hold whose end will never come (detach, session, quit).
void CloseSensOverlay();

// A key repeat is current (for the tests).
bool IsKeyRepeating();
