#pragma once

// The login session dictionary under the names the agent calls. Keys hold the values of
// SessionDictionary.h.
#include "platform/core/CoreFoundation.h"

extern const CFStringRef kCGSessionLoginDoneKey;
extern const CFStringRef kCGSessionUserNameKey;
extern const CFStringRef kCGSessionUserIDKey;
extern const CFStringRef kCGSessionOnConsoleKey;

// The dictionary of this process's login session from the process-wide session source; the
// caller owns one reference. Null when nothing is known of the session.
CFDictionaryRef CGSessionCopyCurrentDictionary();
