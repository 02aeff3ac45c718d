#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/Status.h"

#include <functional>
#include <string>
#include <vector>

namespace sc::focus {

// The application whose window is active, by the names the desktop gives it: on X11 the
// WM_CLASS class and instance, on Wayland the toplevel's app_id. The first name is the one to
// show; a rule may match any of them. No names: no application is in front.
struct FocusedApplication {
    std::vector<std::string> ids;

    bool none() const { return ids.empty(); }
    bool operator==(const FocusedApplication&) const = default;
};

// Where the agent learns which application is in front. One source per kind of desktop and a
// scripted one for tests and the simulator.
class FocusSource {
public:
    using Handler = std::function<void(const FocusedApplication&)>;

    virtual ~FocusSource() = default;

    // Starts reporting: `handler` runs on `loop`'s thread with the application in front, once
    // soon after the start and then at every change (a report may repeat the last one). A
    // failure is returned with its reason in `error`, and nothing is reported.
    virtual IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) = 0;
    // Nothing is reported after it returns; whatever the source set up on the desktop is taken
    // down. Harmless when not started.
    virtual void stop() = 0;

    // What the source is, for messages ("X11", "wlroots", ...).
    virtual const char* description() const = 0;
};

} // namespace sc::focus
