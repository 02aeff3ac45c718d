#include "Application.h"

#include "AgentCommandHost.h"
#include "ApplicationProfiles.h"
#include "CallBacks.h"
#include "Dispatcher.h"
#include "Preferences.h"
#include "common/HidUtils.h"
#include "common/PrintMessages.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/CFRunLoop.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"
#include "platform/focus/FocusSourceChoice.h"
#include "platform/prefs/NotificationCenterCF.h"
#include "platform/session/CGSession.h"
#include "platform/session/Session.h"

#include <chrono>
#include <csignal>
#include <set>
#include <unistd.h>

using sc::core::make;
using sc::core::Ref;

namespace {

constexpr double kResendDelaySeconds = 15.0;
constexpr kern_return_t kNotifPortError = -108;

Ref<OSString> string(const char* text) { return make<OSString>(text); }

} // namespace

Application* Application::GetApp()
{
    static Application* sApp = new Application();
    return sApp;
}

bool Application::IsLoggedIn()
{
    auto session = Ref<OSDictionary>::adopt(const_cast<OSDictionary*>(CGSessionCopyCurrentDictionary()));
    if (!session) {
        PrintMsg("Unable to get session dictionary.");
        return false;
    }
    // A value of the wrong type counts as missing: not logged in, not on the console.
    auto* loginDone = session->getAs<OSBoolean>(kCGSessionLoginDoneKey->value());
    if (!loginDone || !loginDone->value()) return false;
    auto* name = session->getAs<OSString>(kCGSessionUserNameKey->value());
    // Without a name the preference calls address the process's own user.
    fUserName = name && !name->value().empty() ? Ref<OSString>::retain(name) : nullptr;
    auto* id = session->getAs<OSNumber>(kCGSessionUserIDKey->value());
    fUserID = id ? id->int32Value() : 0;
    auto* onConsole = session->getAs<OSBoolean>(kCGSessionOnConsoleKey->value());
    return onConsole && onConsole->value();
}

void Application::WaitForLogin()
{
    while (!IsLoggedIn()) sc::core::sleepFor(std::chrono::seconds(1));
}

void Application::Run()
{
    WaitForLogin();
    sc::core::sleepFor(std::chrono::seconds(1));
    if (!Start()) return;
    CFRunLoopRun();
    Terminate();
}

bool Application::Start()
{
    // setuid's failure changes nothing the agent relies on: it already runs as its user.
    [[maybe_unused]] const int changed = fUserSwitch(fUserID ? static_cast<uid_t>(fUserID) : ::getuid());
    const io_service_t hidSystem = FindHidSystem();
    if (!hidSystem) return false;
    SetHidSystem(hidSystem);
    IOObjectRelease(hidSystem);
    fHasPrefs = Preferences().HasPrefs();
    fSessionActive = true; // logged in on the console
    Init();
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    fResendTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kResendDelaySeconds, 0, 0,
                                        0, ResendPrefs, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), fResendTimer, kCFRunLoopDefaultMode);
    return true;
}

void Application::Init()
{
    fPreferences = std::make_unique<Preferences>();
    fCommandHost = std::make_unique<AgentCommandHost>(*fPreferences);
    SetAdvancedCommandHost(fCommandHost.get());
    PrintIOErrMsg(IOMasterPort(MACH_PORT_NULL, &fMasterPort), "Error creating master port.");
    CreateNotifyPort();

    auto& loop = sc::core::RunLoop::current();
    const bool quitArmed = loop.addSignalHandler(SIGTERM, [] { HandleAEQuit(); }) &&
                           loop.addSignalHandler(SIGINT, [] { HandleAEQuit(); });
    PrintIOErrMsg(quitArmed ? KERN_SUCCESS : kIOReturnError, "Error registering for Quit apple event.");
    fQuitArmed = true;

    fSessionObserver = sc::session::addSessionObserver([](sc::session::SessionEvent event) { SwitchEventsHandler(event); });

    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, PrefNotifProc,
                                    string(kNotificationName).get(), string("PrefsChange").get(),
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, ApplicationsNotifProc,
                                    string(kNotificationName).get(), string(kApplicationsChange).get(),
                                    CFNotificationSuspensionBehaviorDeliverImmediately);

    RegisterForUsbNotifications();

    // A hold left in the domain by an agent that ended without its clean-up is no longer true.
    if (fPreferences->CopyDomainValue(kActiveRuleKey)) fPreferences->StoreDomainValue(kActiveRuleKey, nullptr);
    fApplicationProfiles = std::make_unique<ApplicationProfiles>(*fPreferences);
    fApplicationProfiles->Start(sc::focus::focusSource());
}

void Application::CreateNotifyPort()
{
    fNotifyPort = IONotificationPortCreate(fMasterPort);
    if (fNotifyPort) {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(fNotifyPort),
                           kCFRunLoopDefaultMode);
    } else {
        PrintIOErrMsg(kNotifPortError, "Error Creating notif port.");
    }
}

void Application::DestroyNotifyPort()
{
    if (!fNotifyPort) return;
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(fNotifyPort),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(fNotifyPort);
    fNotifyPort = nullptr;
}

void Application::RegistryLost()
{
    // The daemon released the keys it posted for us when our connection went; what the agent
    // holds (keys, repeat, a macro, the gauge) goes with it, or a repeat would go on into the
    // next daemon.
    ReleaseEverythingHeld(LetGoReason::DaemonLoss);
    fAddedIter = 0;
    fRemovedIter = 0;
    fDriverNotifs.clear();
    fSwiftcrest = 0;
    fHidSystem = 0;
    if (fPreferences) fPreferences->ForgetButtonMappings();
    DestroyNotifyPort();
    // Its mice went with it.
    if (fPreferences) fPreferences->SetFirmwareVersion(0);
}

