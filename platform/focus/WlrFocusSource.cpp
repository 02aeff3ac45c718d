/*
 * Follows the active toplevel on wlroots compositors through the foreign-toplevel manager. start()
 * connects, finds the manager global in a first round trip, binds it and waits two more so the
 * existing toplevels and their states are in fToplevels before the first report. Each handle's
 * app_id and state events fill pending fields that done copies into the applied ones; closed drops
 * the handle. readEvents() dispatches what the descriptor brought, then report() hands on the
 * first activated toplevel with an app_id, only when that differs from the last report.
 */
#include "platform/focus/WlrFocusSource.h"

#include "platform/core/RunLoop.h"
#include "platform/focus/ForeignToplevelProtocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sc::focus {

// The protocol's events, forwarded to the source.
struct WlrCallbacks {
    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version)
    {
        auto* source = static_cast<WlrFocusSource*>(data);
        // Only the first manager global is kept; its version is capped at the highest one the
        // listener tables describe.
        if (std::strcmp(interface, wlr::kToplevelManagerInterface.name) != 0 || source->fManagerName) return;
        source->fManagerName = name;
        source->fManagerVersion = std::min(version, wlr::kHighestVersion);
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}

    static void toplevel(void* data, wl_proxy*, wl_proxy* handle)
    {
        auto* source = static_cast<WlrFocusSource*>(data);
        // A new handle has nothing applied, so it counts as not activated until its first done.
        source->fToplevels.emplace(handle, WlrFocusSource::Toplevel{});
        // The listener table is passed as the generic function-pointer array libwayland expects;
        // its order must follow the handle's event order.
        wl_proxy_add_listener(handle, reinterpret_cast<void (**)(void)>(const_cast<wlr::HandleListener*>(&kHandle)),
                              source);
    }
    static void finished(void* data, wl_proxy*)
    {
        auto* source = static_cast<WlrFocusSource*>(data);
        std::fprintf(stderr, "focus: the compositor stopped telling which toplevel is active\n");
        // The map is only cleared, so later events for those handles find no entry and are
        // dropped.
        source->fToplevels.clear();
    }

    static WlrFocusSource::Toplevel* find(void* data, wl_proxy* handle)
    {
        auto& toplevels = static_cast<WlrFocusSource*>(data)->fToplevels;
        const auto it = toplevels.find(handle);
        return it == toplevels.end() ? nullptr : &it->second;
    }
    static void title(void*, wl_proxy*, const char*) {}
    static void appId(void* data, wl_proxy* handle, const char* appId)
    {
        // A null app_id is stored as empty, which report() skips.
        if (auto* toplevel = find(data, handle)) toplevel->pendingAppId = appId ? appId : "";
    }
    static void output(void*, wl_proxy*, wl_proxy*) {}
    static void state(void* data, wl_proxy* handle, wl_array* states)
    {
        auto* toplevel = find(data, handle);
        if (!toplevel) return;
        // Each state event carries the full set, so the flag is recomputed from scratch rather
        // than accumulated.
        toplevel->pendingActivated = false;
        const auto* values = static_cast<const std::uint32_t*>(states->data);
        // The array's size is in bytes: three states give size 12 and three values read.
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            if (values[i] == wlr::kStateActivated) toplevel->pendingActivated = true;
        }
    }
    static void done(void* data, wl_proxy* handle)
    {
        if (auto* toplevel = find(data, handle)) {
            // Applied only at done, so a report never mixes an old app_id with a new state.
            toplevel->appId = toplevel->pendingAppId;
            toplevel->activated = toplevel->pendingActivated;
        }
    }
    static void closed(void* data, wl_proxy* handle)
    {
        static_cast<WlrFocusSource*>(data)->fToplevels.erase(handle);
        // The entry is erased first, then the destroy request is queued for the compositor before
        // the local proxy is freed.
        wl_proxy_marshal(handle, wlr::kHandleDestroy);
        wl_proxy_destroy(handle);
    }
    static void parent(void*, wl_proxy*, wl_proxy*) {}

    static constexpr wl_registry_listener kRegistry{global, globalRemove};
    static constexpr wlr::ManagerListener kManager{toplevel, finished};
    // output serves both output_enter and output_leave, which share a signature.
    static constexpr wlr::HandleListener kHandle{title, appId, output, output, state, done, closed, parent};
};

WlrFocusSource::WlrFocusSource(std::optional<std::string> display) : fDisplayName(std::move(display)) {}

WlrFocusSource::~WlrFocusSource() { stop(); }

