/*
 * Decides which FocusSource the process follows. It reads the session variables into a
 * FocusEnvironment, asks the session bus whether KWin is there only when the desktop list names
 * KDE, and ranks the backends in chooseFocusBackend. A source set with setFocusSource is kept
 * under sMutex and handed out to every caller. Without one, focusSource does not store what it
 * builds, so each call chooses, prints and constructs again.
 */
#include "platform/focus/FocusSourceChoice.h"

#include "platform/focus/BusConnection.h"
#include "platform/focus/GnomeFocusSource.h"
#include "platform/focus/KWinFocusSource.h"
#include "platform/focus/WlrFocusSource.h"
#include "platform/focus/X11FocusSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace sc::focus {

namespace {

std::string variable(const char* name)
{
    // An unset variable and an empty one both become the empty string.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// XDG_CURRENT_DESKTOP lists names such as "KDE" or "ubuntu:GNOME"; case is not agreed upon.
bool desktopIs(const std::string& desktops, std::string_view name)
{
    // Whole entries are compared case-insensitively, and ranges::equal also checks their lengths.
    // So "ubuntu:GNOME" matches "gnome" on its second entry, "KDEX" does not match "KDE", and an
    // empty list matches nothing.
    std::stringstream list(desktops);
    std::string entry;
    while (std::getline(list, entry, ':')) {
        if (std::ranges::equal(entry, name, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                                        std::tolower(static_cast<unsigned char>(b)); })) {
            return true;
        }
    }
    return false;
}

} // namespace

FocusEnvironment FocusEnvironment::fromProcess(const std::function<bool()>& kwinOnBus)
{
    FocusEnvironment environment;
    environment.display = variable("DISPLAY");
    environment.waylandDisplay = variable("WAYLAND_DISPLAY");
    environment.currentDesktop = variable("XDG_CURRENT_DESKTOP");
    environment.sessionType = variable("XDG_SESSION_TYPE");
    // Short-circuits so the bus is only queried when KDE is listed; a null function counts as no
    // KWin.
    environment.kwinOnBus = desktopIs(environment.currentDesktop, "KDE") && kwinOnBus && kwinOnBus();
    return environment;
}

FocusBackend chooseFocusBackend(const FocusEnvironment& environment, std::string& why)
{
    // KWin is checked first, on X11 or Wayland alike. GNOME on X11 fails the Wayland test and
    // falls through to X11. XDG_SESSION_TYPE=wayland without WAYLAND_DISPLAY can reach GNOME but
    // not wlroots, so it ends at X11 when DISPLAY is set.
    const bool wayland = !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
    if (environment.kwinOnBus) {
        why = "KDE Plasma with KWin on the session bus";
        return FocusBackend::KWin;
    }
    if (wayland && desktopIs(environment.currentDesktop, "GNOME")) {
        why = "GNOME on Wayland, which tells the focus only to its Shell extension";
        return FocusBackend::Gnome;
    }
    if (!environment.waylandDisplay.empty()) {
        why = "a Wayland session (WAYLAND_DISPLAY=" + environment.waylandDisplay + ") not of KDE or GNOME";
        return FocusBackend::Wlroots;
    }
    if (!environment.display.empty()) {
        why = "an X11 session (DISPLAY=" + environment.display + ")";
        return FocusBackend::X11;
    }
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return FocusBackend::None;
}

const char* focusBackendName(FocusBackend backend)
{
    switch (backend) {
    case FocusBackend::X11: return "X11";
    case FocusBackend::Wlroots: return "wlroots";
    case FocusBackend::KWin: return "KDE";
    case FocusBackend::Gnome: return "GNOME";
    case FocusBackend::None: break;
    }
    // None, or any value the switch does not list, reads as "none".
    return "none";
}

namespace {

std::mutex sMutex;
std::shared_ptr<FocusSource> sSource;

bool kwinOnSessionBus()
{
    // A short-lived connection that its destructor closes on return; failing to open counts as no
    // KWin.
    BusConnection bus;
    std::string error;
    return bus.open(error) && bus.nameOwner("org.kde.KWin");
}

} // namespace

std::shared_ptr<FocusSource> focusSource()
{
    {
        std::lock_guard lock(sMutex);
        if (sSource) return sSource;
    }
    std::string why;
    const FocusBackend backend = chooseFocusBackend(FocusEnvironment::fromProcess(kwinOnSessionBus), why);
    if (backend == FocusBackend::None) {
        std::printf("focus: no source of the application in front (%s); per-application profiles are off\n", why.c_str());
    } else {
        std::printf("focus: following the application in front through %s: %s\n", focusBackendName(backend), why.c_str());
    }
    std::fflush(stdout);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The KWin script goes in $XDG_RUNTIME_DIR/swiftcrest, or an empty path when the variable is
    // unset or empty.
    return makeFocusSource(backend, runtime && *runtime ? std::filesystem::path(runtime) / "swiftcrest" : std::filesystem::path());
}

void setFocusSource(std::shared_ptr<FocusSource> source)
{
    std::lock_guard lock(sMutex);
    sSource = std::move(source);
}

std::unique_ptr<FocusSource> makeFocusSource(FocusBackend backend, const std::filesystem::path& scriptFolder)
{
    switch (backend) {
    case FocusBackend::X11: return std::make_unique<X11FocusSource>();
    case FocusBackend::Wlroots: return std::make_unique<WlrFocusSource>();
    case FocusBackend::KWin: return std::make_unique<KWinFocusSource>(scriptFolder);
    case FocusBackend::Gnome: return std::make_unique<GnomeFocusSource>();
    case FocusBackend::None: break;
    }
    return nullptr;
}

} // namespace sc::focus
