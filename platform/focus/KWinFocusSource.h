#pragma once

#include "platform/focus/BusConnection.h"
#include "platform/focus/FocusSource.h"

#include <filesystem>
#include <string>

struct sd_bus_slot;

namespace sc::focus {

// KDE Plasma (Wayland or X11): a KWin script of ours, loaded through org.kde.kwin.Scripting,
// calls WindowActivated(resourceClass, resourceName) on this process for every activated
// window. Only calls from KWin itself are taken.
class KWinFocusSource final : public FocusSource {
public:
    static constexpr const char* kObjectPath = "/org/swiftcrest/Focus";
    static constexpr const char* kInterface = "org.swiftcrest.Focus";
    static constexpr const char* kPluginName = "swiftcrest-focus";

    // `scriptFolder`: where the script is written for KWin to read (the agent passes a private
    // folder under $XDG_RUNTIME_DIR).
    explicit KWinFocusSource(std::filesystem::path scriptFolder);
    ~KWinFocusSource() override;

    IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) override;
    void stop() override;
    const char* description() const override { return "KDE (KWin script)"; }

    // The script's text with the agent's bus name, object path and interface filled in.
    static std::string scriptText(const std::string& service);

private:
    friend struct KWinCallbacks;
    bool callScripting(const char* method, std::string& error, const char* types, ...);

    std::filesystem::path fScriptFolder;
    std::filesystem::path fScriptFile;
    BusConnection fBus;
    sd_bus_slot* fObject = nullptr;
    std::string fKWin; // KWin's unique name: the only caller trusted
    bool fLoaded = false;
    Handler fHandler;
};

} // namespace sc::focus
