#pragma once

#include "platform/core/RunLoopSource.h"
#include "platform/session/LoginSystem.h"
#include "platform/session/SessionSource.h"

#include <memory>
#include <string>

namespace sc::session {

// The process's own logind session, never another: its user, whether its login is done and
// whether it is the active session of its seat. A login monitor watched by the run loop turns
// changes of that last fact into Activated and Deactivated events.
class SdLoginSessionSource final : public SessionSource {
public:
    SdLoginSessionSource(std::shared_ptr<LoginSystem> login, std::string session);
    ~SdLoginSessionSource() override;

    core::Ref<core::Dictionary> copyCurrentDictionary() override;
    IOReturn startMonitoring(core::RunLoop& loop, EventHandler handler) override;
    void stopMonitoring() override;
    const char* description() const override { return "systemd-logind"; }

    const std::string& sessionId() const noexcept { return fSession; }

private:
    bool isOnConsole() const;
    void monitorReadable();

    std::shared_ptr<LoginSystem> fLogin;
    std::string fSession;
    std::unique_ptr<LoginMonitor> fMonitor;
    core::Ref<core::RunLoopSource> fMonitorSource;
    EventHandler fHandler;
    bool fWasOnConsole = false;
};

} // namespace sc::session
