#pragma once

// What the agent's run loop calls: the delayed re-send, the quit event, the session switch,
// the configurator's "PrefsChange", the mouse's USB device appearing and going, and the
// driver's messages.
#include "platform/core/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/prefs/NotificationCenterCF.h"
#include "platform/session/SessionSource.h"

void ResendPrefs(CFRunLoopTimerRef timer, void* info);
// SIGTERM or SIGINT: clean up and end the process with status 0.
[[noreturn]] void HandleAEQuit();
// Reacts to the session becoming the active one; returns 0.
int SwitchEventsHandler(sc::session::SessionEvent event);
void PrefNotifProc(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                   CFDictionaryRef userInfo);
// "ApplicationsChange": the per-application rules were stored anew and apply at once.
void ApplicationsNotifProc(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                           CFDictionaryRef userInfo);
void DeviceAddedNotifProc(void* refCon, io_iterator_t iterator);
void DeviceRemovedNotifProc(void* refCon, io_iterator_t iterator);
void DriverNotifProc(void* refCon, io_service_t service, UInt32 messageType, void* messageArgument);

// Firmware versions of the most recently and the previously opened mouse back to 0, as at start.
void ResetFirmwareVersions();
