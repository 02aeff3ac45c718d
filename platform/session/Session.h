#pragma once

#include "platform/session/LoginSystem.h"
#include "platform/session/SessionSource.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace sc::session {

// The source for this process: systemd-logind when it keeps seats and this process belongs to
// one of its sessions; otherwise the process's own user.
std::unique_ptr<SessionSource> chooseSessionSource(std::shared_ptr<LoginSystem> login);

// The process-wide source, chosen on first use with the real login system. Shared: a caller's
// reference stays good while another thread replaces it.
std::shared_ptr<SessionSource> sessionSource();
// Replaces it (tests, the simulator); null returns to the real choice at next use. Monitoring
// for observers moves to the new source on the same loop.
void setSessionSource(std::shared_ptr<SessionSource> source);

using SessionObserverId = std::uint64_t;

// `observer` runs for every session event of this process. The first observer starts the
// source monitoring on the current thread's run loop, where every observer then runs; removing
// the last one releases the monitor.
SessionObserverId addSessionObserver(std::function<void(SessionEvent)> observer);
void removeSessionObserver(SessionObserverId id);

} // namespace sc::session
