#pragma once

#include "platform/session/LoginSystem.h"
#include "platform/session/SessionDictionary.h"
#include "platform/session/SessionSource.h"

#include <memory>

namespace sc::session {

// The process's real user, logged in on the console.
SessionState processUserSessionState(const LoginSystem& login);

// Where no login manager keeps sessions: the process's own (real) user counts as logged in on
// the console, for as long as the process lives, so there are no events.
class ProcessUserSessionSource final : public SessionSource {
public:
    explicit ProcessUserSessionSource(std::shared_ptr<LoginSystem> login);

    core::Ref<core::Dictionary> copyCurrentDictionary() override;
    IOReturn startMonitoring(core::RunLoop& loop, EventHandler handler) override;
    void stopMonitoring() override {}
    const char* description() const override { return "process user"; }

private:
    std::shared_ptr<LoginSystem> fLogin;
};

} // namespace sc::session
