#pragma once

#include "platform/focus/FocusSource.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sc::focus {

enum class FocusBackend { None, X11, Wlroots, KWin, Gnome };

// What the choice looks at: the session's variables and whether KWin is on the session bus.
struct FocusEnvironment {
    std::string display;         // $DISPLAY
    std::string waylandDisplay;  // $WAYLAND_DISPLAY
    std::string currentDesktop;  // $XDG_CURRENT_DESKTOP, colon-separated names
    std::string sessionType;     // $XDG_SESSION_TYPE
    bool kwinOnBus = false;

    static FocusEnvironment fromProcess(const std::function<bool()>& kwinOnBus);
};

// The backend for a desktop, with the reason in words: KDE's script wherever KWin runs; GNOME
// on Wayland through its extension; any other Wayland compositor through the foreign-toplevel
// protocol (the source says at its start when the compositor does not offer it); X11 when there
// is a display and no Wayland session.
FocusBackend chooseFocusBackend(const FocusEnvironment& environment, std::string& why);
const char* focusBackendName(FocusBackend backend);

// The source of a backend; null for None. `scriptFolder`: where KWin's script is written.
std::unique_ptr<FocusSource> makeFocusSource(FocusBackend backend, const std::filesystem::path& scriptFolder);

// The source this process follows: one set with setFocusSource (tests, the simulator), else
// the one chosen for the session's desktop, printed with the reason on standard output; null
// when there is none (also printed).
std::shared_ptr<FocusSource> focusSource();
// Null returns to the desktop's choice at the next call.
void setFocusSource(std::shared_ptr<FocusSource> source);

} // namespace sc::focus
