/*
 * Implements the IOKitLib.h calls on top of the process-wide RegistryClient. Most calls pack their
 * handle and arguments into one named request ("match", "properties", "serviceOpen" and so on) and
 * return its status. They read results out of the reply dictionary only on success. Handles that
 * RegistryClient::isLocal recognizes are counted by the client itself. Any other handle travels as
 * a 64-bit number and is counted by the server. A notification port owns a queue, and callbacks
 * registered through the client are delivered from that queue's run loop source.
 */
#include "IOKitLib.h"

#include "RegistryClient.h"
#include "platform/core/KernelValues.h"

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryClient;

namespace {

Ref<OSObject> handleNumber(io_object_t handle) { return OSNumber::int64(handle); }

// A dictionary reference handed to us by a "takes over" call, as an owning Ref.
Ref<OSDictionary> adopt(CFDictionaryRef matching)
{
    // No reference is added here. The returned Ref owns the caller's reference and releases it
    // when it goes out of scope.
    return Ref<OSDictionary>::adopt(const_cast<OSDictionary*>(matching));
}

} // namespace

mach_port_t mach_task_self() { return 1; }

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort)
{
    if (!masterPort) return kIOReturnBadArgument;
    // A "ping" with no arguments tests whether the registry can be reached; *masterPort is written
    // only when it succeeds.
    const IOReturn status = RegistryClient::shared().call("ping", {});
    if (status == kIOReturnSuccess) *masterPort = kIOMasterPortDefault;
    return status;
}

CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    if (!name) return nullptr;
    auto matching = make<OSDictionary>();
    // The new dictionary's single reference is handed to the caller by detach without being
    // released.
    matching->set("IOProviderClass", make<OSString>(name));
    return matching.detach();
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing)
{
    // Adopting comes before the argument checks, so the caller's reference to matching is consumed
    // even when the call returns kIOReturnBadArgument.
    auto owned = adopt(matching);
    if (!owned || !existing) return kIOReturnBadArgument;
    IOReturn status;
    auto reply = RegistryClient::shared().call("match", {{"matching", owned}}, status);
    if (status != kIOReturnSuccess) return status;
    *existing = RegistryClient::shared().makeIterator(reply->getAs<OSArray>("handles"));
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) { return RegistryClient::shared().next(iterator); }

kern_return_t IOObjectRetain(io_object_t object)
{
    if (object == IO_OBJECT_NULL) return kIOReturnBadArgument;
    // Local handles are counted inside this process. For any other handle the count lives with the
    // registry, so retain and release each cost a round trip.
    if (RegistryClient::isLocal(object)) return RegistryClient::shared().retainLocal(object);
    return RegistryClient::shared().call("retain", {{"handle", handleNumber(object)}});
}

kern_return_t IOObjectRelease(io_object_t object)
{
    if (object == IO_OBJECT_NULL) return kIOReturnBadArgument;
    if (RegistryClient::isLocal(object)) return RegistryClient::shared().releaseLocal(object);
    return RegistryClient::shared().call("release", {{"handle", handleNumber(object)}});
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits)
{
    // Past this check *properties is cleared, so every failure below leaves the caller holding
    // null.
    if (!properties) return kIOReturnBadArgument;
    *properties = nullptr;
    IOReturn status;
    auto reply = RegistryClient::shared().call("properties", {{"handle", handleNumber(entry)}}, status);
    if (status != kIOReturnSuccess) return status;
    // The dictionary belongs to the reply, which is dropped on return. The retain gives the caller
    // a reference of its own, which the caller gives back by releasing the dictionary.
    auto* copy = reply->getAs<OSDictionary>("properties");
    if (!copy) return kIOReturnError;
    *properties = Ref<OSDictionary>::retain(copy).detach();
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties)
{
    if (!properties) return kIOReturnBadArgument;
    // Unlike the matching calls, this one does not take over the caller's reference. It retains
    // properties only for the request.
    return RegistryClient::shared().call(
        "setProperties", {{"handle", handleNumber(entry)}, {"properties", Ref<OSObject>::retain(const_cast<OSObject*>(properties))}});
}

IONotificationPortRef IONotificationPortCreate(mach_port_t)
{
    auto* port = new IONotificationPort;
    // A port whose queue is not valid is deleted at once, so the caller gets null instead of a
    // port.
    if (!port->queue->valid()) {
        delete port;
        return nullptr;
    }
    return port;
}

void IONotificationPortDestroy(IONotificationPortRef port)
{
    if (!port) return;
    port->queue->close();
    delete port;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port)
{
    return port ? port->queue->source() : nullptr;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification)
{
    auto owned = adopt(matching);
    // matching has already been adopted, so a bad argument here still consumes the caller's
    // reference.
    if (!port || !notificationType || !owned || !callback || !notification) return kIOReturnBadArgument;
    return RegistryClient::shared().addMatchingNotification(notificationType, std::move(owned), port->queue, callback,
                                                            refCon, *notification);
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refCon, io_object_t* notification)
{
    if (!port || !interestType || !callback || !notification) return kIOReturnBadArgument;
    return RegistryClient::shared().addInterestNotification(service, interestType, port->queue, callback, refCon,
                                                            *notification);
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, UInt32 type, io_connect_t* connect)
{
    // Past this check *connect is cleared, so it is IO_OBJECT_NULL on every failure path.
    if (!connect) return kIOReturnBadArgument;
    *connect = IO_OBJECT_NULL;
    IOReturn status;
    auto reply = RegistryClient::shared().call(
        "serviceOpen", {{"handle", handleNumber(service)}, {"type", OSNumber::int64(type)}}, status);
    if (status != kIOReturnSuccess) return status;
    auto* id = reply->getAs<OSNumber>("connect");
    // The server's connection number is registered with the client in exchange for a local handle.
    // IOServiceClose and the HID calls map that handle back with connectOf.
    if (!id) return kIOReturnError;
    *connect = RegistryClient::shared().addConnect(id->unsigned32BitValue());
    return KERN_SUCCESS;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    // Only handles registered by IOServiceOpen pass, and closing is a release of that local
    // handle.
    if (!RegistryClient::shared().connectOf(connect)) return kIOReturnBadArgument;
    return RegistryClient::shared().releaseLocal(connect);
}

namespace sc::iokit {

void setRegistryTransport(std::shared_ptr<RegistryTransport> transport)
{
    // Every call in this file goes through this same shared client, so the new transport becomes
    // the target of all of them.
    RegistryClient::shared().setTransport(std::move(transport));
}

} // namespace sc::iokit
