/*
 * Gives the session keys and the current session dictionary CoreGraphics-style names, and forwards
 * to the process-wide session source.
 */
#include "platform/session/CGSession.h"

#include "platform/session/Session.h"
#include "platform/session/SessionDictionary.h"

#include <string>

namespace {

// Process-wide constants, never released.
CFStringRef makeConstant(std::string_view value)
{
    return new sc::core::String(std::string(value));
}

} // namespace

const CFStringRef kCGSessionLoginDoneKey = makeConstant(sc::session::kSessionLoginDoneKey);
const CFStringRef kCGSessionUserNameKey = makeConstant(sc::session::kSessionUserNameKey);
const CFStringRef kCGSessionUserIDKey = makeConstant(sc::session::kSessionUserIDKey);
const CFStringRef kCGSessionOnConsoleKey = makeConstant(sc::session::kSessionOnConsoleKey);

CFDictionaryRef CGSessionCopyCurrentDictionary()
{
    // The reference is detached from its wrapper so it is not released on return; the caller owns
    // it.
    return sc::session::sessionSource()->copyCurrentDictionary().detach();
}
