#pragma once

#include "platform/core/Values.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace sc::session {

// The keys of a login session's dictionary, as the agent reads them.
inline constexpr std::string_view kSessionLoginDoneKey = "kCGSessionLoginDoneKey";   // boolean
inline constexpr std::string_view kSessionUserNameKey = "kCGSSessionUserNameKey";    // string
inline constexpr std::string_view kSessionUserIDKey = "kCGSSessionUserIDKey";        // number
inline constexpr std::string_view kSessionOnConsoleKey = "kCGSSessionOnConsoleKey";  // boolean

// What a session source knows of its login session.
struct SessionState {
    bool loginDone = false;
    // Empty when the user has no name in the password database: the preference calls then
    // use the process's own user.
    std::string userName;
    uid_t userID = 0;
    // The session is the active one of its seat: its user is at the machine's console.
    bool onConsole = false;
};

// A new dictionary holding the four keys.
core::Ref<core::Dictionary> makeSessionDictionary(const SessionState& state);

} // namespace sc::session
