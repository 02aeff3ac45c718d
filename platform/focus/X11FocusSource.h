#pragma once

#include "platform/core/RunLoopSource.h"
#include "platform/focus/FocusSource.h"

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace sc::focus {

// The X11 desktop: the window manager names the active window in the root window's
// _NET_ACTIVE_WINDOW; each change arrives as a PropertyNotify, and the window's WM_CLASS gives
// its class and instance. Nothing is polled.
class X11FocusSource final : public FocusSource {
public:
    // `display` null: $DISPLAY.
    explicit X11FocusSource(std::optional<std::string> display = std::nullopt);
    ~X11FocusSource() override;

    IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) override;
    void stop() override;
    const char* description() const override { return "X11 (_NET_ACTIVE_WINDOW)"; }

    // The class and instance of a WM_CLASS value: two NUL-terminated strings, instance first.
    // Either may be missing or empty in what a client stored; empty names are left out.
    static FocusedApplication applicationFromWmClass(std::string_view value);

private:
    void readEvents();
    void report();
    std::string readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, bool& present);

    std::optional<std::string> fDisplayName;
    xcb_connection_t* fConnection = nullptr;
    xcb_window_t fRoot = 0;
    xcb_atom_t fActiveWindowAtom = 0;
    core::RunLoop* fLoop = nullptr;
    core::Ref<core::RunLoopSource> fSource;
    Handler fHandler;
};

} // namespace sc::focus
