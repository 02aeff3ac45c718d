#include "CallBacks.h"

#include "Application.h"
#include "ApplicationProfiles.h"
#include "Dispatcher.h"
#include "Preferences.h"
#include "common/HidUtils.h"
#include "common/PrintMessages.h"
#include "platform/core/Clock.h"
#include "platform/iokit/user/IOUSBLib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

UInt16 sCurrVersion = 0;
UInt16 sOldVersion = 0;

// At most this many waits for a device another program holds open, per call.
constexpr int kMaxExclusiveRetries = 4;

// GET_REPORT of the firmware version: two bytes, big-endian.
constexpr UInt8 kFirmwareRequestType = 0xA1;
constexpr UInt8 kFirmwareRequest = 0x01;
constexpr UInt16 kFirmwareReportValue = 5;

// Opens one USB device, reads its firmware version and lets it go. False when it could not be
// opened (the reason is printed).
bool ReadFirmwareVersion(io_service_t device, int& retries, UInt16& version)
{
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    const kern_return_t created =
        IOCreatePlugInInterfaceForService(device, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn, &score);
    const kern_return_t released = IOObjectRelease(device);
    if (created != KERN_SUCCESS || !plugIn || released != KERN_SUCCESS) {
        PrintErrMsg(released, "unable to create a plugin\n");
        if (plugIn) IODestroyPlugInInterface(plugIn);
        return false;
    }
    IOUSBDeviceInterface** usb = nullptr;
    const HRESULT queried = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID),
                                                      reinterpret_cast<LPVOID*>(&usb));
    IODestroyPlugInInterface(plugIn);
    if (queried != S_OK || !usb) {
        PrintErrMsg(queried, "couldn't create a device interface\n");
        return false;
    }
    UInt16 vendor = 0, product = 0, release = 0;
    (*usb)->GetDeviceVendor(usb, &vendor);
    (*usb)->GetDeviceProduct(usb, &product);
    (*usb)->GetDeviceReleaseNumber(usb, &release);

    IOReturn opened = (*usb)->USBDeviceOpen(usb);
    while (opened == kIOReturnExclusiveAccess) {
        ++retries;
        PrintErrMsg(retries, "Exclusive access err, sleeping on it\n");
        sc::core::sleepFor(std::chrono::seconds(1));
        if (retries > kMaxExclusiveRetries) break;
        opened = (*usb)->USBDeviceOpen(usb);
    }
    if (opened != kIOReturnSuccess) {
        PrintErrMsg(opened, "unable to open device\n");
        (*usb)->Release(usb);
        return false;
    }

    sOldVersion = sCurrVersion;
    UInt8 reply[2] = {0, 0};
    IOUSBDevRequest request;
    request.bmRequestType = kFirmwareRequestType;
    request.bRequest = kFirmwareRequest;
    request.wValue = kFirmwareReportValue;
    request.wIndex = 0;
    request.wLength = sizeof(reply);
    request.pData = reply;
    (*usb)->DeviceRequest(usb, &request);
    version = static_cast<UInt16>(reply[0] << 8 | reply[1]);
    sCurrVersion = version;

    (*usb)->USBDeviceClose(usb);
    (*usb)->Release(usb);
    return true;
}

// The previous mouse becomes the current one again.
void TakeOldVersion(Preferences& prefs)
{
    prefs.SetFirmwareVersion(sOldVersion);
    std::swap(sCurrVersion, sOldVersion);
}

} // namespace

void ResendPrefs(CFRunLoopTimerRef, void* info)
{
    auto* app = static_cast<Application*>(info);
    Preferences* prefs = app->Prefs();
    if (!prefs) return;
    if (!app->HasPrefs()) prefs->InitPrefsIfUntouched();
    prefs->ReadPrefs();
}

void HandleAEQuit()
{
    Application::GetApp()->Terminate();
    std::fflush(stdout);
    std::exit(0);
}