void Application::RegistryReturned()
{
    if (!fPreferences) return; // not started, or quitting
    CreateNotifyPort();
    const io_service_t hidSystem = FindHidSystem();
    SetHidSystem(hidSystem);
    if (hidSystem) IOObjectRelease(hidSystem);
    RegisterForUsbNotifications();
}

void Application::RegisterForUsbNotifications()
{
    // Without a port there is nothing to deliver them; that was reported once above.
    if (!fNotifyPort) return;
    auto matching = Ref<OSDictionary>::adopt(IOServiceMatching("IOUSBDevice"));
    matching->set("idVendor", OSNumber::int32(kSwiftcrestVendorID));
    matching->set("idProduct", OSNumber::int32(kSwiftcrestProductID));

    // Each registration takes one reference to the dictionary they share. Both are registered
    // before either is drained, so a mouse that goes while the first drain reads it is still
    // heard of as gone.
    matching->retain();
    PrintIOErrMsg(IOServiceAddMatchingNotification(fNotifyPort, kIOFirstMatchNotification, matching.get(),
                                                   DeviceAddedNotifProc, nullptr, &fAddedIter),
                  "Error registering matching notif proc.");
    matching->retain();
    PrintIOErrMsg(IOServiceAddMatchingNotification(fNotifyPort, kIOTerminatedNotification, matching.get(),
                                                   DeviceRemovedNotifProc, nullptr, &fRemovedIter),
                  "Error registering terminating notif proc.");
    DeviceAddedNotifProc(nullptr, fAddedIter);
    DeviceRemovedNotifProc(nullptr, fRemovedIter);
}

void Application::ReleaseRegistryHandles()
{
    for (io_iterator_t* iterator : {&fAddedIter, &fRemovedIter}) {
        if (*iterator) IOObjectRelease(*iterator);
        *iterator = 0;
    }
    for (const auto& [service, notification] : fDriverNotifs) {
        IOObjectRelease(notification);
        IOObjectRelease(service);
    }
    fDriverNotifs.clear();
    SetSwiftcrest(0);
    SetHidSystem(0);
}

Application::~Application() = default;

void Application::Terminate()
{
    // Nothing the mouse pressed stays down once the agent is gone.
    ReleaseEverythingHeld(LetGoReason::Quit);
    SetAdvancedCommandHost(nullptr);
    fCommandHost.reset();
    // Also takes down what the focus source set up on the desktop (KWin's script).
    fApplicationProfiles.reset();
    if (fPreferences) fPreferences->EndHold();
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), this,
                                       string(kNotificationName).get(), string("PrefsChange").get());
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), this,
                                       string(kNotificationName).get(), string(kApplicationsChange).get());
    if (fSessionObserver) sc::session::removeSessionObserver(fSessionObserver);
    fSessionObserver = 0;
    if (fQuitArmed) {
        auto& loop = sc::core::RunLoop::current();
        loop.removeSignalHandler(SIGTERM);
        loop.removeSignalHandler(SIGINT);
        fQuitArmed = false;
    }
    if (fResendTimer) {
        CFRunLoopTimerInvalidate(fResendTimer);
        CFRelease(fResendTimer);
        fResendTimer = nullptr;
    }
    ReleaseRegistryHandles();
    DestroyNotifyPort();
    fPreferences.reset();
    fMasterPort = 0;
    fUserName = nullptr;
    fUserID = 0;
    ResetFirmwareVersions();
    ResetSwiftcrestIsV1();
}

void Application::SetSwiftcrest(io_service_t service)
{
    if (service != fSwiftcrest && fPreferences) fPreferences->ForgetButtonMappings();
    if (service) IOObjectRetain(service);
    if (fSwiftcrest) IOObjectRelease(fSwiftcrest);
    fSwiftcrest = service;
}

void Application::SetHidSystem(io_service_t service)
{
    if (service) IOObjectRetain(service);
    if (fHidSystem) IOObjectRelease(fHidSystem);
    fHidSystem = service;
}

void Application::RegisterForDeviceNotif()
{
    if (!fNotifyPort) {
        PrintMsg("Unable to register driver notif proc because fNotifyPort is NULL");
        return;
    }
    if (!fSwiftcrest) {
        PrintMsg("Unable to register driver notif proc because fSwiftcrest is NULL");
        return;
    }
    // One registration per driver: a second one would deliver each of its messages twice.
    if (fDriverNotifs.contains(fSwiftcrest)) return;
    io_object_t notification = 0;
    const kern_return_t status = IOServiceAddInterestNotification(fNotifyPort, fSwiftcrest, kIOGeneralInterest,
                                                                  DriverNotifProc, nullptr, &notification);
    PrintIOErrMsg(status, "Error registering driver notif proc.");
    if (status != KERN_SUCCESS) return;
    IOObjectRetain(fSwiftcrest);
    fDriverNotifs.emplace(fSwiftcrest, notification);
}

void Application::ForgetGoneDrivers()
{
    std::set<io_service_t> present;
    io_iterator_t all = 0;
    FindDevices(&all);
    if (all) {
        while (const io_service_t driver = IOIteratorNext(all)) {
            present.insert(driver);
            IOObjectRelease(driver); // our registration keeps its own reference
        }
        IOObjectRelease(all);
    }
    std::erase_if(fDriverNotifs, [&](const auto& entry) {
        if (present.contains(entry.first)) return false;
        ForgetDriver(entry.first);
        IOObjectRelease(entry.second);
        IOObjectRelease(entry.first);
        return true;
    });
}
