#pragma once

// The distributed notification center under the names the agent calls.
#include "platform/core/CoreFoundation.h"
#include "platform/prefs/NotificationCenter.h"

using CFNotificationCenterRef = sc::prefs::DistributedNotificationCenter*;
using CFNotificationName = CFStringRef;

enum CFNotificationSuspensionBehavior : CFIndex {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

using CFNotificationCallback = void (*)(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                                        const void* object, CFDictionaryRef userInfo);

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter();

// object is a CFStringRef or null. Failures are reported on standard error.
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, Boolean deliverImmediately);

// name and object null observe every notification; the callback runs on the current run loop.
// Every suspension behaviour delivers immediately.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior);

// name and object null remove every registration of the observer.
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFNotificationName name,
                                        const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);