int SwitchEventsHandler(sc::session::SessionEvent event)
{
    Application* app = Application::GetApp();
    // Leaving the console lets go of everything held for the mouse, and the agent performs
    // nothing for it until the session is back; a return to it re-binds.
    if (event == sc::session::SessionEvent::Deactivated) {
        app->SetSessionActive(false);
        ReleaseEverythingHeld(LetGoReason::SessionInactive);
    }
    // No rule is applied while another session is in front; on return the application in front
    // decides again, and the push below carries its profile.
    if (app->AppProfiles()) app->AppProfiles()->SessionActive(event == sc::session::SessionEvent::Activated);
    if (event != sc::session::SessionEvent::Activated || !app->Prefs()) return 0;
    app->WaitForLogin();
    app->SetSessionActive(true);
    const io_service_t found = FindSwiftcrest(app->Swiftcrest(), true);
    if (found != app->Swiftcrest()) {
        ReleaseEverythingHeld(LetGoReason::MouseChange);
        app->SetSwiftcrest(found);
        if (found) {
            std::printf("%s:%d SwitchEventsHandler: app->RegisterForDeviceNotif()\n", "CallBacks", 455);
            std::fflush(stdout);
            app->RegisterForDeviceNotif();
            TakeOldVersion(*app->Prefs());
        } else {
            app->Prefs()->SetFirmwareVersion(0);
        }
    }
    if (found) IOObjectRelease(found);
    app->Prefs()->ReadPrefs();
    return 0;
}

void PrefNotifProc(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef userInfo)
{
    // The posted profile may map a held input otherwise; what it holds is let go first.
    ReleaseEverythingHeld(LetGoReason::ProfileSwitch);
    if (Preferences* prefs = Application::GetApp()->Prefs()) {
        // A store in the window is the user's choice: it takes effect at once, over any rule,
        // until the next change of the application in front.
        prefs->EndHold();
        prefs->SendPrefsToDriver(userInfo);
    }
}

void ApplicationsNotifProc(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    if (ApplicationProfiles* profiles = Application::GetApp()->AppProfiles()) profiles->RulesChanged();
}

void DeviceAddedNotifProc(void*, io_iterator_t iterator)
{
    int retries = 0;
    bool opened = false;
    UInt16 version = 0;
    while (const io_service_t device = IOIteratorNext(iterator)) {
        if (ReadFirmwareVersion(device, retries, version)) opened = true;
    }
    Application* app = Application::GetApp();
    if (!opened || !app->Prefs() || !app->IsLoggedIn()) return;
    const io_service_t found = FindSwiftcrest(app->Swiftcrest(), false);
    // Another mouse takes over: what the first one holds is let go, for its release messages
    // will go unheard.
    if (found != app->Swiftcrest()) ReleaseEverythingHeld(LetGoReason::MouseChange);
    app->SetSwiftcrest(found);
    if (found) IOObjectRelease(found);
    std::printf("%s:%d DeviceAddedNotifProc: app->RegisterForDeviceNotif()\n", "CallBacks", 385);
    std::fflush(stdout);
    app->RegisterForDeviceNotif();
    app->Prefs()->ReadPrefs();
    app->Prefs()->SetFirmwareVersion(version);
}

void DeviceRemovedNotifProc(void*, io_iterator_t iterator)
{
    bool any = false;
    while (const io_service_t gone = IOIteratorNext(iterator)) {
        IOObjectRelease(gone);
        any = true;
    }
    Application* app = Application::GetApp();
    if (!any || !app->Prefs()) return;
    ReleaseEverythingHeld(LetGoReason::MouseChange);
    app->ForgetGoneDrivers();
    if (!app->IsLoggedIn()) return;
    const io_service_t found = FindSwiftcrest(0, false);
    if (found == app->Swiftcrest()) {
        if (found) IOObjectRelease(found);
        return;
    }
    app->SetSwiftcrest(found);
    if (found) {
        IOObjectRelease(found);
        app->Prefs()->ReadPrefs();
        TakeOldVersion(*app->Prefs());
    } else {
        app->Prefs()->SetFirmwareVersion(0);
    }
}

void ResetFirmwareVersions()
{
    sCurrVersion = 0;
    sOldVersion = 0;
}
