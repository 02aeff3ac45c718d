/*
 * Follows the active window under KWin by having KWin run a script that calls back into this
 * process. start() checks that KWin owns its bus name, publishes an object with a WindowActivated
 * method, writes the script with this connection's unique name filled in, and asks KWin's
 * Scripting interface to load and start it under a fixed plugin name. Each WindowActivated call
 * from KWin's unique name becomes a FocusedApplication for the handler. stop() unloads the script
 * if it was loaded, drops the object, closes the bus and deletes the script file.
 */
#include "platform/focus/KWinFocusSource.h"

#include "platform/focus/KWinScript.h"

#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace sc::focus {

namespace {

constexpr const char* kKWinService = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

void replaceAll(std::string& text, std::string_view what, const std::string& with)
{
    // Searching resumes just past the inserted text, so a replacement containing the placeholder
    // is not replaced again; "@A@-@A@" with "x" becomes "x-x".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

} // namespace

struct KWinCallbacks {
    static int windowActivated(sd_bus_message* message, void* userdata, sd_bus_error* error)
    {
        auto* source = static_cast<KWinFocusSource*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        // Callers other than the unique name of KWin recorded at start() get an access-denied
        // error instead of being reported.
        if (!sender || source->fKWin != sender) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin reports the active window");
        }
        const char* resourceClass = nullptr;
        const char* resourceName = nullptr;
        const int r = sd_bus_message_read(message, "ss", &resourceClass, &resourceName);
        // A negative result is returned so sd-bus answers the call with an error.
        if (r < 0) return r;
        FocusedApplication application;
        if (*resourceClass) application.ids.emplace_back(resourceClass);
        // The class comes first; the name follows only when it is non-empty and differs from the
        // class.
        if (*resourceName && std::string_view(resourceName) != resourceClass) application.ids.emplace_back(resourceName);
        if (source->fHandler) source->fHandler(application);
        // The method has no output, so an empty reply completes the call for the script.
        return sd_bus_reply_method_return(message, "");
    }

    // One method taking two strings and returning nothing; SD_BUS_VTABLE_UNPRIVILEGED lets any
    // caller reach it, and the sender check in windowActivated does the filtering.
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("WindowActivated", "ss", "", windowActivated, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
};

KWinFocusSource::KWinFocusSource(std::filesystem::path scriptFolder) : fScriptFolder(std::move(scriptFolder)) {}

KWinFocusSource::~KWinFocusSource() { stop(); }

std::string KWinFocusSource::scriptText(const std::string& service)
{
    // Every occurrence of each placeholder in kKWinScript is replaced.
    std::string text(kKWinScript);
    replaceAll(text, "@SERVICE@", service);
    replaceAll(text, "@PATH@", kObjectPath);
    replaceAll(text, "@INTERFACE@", kInterface);
    return text;
}

// Calls a method on KWin's Scripting object and waits for the answer; the variadic arguments are
// appended with the signature in types, none when types is null.
bool KWinFocusSource::callScripting(const char* method, std::string& error, const char* types, ...)
{
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(fBus.get(), &call, kKWinService, kScriptingPath, kScriptingInterface, method);
    if (r >= 0 && types) {
        va_list arguments;
        va_start(arguments, types);
        r = sd_bus_message_appendv(call, types, arguments);
        va_end(arguments);
    }
    if (r >= 0) r = sd_bus_call(fBus.get(), call, 0, &busError, &reply);
    bool ok = r >= 0;
    // loadScript answers with a script id; a negative id counts as a refusal even though the call
    // itself succeeded.
    if (ok && std::strcmp(method, "loadScript") == 0) {
        std::int32_t id = -1;
        ok = sd_bus_message_read(reply, "i", &id) >= 0 && id >= 0;
        if (!ok) error = "KWin refused to load the script";
    } else if (!ok) {
        error = std::string("KWin's scripting interface failed: ") +
                (busError.message ? busError.message : std::strerror(-r));
    }
    sd_bus_error_free(&busError);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return ok;
}

IOReturn KWinFocusSource::start(core::RunLoop& loop, Handler handler, std::string& error)
{
    stop();
    // An empty folder is how the caller signals that there is no runtime directory.
    if (fScriptFolder.empty()) {
        error = "XDG_RUNTIME_DIR is not set, so there is no private place for KWin's script";
        return kIOReturnNotAttached;
    }
    if (!fBus.open(error)) return kIOReturnNotAttached;
    if (!fBus.nameOwner(kKWinService, &fKWin)) {
        error = "KWin is not on the session bus";
        stop();
        return kIOReturnNotAttached;
    }
    const char* unique = nullptr;
    // The unique name goes into the script so KWin calls this connection; a missing one is treated
    // below like a failed registration.
    sd_bus_get_unique_name(fBus.get(), &unique);
    const int r = sd_bus_add_object_vtable(fBus.get(), &fObject, kObjectPath, kInterface, KWinCallbacks::kVtable, this);
    if (r < 0 || !unique) {
        error = "cannot offer the focus interface on the session bus";
        stop();
        return kIOReturnError;
    }
    fHandler = std::move(handler);
    // The process id in the file name keeps two agents from writing the same file.
    fScriptFile = fScriptFolder / ("kwin-focus-" + std::to_string(::getpid()) + ".js");
    std::error_code ignored;
    std::filesystem::create_directories(fScriptFolder, ignored);
    {
        std::ofstream out(fScriptFile, std::ios::trunc);
        out << scriptText(unique);
        if (!out.flush()) {
            error = "cannot write the KWin script to " + fScriptFile.string();
            stop();
            return kIOReturnError;
        }
    }
    // A script left by an agent that ended without unloading it would report to a gone name.
    std::string unloadError;
    // The result is ignored: finding nothing to unload is the usual case.
    callScripting("unloadScript", unloadError, "s", kPluginName);
    if (!callScripting("loadScript", error, "ss", fScriptFile.c_str(), kPluginName) ||
        !callScripting("start", error, nullptr)) {
        stop();
        return kIOReturnError;
    }
    // fLoaded tells stop() to unload the plugin by name.
    fLoaded = true;
    fBus.attach(loop);
    return kIOReturnSuccess;
}

void KWinFocusSource::stop()
{
    if (fLoaded) {
        std::string ignored;
        callScripting("unloadScript", ignored, "s", kPluginName);
        fLoaded = false;
    }
    if (fObject) sd_bus_slot_unref(fObject);
    fObject = nullptr;
    fBus.close();
    // The file is removed after the script is unloaded; a second stop() finds the path empty and
    // skips this.
    if (!fScriptFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(fScriptFile, ignored);
        fScriptFile.clear();
    }
    fKWin.clear();
    fHandler = nullptr;
}

} // namespace sc::focus
