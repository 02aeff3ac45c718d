#pragma once

// The registry as user-space programs see it: entries named by handles, iterators, property
// copies and sets, notifications delivered on a run loop, and connections to services. The
// handles name entries held by this program's connection to the registry; each is reference
// counted and must be given back with IOObjectRelease.
#include "platform/core/BaseTypes.h"
#include "platform/core/CoreFoundation.h"
#include "platform/core/Status.h"

#include <memory>

namespace sc::core {
class RunLoopSource;
}
namespace sc::iokit {
class RegistryTransport;
}

using mach_port_t = UInt32;
using task_port_t = mach_port_t;
using io_object_t = UInt32;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_connect_t = io_object_t;
using CFRunLoopSourceRef = sc::core::RunLoopSource*;

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;

inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";
inline constexpr const char* kIOGeneralInterest = "IOGeneralInterest";

mach_port_t mach_task_self();

// Succeeds once the registry can be reached.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// {"IOProviderClass": name}, a new dictionary the caller owns (or hands to a call that takes it).
CFMutableDictionaryRef IOServiceMatching(const char* name);

// Takes over one reference to `matching`. The iterator yields the matching entries in registry
// order.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching, io_iterator_t* existing);

// The next entry, which the caller now holds, or 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);

kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
// Handed to the entry's setProperties before the call returns.
kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties);

// Notifications: a port collects them; their callbacks run on the run loop its source is added to.
using IONotificationPortRef = struct IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service, UInt32 messageType,
                                           void* messageArgument);

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
void IONotificationPortDestroy(IONotificationPortRef port);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port);

// Takes over one reference to `matching`. The iterator starts with the entries that already
// match; the callback is called only once the iterator has been drained (IOIteratorNext gave 0),
// and again each time new entries have come after a drain. Releasing the iterator ends the
// notification.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);

// Every message the entry sends its clients reaches the callback with the entry's handle, the
// message word and a null argument. Releasing `notification` ends it.
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refCon, io_object_t* notification);

// A connection to a service (the HID system takes type 1).
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, UInt32 type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);

namespace sc::iokit {

// The seam: which registry this process talks to. Without a call, the first use connects to
// swiftcrest-driverd's socket (and tries again on later calls while it cannot). Setting a new
// transport forgets every handle of the old one.
void setRegistryTransport(std::shared_ptr<RegistryTransport> transport);

} // namespace sc::iokit
