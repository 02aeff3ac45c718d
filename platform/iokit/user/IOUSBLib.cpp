/*
 * Gives user programs COM-style plug-in and USB device interfaces over registry entries.
 * IOCreatePlugInInterfaceForService checks that the entry has an idVendor property, retains its
 * handle and returns a PlugInObject. Asking that plug-in for kIOUSBDeviceInterfaceID builds a
 * separate DeviceObject with its own retained handle. Callers hold the address of each object's
 * first field, its function table, and every table function casts that address back to the object.
 * Each object is reference counted; its last Release gives the handle back and, for an open
 * device, sends "usbClose" first.
 */
#include "IOUSBLib.h"

#include "RegistryClient.h"
#include "platform/core/KernelValues.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using sc::core::make;
using sc::iokit::RegistryClient;

namespace {

// Identifiers of our own making; only their distinctness matters.
constexpr CFUUIDBytes kUserClientType{{0x5c, 0x01, 0x7a, 0x10, 0x3e, 0x4f, 0x4b, 0x21, 0x9a, 0x51, 0x0e, 0x6d, 0x10, 0x20, 0x30, 0x01}};
constexpr CFUUIDBytes kPlugInInterface{{0x5c, 0x01, 0x7a, 0x10, 0x3e, 0x4f, 0x4b, 0x21, 0x9a, 0x51, 0x0e, 0x6d, 0x10, 0x20, 0x30, 0x02}};
constexpr CFUUIDBytes kDeviceInterface{{0x5c, 0x01, 0x7a, 0x10, 0x3e, 0x4f, 0x4b, 0x21, 0x9a, 0x51, 0x0e, 0x6d, 0x10, 0x20, 0x30, 0x03}};

// All sixteen bytes are compared, so a caller's own copy of an identifier with equal bytes matches
// as well as the exported pointer.
bool same(const CFUUIDBytes& a, const CFUUIDBytes& b) { return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0; }

// The objects behind the tables: `self` is the address of the table pointer, their first field.
struct DeviceObject {
    const IOUSBDeviceInterface* table;
    io_service_t service;
    // Starts at 1 for the reference the creator hands out. Increments and decrements are atomic,
    // so concurrent AddRef and Release calls keep an exact count.
    std::atomic<ULONG> refs{1};
    // Set only after a successful "usbOpen". The last Release reads it to decide whether the
    // server still needs a "usbClose".
    bool open = false;
};

struct PlugInObject {
    const IOCFPlugInInterface* table;
    io_service_t service;
    std::atomic<ULONG> refs{1};
};

DeviceObject* device(void* self) { return reinterpret_cast<DeviceObject*>(self); }
PlugInObject* plugIn(void* self) { return reinterpret_cast<PlugInObject*>(self); }

// Fetches a full property copy through IORegistryEntryCreateCFProperties, and the adopted copy is
// released on return. A missing key, a non-number value or a failed fetch all give nothing.
// Callers use that both as "no value" and as "not a USB device".
std::optional<std::uint32_t> propertyOf(io_service_t service, const char* key)
{
    CFMutableDictionaryRef properties = nullptr;
    if (IORegistryEntryCreateCFProperties(service, &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS) {
        return std::nullopt;
    }
    auto owned = sc::core::Ref<OSDictionary>::adopt(properties);
    auto* n = owned->getAs<OSNumber>(key);
    return n ? std::optional<std::uint32_t>(n->unsigned32BitValue()) : std::nullopt;
}

// The value is cut to its low 16 bits: a stored 74565 (0x12345) reads as 9029 (0x2345). A missing
// property reports kIOReturnNotResponding.
IOReturn readProperty(io_service_t service, const char* key, UInt16* out)
{
    if (!out) return kIOReturnBadArgument;
    auto value = propertyOf(service, key);
    if (!value) return kIOReturnNotResponding;
    *out = static_cast<UInt16>(*value);
    return kIOReturnSuccess;
}

ULONG deviceAddRef(void* self) { return ++device(self)->refs; }

ULONG deviceRelease(void* self)
{
    auto* d = device(self);
    // The count left is returned. When it reaches 0 the object has already been deleted, so the
    // caller must not touch self again.
    const ULONG left = --d->refs;
    if (left == 0) {
        if (d->open) RegistryClient::shared().call("usbClose", {{"handle", OSNumber::int64(d->service)}});
        IOObjectRelease(d->service);
        delete d;
    }
    return left;
}

// Only the device interface is answered, and it returns this same object with one more reference,
// which the caller must Release. A null out-pointer is refused without being written.
HRESULT deviceQuery(void* self, CFUUIDBytes id, LPVOID* object)
{
    if (!object) return E_NOINTERFACE;
    if (!same(id, kDeviceInterface)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    deviceAddRef(self);
    *object = self;
    return S_OK;
}

// Calling this twice sends "usbOpen" twice; the flag only records that some open succeeded.
IOReturn deviceOpen(void* self)
{
    auto* d = device(self);
    const IOReturn status = RegistryClient::shared().call("usbOpen", {{"handle", OSNumber::int64(d->service)}});
    if (status == kIOReturnSuccess) d->open = true;
    return status;
}

// The flag is cleared before the request. Even if "usbClose" fails, the last Release will not try
// to close again.
IOReturn deviceClose(void* self)
{
    auto* d = device(self);
    if (!d->open) return kIOReturnNotOpen;
    d->open = false;
    return RegistryClient::shared().call("usbClose", {{"handle", OSNumber::int64(d->service)}});
}

IOReturn deviceRequest(void* self, IOUSBDevRequest* request)
{
    auto* d = device(self);
    if (!request || (request->wLength > 0 && !request->pData)) return kIOReturnBadArgument;
    // In the standard USB request type, bit 7 clear means host to device. Only then is pData sent;
    // for device-to-host requests "data" goes empty.
    const bool hostToDevice = (request->bmRequestType & 0x80) == 0;
    IOReturn status;
    sc::core::Ref<OSObject> data;
    if (hostToDevice) {
        auto* bytes = static_cast<const std::uint8_t*>(request->pData);
        data = make<OSData>(std::span<const std::uint8_t>(bytes, request->wLength));
    }
    auto reply = RegistryClient::shared().call("usbRequest",
                                               {{"handle", OSNumber::int64(d->service)},
                                                {"requestType", OSNumber::int64(request->bmRequestType)},
                                                {"request", OSNumber::int64(request->bRequest)},
                                                {"value", OSNumber::int64(request->wValue)},
                                                {"index", OSNumber::int64(request->wIndex)},
                                                {"length", OSNumber::int64(request->wLength)},
                                                {"data", data}},
                                               status);
    // wLenDone is reset first, so a failed call reports 0 bytes done. A wLength of 0 is accepted
    // with a null pData.
    request->wLenDone = 0;
    if (!reply) return status;
    if (auto* done = reply->getAs<OSNumber>("lengthDone")) {
        // The server's count is clamped to wLength: a reported 100 for a 64-byte request becomes
        // 64.
        request->wLenDone = std::min<UInt32>(done->unsigned32BitValue(), request->wLength);
    }
    // For device-to-host requests the copied size replaces the reported count. For example, 18
    // bytes returned for wLength 8 copy 8 and set wLenDone to 8.
    if (auto* in = reply->getAs<OSData>("data"); in && !hostToDevice) {
        // Never more than the caller's buffer holds, whatever the reply says.
        const auto n = std::min<std::size_t>(in->size(), request->wLength);
        std::memcpy(request->pData, in->getBytesNoCopy(), n);
        request->wLenDone = static_cast<UInt32>(n);
    }
    return status;
}

// The entries fill the interface's members in declaration order, with the first left null. The
// three lambdas read the named properties as 16-bit values.
const IOUSBDeviceInterface kDeviceTable{
    nullptr,
    deviceQuery,
    deviceAddRef,
    deviceRelease,
    [](void* self, UInt16* v) { return readProperty(device(self)->service, "idVendor", v); },
    [](void* self, UInt16* v) { return readProperty(device(self)->service, "idProduct", v); },
    [](void* self, UInt16* v) { return readProperty(device(self)->service, "bcdDevice", v); },
    deviceOpen,
    deviceClose,
    deviceRequest,
};

ULONG plugInAddRef(void* self) { return ++plugIn(self)->refs; }

ULONG plugInRelease(void* self)
{
    auto* p = plugIn(self);
    const ULONG left = --p->refs;
    if (left == 0) {
        IOObjectRelease(p->service);
        delete p;
    }
    return left;
}

// The device interface is the only one offered. Each query builds a new DeviceObject, not yet
// open, with its own handle reference and a count of 1. It adds no reference to the plug-in, so
// the device outlives the plug-in's release.
HRESULT plugInQuery(void* self, CFUUIDBytes id, LPVOID* object)
{
    if (!object) return E_NOINTERFACE;
    *object = nullptr;
    if (!same(id, kDeviceInterface)) return E_NOINTERFACE;
    const io_service_t service = plugIn(self)->service;
    if (IOObjectRetain(service) != KERN_SUCCESS) return E_NOINTERFACE;
    *object = new DeviceObject{&kDeviceTable, service};
    return S_OK;
}

const IOCFPlugInInterface kPlugInTable{nullptr, plugInQuery, plugInAddRef, plugInRelease};

} // namespace

const CFUUIDRef kIOUSBDeviceUserClientTypeID = &kUserClientType;
const CFUUIDRef kIOCFPlugInInterfaceID = &kPlugInInterface;
const CFUUIDRef kIOUSBDeviceInterfaceID = &kDeviceInterface;

// Succeeds only for the user-client type paired with the plug-in interface ID, on an entry that
// has an idVendor property. On every failure *plugInOut stays null. On success the entry's handle
// is retained for the new object, whose count starts at 1, and score is always 0.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** plugInOut, SInt32* score)
{
    if (!plugInOut || !pluginType || !interfaceType) return kIOReturnBadArgument;
    *plugInOut = nullptr;
    if (!same(*pluginType, kUserClientType) || !same(*interfaceType, kPlugInInterface)) return kIOReturnUnsupported;
    // Only a USB device has this user client.
    if (!propertyOf(service, "idVendor")) return kIOReturnUnsupported;
    const IOReturn status = IOObjectRetain(service);
    if (status != KERN_SUCCESS) return status;
    auto* object = new PlugInObject{&kPlugInTable, service};
    *plugInOut = reinterpret_cast<IOCFPlugInInterface**>(object);
    if (score) *score = 0;
    return KERN_SUCCESS;
}

// Drops one reference through the table's Release. The object is freed only if that was the last
// one, and device objects made from it keep their own handles.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** plugInInterface)
{
    if (!plugInInterface) return kIOReturnBadArgument;
    (*plugInInterface)->Release(plugInInterface);
    return KERN_SUCCESS;
}
