#pragma once

// The agent process: waits for its user's login, finds the HID system, arms its notifications
// and lives in its run loop until the quit event.
#include "platform/core/CFRunLoop.h"
#include "platform/core/CoreFoundation.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/session/Session.h"

#include <map>
#include <unistd.h>
#include <memory>

class AgentCommandHost;
class ApplicationProfiles;
class Preferences;

class Application {
public:
    static Application* GetApp();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The whole life of the process.
    void Run();
    // Blocks, polling once a second, until the user is logged in on the console.
    void WaitForLogin();
    // Everything between login and the event loop; false when there is no HID system.
    bool Start();
    // The observers, the quit signals and the device notifications.
    void Init();
    // Releases every registration and handle; safe to call twice.
    void Terminate();
    // Reads the console session; on success takes the user's name and id.
    bool IsLoggedIn();
    // How Start takes the session user's identity (setuid). The simulator keeps its own: a
    // scenario's user must not drop the privileges of the process that hosts the whole system.
    using UserSwitch = int (*)(uid_t);
    void SetUserSwitch(UserSwitch userSwitch) { fUserSwitch = userSwitch; }

    // Takes its own reference to `service` (0 allowed) and lets the previous one go.
    void SetSwiftcrest(io_service_t service);
    // The same for the HID system.
    void SetHidSystem(io_service_t service);
    // Registers for the current driver's messages, once per driver.
    void RegisterForDeviceNotif();
    // Lets go of the registrations of drivers that are gone.
    void ForgetGoneDrivers();

    // swiftcrest-driverd went away: its handles went with it, so they are forgotten, not given back.
    void RegistryLost();
    // It is back: the HID system, the device notifications and the mouse are found again.
    void RegistryReturned();

    io_service_t Swiftcrest() const { return fSwiftcrest; }
    io_service_t HidSystem() const { return fHidSystem; }
    // The console user's name, or null before login (then the preference calls name the
    // current user).
    CFStringRef UserName() const { return fUserName.get(); }
    int UserID() const { return fUserID; }
    Preferences* Prefs() const { return fPreferences.get(); }
    // The profiles that follow the application in front; null before Init and after Terminate.
    ApplicationProfiles* AppProfiles() const { return fApplicationProfiles.get(); }
    IONotificationPortRef NotifyPort() const { return fNotifyPort; }
    bool HasPrefs() const { return fHasPrefs; }
    // The user's session is the console's: the agent acts for the mouse only then.
    bool SessionActive() const { return fSessionActive; }
    void SetSessionActive(bool active) { fSessionActive = active; }

private:
    Application() = default;
    void RegisterForUsbNotifications();
    void ReleaseRegistryHandles();
    void CreateNotifyPort();
    void DestroyNotifyPort();

    io_service_t fSwiftcrest = 0;
    io_service_t fHidSystem = 0;
    sc::core::Ref<sc::core::String> fUserName;
    int fUserID = 0;
    UserSwitch fUserSwitch = ::setuid;
    std::unique_ptr<Preferences> fPreferences;
    std::unique_ptr<AgentCommandHost> fCommandHost;
    std::unique_ptr<ApplicationProfiles> fApplicationProfiles;
    mach_port_t fMasterPort = 0;
    io_iterator_t fAddedIter = 0;
    io_iterator_t fRemovedIter = 0;
    IONotificationPortRef fNotifyPort = nullptr;
    bool fHasPrefs = false;
    bool fSessionActive = true;
    CFRunLoopTimerRef fResendTimer = nullptr;
    bool fQuitArmed = false;
    sc::session::SessionObserverId fSessionObserver = 0;
    // Driver service -> the registration for its messages.
    std::map<io_service_t, io_object_t> fDriverNotifs;
};
