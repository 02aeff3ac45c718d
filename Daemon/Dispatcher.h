#pragma once

// The driver's messages carried out: keys, macros, advanced commands, key repeat and on-the-fly
// sensitivity with its overlay. `DriverNotifProc` (CallBacks.h) receives the words; this unit
// also keeps, per input, what the input's press started (the keys the agent pressed for it, the
// driver's on-the-fly hold), so that every press is ended once, by what it started, whatever the
// profile, the mouse or the session do meanwhile.
#include "platform/core/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"

// The key-repeat timer's callback: repeats the key while its timer is the current one.
void RepeatKey(CFRunLoopTimerRef timer, void* info);

// Why the agent lets go of everything it holds for the mouse.
enum class LetGoReason {
    ProfileSwitch,   // the inputs are about to mean something else
    SessionInactive, // the user's session left the console
    MouseChange,     // the agent moves to another mouse, or its mouse went
    DaemonLoss,      // swiftcrest-driverd went, and its mice with it
    Quit,
};

// Lets go of everything held for the mouse: the keys pressed for its inputs (posted as released),
// the key repeat, a macro in progress (and the words waiting for it), and the sensitivity gauge.
// The words still to come of a press that goes on (an on-the-fly hold's) do nothing more. When the
// daemon is lost the keys are let go in the agent's books only: the daemon released them when the
// agent's connection went, and there is no registry to post to.
void ReleaseEverythingHeld(LetGoReason reason);
// A driver the agent listened to is gone: what it knew of its presses goes with it.
void ForgetDriver(io_service_t service);

// A key repeat is current (for the tests).
bool IsKeyRepeating();
// A macro is playing (for the tests).
bool IsMacroPlaying();
