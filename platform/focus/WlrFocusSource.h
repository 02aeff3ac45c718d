#pragma once

#include "platform/core/RunLoopSource.h"
#include "platform/focus/FocusSource.h"

#include <map>
#include <optional>
#include <string>

struct wl_display;
struct wl_proxy;
struct wl_registry;

namespace sc::focus {

// wlroots compositors (sway, Hyprland, labwc, river): the foreign-toplevel manager announces
// every toplevel with its app_id and its states; the one in state "activated" is in front.
class WlrFocusSource final : public FocusSource {
public:
    // `display` null: $WAYLAND_DISPLAY.
    explicit WlrFocusSource(std::optional<std::string> display = std::nullopt);
    ~WlrFocusSource() override;

    // Fails when there is no Wayland display or it offers no foreign-toplevel manager.
    IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) override;
    void stop() override;
    const char* description() const override { return "wlroots (zwlr_foreign_toplevel_manager_v1)"; }

    // The per-toplevel state the protocol's events build up, applied at each "done".
    struct Toplevel {
        std::string appId;
        bool activated = false;
        std::string pendingAppId;
        bool pendingActivated = false;
    };

private:
    friend struct WlrCallbacks;
    void readEvents();
    void report(bool always);

    std::optional<std::string> fDisplayName;
    wl_display* fDisplay = nullptr;
    wl_registry* fRegistry = nullptr;
    wl_proxy* fManager = nullptr;
    std::uint32_t fManagerName = 0;
    std::uint32_t fManagerVersion = 0;
    std::map<wl_proxy*, Toplevel> fToplevels;
    std::optional<FocusedApplication> fReported;
    core::RunLoop* fLoop = nullptr;
    core::Ref<core::RunLoopSource> fSource;
    Handler fHandler;
};

} // namespace sc::focus
