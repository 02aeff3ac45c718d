/*
 * Turns the HID calls into named requests on the shared RegistryClient. Each request is keyed by
 * the server's connection number, which IOServiceOpen registered for the local io_connect_t. Each
 * function maps the handle to that number and checks its pointers before sending. It then sends a
 * single request made of plain numbers or strings and returns its status; only the getter reads a
 * value back out of the reply.
 */
#include "IOHIDLib.h"

#include "RegistryClient.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/HidEventOutput.h"

#include <optional>

using sc::core::make;
using sc::iokit::RegistryClient;

namespace {

// Only these four event types have a kind. Any other type yields nothing, and IOHIDPostEvent then
// fails with kIOReturnBadArgument before anything is sent.
std::optional<HidEvent::Kind> kindOf(UInt32 eventType)
{
    switch (eventType) {
    case NX_KEYDOWN: return HidEvent::Kind::KeyDown;
    case NX_KEYUP: return HidEvent::Kind::KeyUp;
    case NX_FLAGSCHANGED: return HidEvent::Kind::FlagsChanged;
    case NX_SYSDEFINED: return HidEvent::Kind::SystemDefined;
    default: return std::nullopt;
    }
}

} // namespace

kern_return_t IOHIDPostEvent(io_connect_t connect, UInt32 eventType, IOGPoint, const NXEventData* eventData, UInt32,
                             IOOptionBits eventFlags, IOOptionBits)
{
    // A handle that was not registered by IOServiceOpen has no connection number, so the call
    // stops here.
    auto id = RegistryClient::shared().connectOf(connect);
    if (!id) return kIOReturnBadArgument;
    auto kind = kindOf(eventType);
    if (!kind || !eventData) return kIOReturnBadArgument;
    const bool isKey = *kind == HidEvent::Kind::KeyDown || *kind == HidEvent::Kind::KeyUp;
    const bool isSystem = *kind == HidEvent::Kind::SystemDefined;
    // Fields that a kind does not use go as 0, so a FlagsChanged event carries only its flags. The
    // casts reinterpret the signed record words as unsigned before widening. A subType of -1 is
    // sent as 65535, and a first data word of -1 as 4294967295.
    return RegistryClient::shared().call(
        "hidPostEvent",
        {{"connect", OSNumber::int64(*id)},
         {"kind", OSNumber::int64(static_cast<int>(*kind))},
         {"keyCode", OSNumber::int64(isKey ? eventData->key.keyCode : 0)},
         {"repeat", OSNumber::int64(isKey && eventData->key.repeat ? 1 : 0)},
         {"flags", OSNumber::int64(eventFlags)},
         {"subType", OSNumber::int64(isSystem ? static_cast<UInt16>(eventData->compound.subType) : 0)},
         {"data", OSNumber::int64(isSystem ? static_cast<UInt32>(eventData->compound.misc.L[0]) : 0)}});
}

kern_return_t IOHIDSetAccelerationWithKey(io_connect_t connect, CFStringRef key, double acceleration)
{
    auto id = RegistryClient::shared().connectOf(connect);
    if (!id || !key) return kIOReturnBadArgument;
    return RegistryClient::shared().call("hidSetAcceleration", {{"connect", OSNumber::int64(*id)},
                                                                {"key", make<OSString>(key->value())},
                                                                {"value", OSNumber::float64(acceleration)}});
}

kern_return_t IOHIDGetAccelerationWithKey(io_connect_t connect, CFStringRef key, double* acceleration)
{
    auto id = RegistryClient::shared().connectOf(connect);
    if (!id || !key || !acceleration) return kIOReturnBadArgument;
    IOReturn status;
    auto reply = RegistryClient::shared().call(
        "hidGetAcceleration", {{"connect", OSNumber::int64(*id)}, {"key", make<OSString>(key->value())}}, status);
    // On failure the reply is not read and *acceleration keeps its old value. A reply without a
    // numeric "value" also fails, with kIOReturnError.
    if (status != kIOReturnSuccess) return status;
    auto* value = reply->getAs<OSNumber>("value");
    if (!value) return kIOReturnError;
    *acceleration = value->doubleValue();
    return KERN_SUCCESS;
}
