/*
 * Reports a session that never changes: the process's real user id from getuid, its name looked up
 * through the login system, logged in and on the console, so monitoring has nothing to start.
 */
#include "platform/session/ProcessUserSessionSource.h"

#include <unistd.h>
#include <utility>

namespace sc::session {

SessionState processUserSessionState(const LoginSystem& login)
{
    SessionState state;
    state.loginDone = true;
    state.userID = getuid();
    // An empty name when the login system has none for this uid.
    state.userName = login.userName(state.userID).value_or(std::string());
    state.onConsole = true;
    return state;
}

ProcessUserSessionSource::ProcessUserSessionSource(std::shared_ptr<LoginSystem> login) : fLogin(std::move(login)) {}

core::Ref<core::Dictionary> ProcessUserSessionSource::copyCurrentDictionary()
{
    return makeSessionDictionary(processUserSessionState(*fLogin));
}

IOReturn ProcessUserSessionSource::startMonitoring(core::RunLoop&, EventHandler)
{
    // The session never switches: nothing to watch.
    return kIOReturnSuccess;
}

} // namespace sc::session
