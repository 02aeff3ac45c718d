#pragma once

// The USB device user client: a plug-in made for a device entry, asked for the device
// interface, through which the device is opened (for one program at a time), sent control
// requests and closed. Both objects are tables of functions whose first argument is the object
// itself, as the callers expect.
#include "IOKitLib.h"
#include "platform/iokit/USBDevRequest.h"

struct CFUUIDBytes {
    UInt8 bytes[16];
};
using CFUUIDRef = const CFUUIDBytes*;
inline CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) { return *uuid; }

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);

extern const CFUUIDRef kIOUSBDeviceUserClientTypeID;
extern const CFUUIDRef kIOCFPlugInInterfaceID;
extern const CFUUIDRef kIOUSBDeviceInterfaceID;

struct IOCFPlugInInterface {
    void* reserved;
    HRESULT (*QueryInterface)(void* self, CFUUIDBytes interfaceID, LPVOID* object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
};

struct IOUSBDeviceInterface {
    void* reserved;
    HRESULT (*QueryInterface)(void* self, CFUUIDBytes interfaceID, LPVOID* object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    IOReturn (*GetDeviceVendor)(void* self, UInt16* vendor);
    IOReturn (*GetDeviceProduct)(void* self, UInt16* product);
    IOReturn (*GetDeviceReleaseNumber)(void* self, UInt16* release);
    // kIOReturnExclusiveAccess while another program has the device open.
    IOReturn (*USBDeviceOpen)(void* self);
    IOReturn (*USBDeviceClose)(void* self);
    IOReturn (*DeviceRequest)(void* self, IOUSBDevRequest* request);
};

// The plug-in keeps its own reference to the device entry.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** plugIn, SInt32* score);
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** plugIn);
