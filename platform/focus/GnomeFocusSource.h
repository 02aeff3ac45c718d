#pragma once

#include "platform/focus/BusConnection.h"
#include "platform/focus/FocusSource.h"

#include <string>

struct sd_bus_slot;

namespace sc::focus {

// GNOME Shell keeps the focused window to itself; our Shell extension publishes it as the bus
// name org.swiftcrest.FocusReporter (GetFocused, and the signal FocusChanged with the window's
// WM class and its application's id). The source follows the name: while the extension is not
// enabled it says how to enable it, and it takes the focus up as soon as the name appears.
class GnomeFocusSource final : public FocusSource {
public:
    static constexpr const char* kBusName = "org.swiftcrest.FocusReporter";
    static constexpr const char* kObjectPath = "/org/swiftcrest/FocusReporter";
    static constexpr const char* kInterface = "org.swiftcrest.FocusReporter";
    static constexpr const char* kExtensionUuid = "swiftcrest-focus@swiftcrest.org";

    GnomeFocusSource() = default;
    ~GnomeFocusSource() override;

    IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) override;
    void stop() override;
    const char* description() const override { return "GNOME (Shell extension)"; }

private:
    friend struct GnomeCallbacks;
    void askFocused();
    void deliver(const char* wmClass, const char* appId);

    BusConnection fBus;
    sd_bus_slot* fOwnerWatch = nullptr;
    sd_bus_slot* fFocusSignal = nullptr;
    std::string fReporter; // the extension's unique name while it is there
    Handler fHandler;
};

} // namespace sc::focus
