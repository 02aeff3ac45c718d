/*
 * Follows the focused window under GNOME Shell through a Shell extension that owns a well-known
 * bus name. start() watches NameOwnerChanged for that name and subscribes to the extension's
 * FocusChanged signal, then asks GetFocused once if the name already has an owner. The owner's
 * unique name, kept in fReporter, is the only sender whose FocusChanged is taken; when the owner
 * changes, a vanished owner reports no application and a new owner is asked at once. Every path
 * ends in deliver(), which turns the WM class and application id into the list of ids handed to
 * the handler.
 */
#include "platform/focus/GnomeFocusSource.h"

#include <systemd/sd-bus.h>

#include <cstdio>

namespace sc::focus {

// Static entry points for sd-bus, friends of the source so they reach its private state; userdata
// is the GnomeFocusSource registered in start().
struct GnomeCallbacks {
    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* source = static_cast<GnomeFocusSource*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // NameOwnerChanged carries the name, the old owner and the new owner; an unreadable
        // message is ignored and fReporter stays as it was.
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        // An empty new owner means the name was released, so fReporter becomes empty and no later
        // FocusChanged sender matches it.
        source->fReporter = newOwner ? newOwner : "";
        if (source->fReporter.empty()) {
            std::printf("focus: the GNOME Shell extension %s went away; per-application profiles wait for it\n",
                        GnomeFocusSource::kExtensionUuid);
            std::fflush(stdout);
            // Reports an empty application so nothing stays in front while the extension is away.
            source->deliver("", "");
        } else {
            // A new owner may already have a focused window, so it is asked now instead of waiting
            // for the next signal.
            source->askFocused();
        }
        return 0;
    }

    static int focusChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* source = static_cast<GnomeFocusSource*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        // Only signals whose sender is the current owner's unique name are taken; with no owner
        // fReporter is empty and nothing matches.
        if (!sender || source->fReporter != sender) return 0;
        const char* wmClass = nullptr;
        const char* appId = nullptr;
        if (sd_bus_message_read(message, "ss", &wmClass, &appId) >= 0) source->deliver(wmClass, appId);
        return 0;
    }
};

GnomeFocusSource::~GnomeFocusSource() { stop(); }

IOReturn GnomeFocusSource::start(core::RunLoop& loop, Handler handler, std::string& error)
{
    // Restarts from a clean state: an earlier connection, its slots and its handler are dropped
    // first.
    stop();
    if (!fBus.open(error)) return kIOReturnNotAttached;
    fHandler = std::move(handler);
    // The watch names the reporter: the agent is not woken for every other client's name.
    const std::string rule =
        std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") + kBusName + "'";
    // Both subscriptions share r: the second is tried only if the first worked, and either failure
    // tears everything down.
    int r = sd_bus_add_match(fBus.get(), &fOwnerWatch, rule.c_str(), GnomeCallbacks::ownerChanged, this);
    if (r >= 0) {
        r = sd_bus_match_signal(fBus.get(), &fFocusSignal, kBusName, kObjectPath, kInterface, "FocusChanged",
                                GnomeCallbacks::focusChanged, this);
    }
    if (r < 0) {
        error = "cannot listen for the GNOME Shell extension on the session bus";
        stop();
        return kIOReturnError;
    }
    // When the extension is already running its owner is asked at once; otherwise the source waits
    // for NameOwnerChanged.
    if (fBus.nameOwner(kBusName, &fReporter)) {
        askFocused();
    } else {
        std::printf("focus: the GNOME Shell extension %s is not enabled; enable it with "
                    "\"gnome-extensions enable %s\" (and log in again if GNOME Shell does not list it yet)\n",
                    kExtensionUuid, kExtensionUuid);
        std::fflush(stdout);
    }
    fBus.attach(loop);
    return kIOReturnSuccess;
}

void GnomeFocusSource::stop()
{
    // Slots are released before the bus is closed, and both are reset so a second stop() has
    // nothing left to release.
    sd_bus_slot_unref(fOwnerWatch);
    sd_bus_slot_unref(fFocusSignal);
    fOwnerWatch = nullptr;
    fFocusSignal = nullptr;
    fBus.close();
    fReporter.clear();
    fHandler = nullptr;
}

void GnomeFocusSource::askFocused()
{
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* wmClass = nullptr;
    const char* appId = nullptr;
    // A synchronous call to the owner's unique name; the two strings read point into reply, so
    // they are used before it is unreffed below.
    if (sd_bus_call_method(fBus.get(), fReporter.c_str(), kObjectPath, kInterface, "GetFocused", &error, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "ss", &wmClass, &appId) >= 0) {
        deliver(wmClass, appId);
    } else {
        // error.message stays unset when the call worked but the reply did not read as two
        // strings.
        std::fprintf(stderr, "focus: the GNOME Shell extension did not answer: %s\n",
                     error.message ? error.message : "a malformed reply");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
}

void GnomeFocusSource::deliver(const char* wmClass, const char* appId)
{
    FocusedApplication application;
    // WM class first, then the application id unless it is empty or equal to the class; "firefox"
    // and "firefox" give one id, two empty strings give an empty list.
    if (*wmClass) application.ids.emplace_back(wmClass);
    if (*appId && std::string_view(appId) != wmClass) application.ids.emplace_back(appId);
    if (fHandler) fHandler(application);
}

} // namespace sc::focus