IOReturn WlrFocusSource::start(core::RunLoop& loop, Handler handler, std::string& error)
{
    stop();
    // A null name lets libwayland choose the display from the environment.
    fDisplay = wl_display_connect(fDisplayName ? fDisplayName->c_str() : nullptr);
    if (!fDisplay) {
        error = "cannot connect to the Wayland display";
        return kIOReturnNotAttached;
    }
    fRegistry = wl_display_get_registry(fDisplay);
    wl_registry_add_listener(fRegistry, &WlrCallbacks::kRegistry, this);
    // The first round trip delivers the registry's globals, so fManagerName is known when it
    // returns.
    if (wl_display_roundtrip(fDisplay) < 0 || !fManagerName) {
        error = "the Wayland compositor offers no zwlr_foreign_toplevel_manager_v1";
        stop();
        return kIOReturnUnsupported;
    }
    fManager = static_cast<wl_proxy*>(
        wl_registry_bind(fRegistry, fManagerName, &wlr::kToplevelManagerInterface, fManagerVersion));
    wl_proxy_add_listener(fManager, reinterpret_cast<void (**)(void)>(const_cast<wlr::ManagerListener*>(&WlrCallbacks::kManager)),
                          this);
    // The toplevels there now, each with its states, arrive before the second round trip ends.
    if (wl_display_roundtrip(fDisplay) < 0 || wl_display_roundtrip(fDisplay) < 0) {
        error = "the Wayland compositor went away";
        stop();
        return kIOReturnNotResponding;
    }
    fLoop = &loop;
    fHandler = std::move(handler);
    // The callback captures this; stop() invalidates and removes the source before the display is
    // disconnected.
    fSource = core::RunLoopSource::withFileDescriptor(wl_display_get_fd(fDisplay), [this] { readEvents(); });
    loop.addSource(fSource.get());
    // true: the first result is reported even when it is the empty application.
    report(true);
    return kIOReturnSuccess;
}

void WlrFocusSource::stop()
{
    if (fSource) {
        fSource->invalidate();
        if (fLoop) fLoop->removeSource(fSource.get());
        fSource = nullptr;
    }
    if (fDisplay) {
        // Handles are freed locally only; the manager's stop request follows, and the flush sends
        // it before disconnecting.
        for (auto& [handle, toplevel] : fToplevels) wl_proxy_destroy(handle);
        fToplevels.clear();
        if (fManager) {
            wl_proxy_marshal(fManager, wlr::kManagerStop);
            wl_proxy_destroy(fManager);
        }
        if (fRegistry) wl_registry_destroy(fRegistry);
        wl_display_flush(fDisplay);
        wl_display_disconnect(fDisplay);
    }
    fDisplay = nullptr;
    fRegistry = nullptr;
    fManager = nullptr;
    // Back to zero so the next start's registry scan can take a manager again.
    fManagerName = 0;
    fReported.reset();
    fLoop = nullptr;
    fHandler = nullptr;
}

void WlrFocusSource::readEvents()
{
    // Never blocks: the loop saw the descriptor readable, and a read finding nothing is no error.
    while (wl_display_prepare_read(fDisplay) != 0) wl_display_dispatch_pending(fDisplay);
    // Requests queued while dispatching are sent before reading, so none waits behind the read.
    wl_display_flush(fDisplay);
    // A failed read or dispatch means the connection is gone; invalidating the source stops
    // further wakeups, and the display stays open until stop().
    if (wl_display_read_events(fDisplay) < 0 || wl_display_dispatch_pending(fDisplay) < 0) {
        std::fprintf(stderr, "focus: lost the Wayland display; the application in front is no longer followed\n");
        fSource->invalidate();
        return;
    }
    wl_display_flush(fDisplay);
    // false: only a change of application is reported.
    report(false);
}

void WlrFocusSource::report(bool always)
{
    // Read after the whole batch: a focus moving from one toplevel to another shows first one
    // deactivated, then the other activated, and the moment between is no change of application.
    FocusedApplication application;
    // std::map orders by handle pointer, so if several toplevels claim activated, the lowest
    // pointer with an app_id wins.
    for (const auto& [handle, toplevel] : fToplevels) {
        if (toplevel.activated && !toplevel.appId.empty()) {
            application.ids = {toplevel.appId};
            break;
        }
    }
    // An unset fReported never equals a value, so the first result after start always passes.
    if (!always && fReported == application) return;
    fReported = application;
    if (fHandler) fHandler(application);
}

} // namespace sc::focus
