#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/Status.h"
#include "platform/core/Values.h"

#include <functional>

namespace sc::session {

// The login session of this process becoming the active one of its seat, or ceasing to be.
// The values are the system event kinds the agent knows them by.
enum class SessionEvent { Activated = 10, Deactivated = 11 };

// Where the agent learns who is logged in and when its session switches. One real source per
// platform situation (systemd-logind, or none) and a scripted one for tests and the simulator.
class SessionSource {
public:
    using EventHandler = std::function<void(SessionEvent)>;

    virtual ~SessionSource() = default;

    // A new dictionary with the keys of SessionDictionary.h, or null when nothing is known of
    // the session (the caller reports it and treats it as not logged in).
    virtual core::Ref<core::Dictionary> copyCurrentDictionary() = 0;

    // Starts reporting session events: `handler` runs on `loop`'s thread. Once at a time; a
    // failure is reported on standard error and leaves the source without events.
    virtual IOReturn startMonitoring(core::RunLoop& loop, EventHandler handler) = 0;
    // Releases whatever monitoring holds; no event is delivered after it returns. Harmless when
    // not monitoring.
    virtual void stopMonitoring() = 0;

    // What the source is, for messages ("systemd-logind", "process user", "scripted").
    virtual const char* description() const = 0;
};

} // namespace sc::session
