#pragma once

// Registry lookups (the driver instances, the HID system, the mouse's driver) and the HID
// system's parameters (double-click time, primary button). The agent and the configurator both
// use them; every call looks the HID system up anew and lets it go afterwards.
#include "platform/core/CoreFoundation.h"
#include "platform/iokit/user/IOKitLib.h"

inline constexpr const char* kSwiftcrestDriverClass = "com_kavri_driver_KavriSwiftcrestDusklineDriver";

// All instances of the driver class; *iterator stays 0 when there are none to walk.
void FindDevices(io_iterator_t* iterator);
// The first IOHIDSystem entry (the caller releases it), or 0.
io_service_t FindHidSystem();
// A driver instance whose "idVendor" and "idProduct" are the mouse's (the caller releases it),
// or 0. keepCurrent: stay with `current` while it is still there. Otherwise `current` is passed
// over whenever another instance follows it, so a newly attached mouse takes over.
io_service_t FindSwiftcrest(io_service_t current, bool keepCurrent);
// True until a driver instance with the mouse's identifiers has been found.
bool SwiftcrestIsV1();
// Back to the state of a fresh process (tests start each case from it).
void ResetSwiftcrestIsV1();

// The value under `key` of the HID system's "HIDParameters", or null.
sc::core::Ref<sc::core::Object> CopyHidSystemParamValue(const char* key);
// Sets {key: number} on the HID system; a failure is printed.
kern_return_t SetHidSystemParamValue(CFNumberRef number, const char* key);
// step 0 (fastest) to 10; outside values are clamped.
void SetDblClickSpeed(double step);
// The current double-click time in nanoseconds, 0.0 when unknown.
double GetDblClickSpeed();
void SetIsRightButtonPrimary(bool rightIsPrimary);
bool IsRightButtonPrimary();
