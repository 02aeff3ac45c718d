/*
 * Test helpers that turn a session dictionary or a source's current dictionary into ReadSession,
 * which gtest can compare and print, and build fully set expected values. readSession(source)
 * gives nullopt when the source hands out no dictionary. readSession(dictionary) reads each key
 * only when it has the expected type, so a key of another type reads as none.
 */
#pragma once

#include "platform/session/SessionDictionary.h"
#include "platform/session/SessionSource.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace sc::session::test {

// A session dictionary as the agent reads it; a key that is missing or of another type reads
// as nothing.
struct ReadSession {
    std::optional<bool> loginDone;
    std::optional<std::string> userName;
    std::optional<std::int64_t> userID;
    std::optional<bool> onConsole;

    // Defaulted equality compares all four optionals, so a missing key never equals false or 0.
    friend bool operator==(const ReadSession&, const ReadSession&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ReadSession& s)
    {
        // Absent flags print as "none" so failure messages tell a missing key from false.
        auto flag = [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "none"; };
        return out << "{loginDone " << flag(s.loginDone) << ", user " << s.userName.value_or("<none>") << " ("
                   << (s.userID ? std::to_string(*s.userID) : "none") << "), onConsole " << flag(s.onConsole) << "}";
    }
};

inline ReadSession readSession(const core::Dictionary& d)
{
    ReadSession s;
    if (auto* b = d.getAs<core::Boolean>(kSessionLoginDoneKey)) s.loginDone = b->value();
    if (auto* n = d.getAs<core::String>(kSessionUserNameKey)) s.userName = n->value();
    if (auto* u = d.getAs<core::Number>(kSessionUserIDKey)) s.userID = u->int64Value();
    if (auto* b = d.getAs<core::Boolean>(kSessionOnConsoleKey)) s.onConsole = b->value();
    return s;
}

inline std::optional<ReadSession> readSession(SessionSource& source)
{
    auto dictionary = source.copyCurrentDictionary();
    // nullopt stands for no dictionary at all, unlike ReadSession{}, which is a dictionary with
    // none of the four keys usable.
    if (!dictionary) return std::nullopt;
    return readSession(*dictionary);
}

inline ReadSession expected(bool loginDone, std::string userName, std::int64_t userID, bool onConsole)
{
    // Every field is set, so a missing key can only be expected through ReadSession{} or by
    // building the struct directly.
    return ReadSession{loginDone, std::move(userName), userID, onConsole};
}

} // namespace sc::session::test
