#pragma once

#include "IOHIDSystem.h"
#include "IORegistry.h"
#include "IOUSBDevice.h"
#include "IOWorkQueue.h"

#include <string>
#include <vector>

namespace sc::iokit {

// The kernel side in one object: the registry with its root, the HID system, and the driver
// personalities that bind a driver class to USB devices with given identifiers.
class Kernel {
public:
    // `output` receives the OS input; it must outlive the kernel (null: nowhere).
    Kernel(IOWorkQueue::Mode workQueueMode, HidEventOutput* output);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    IORegistry& registry() noexcept { return registry_; }
    IOHIDSystem* hidSystem() const noexcept { return hidSystem_.get(); }

    // From now on, every USB device with these identifiers gets an instance of `className`
    // (a registered IOUSBHIDDriver class) with "idVendor" and "idProduct" properties, started
    // on the device, its client chain leading to the HID system.
    void addDriverPersonality(std::string className, UInt32 vendorID, UInt32 productID);

    // A USB device appears under the root; its requests go to `backend`, which must outlive it.
    sc::core::Ref<IOUSBDevice> attachUsbDevice(UInt32 vendorID, UInt32 productID, UInt32 releaseNumber,
                                               UsbDeviceBackend* backend);
    // The same in two steps, for a source that must know the entry before anyone hears of it
    // (its reports start as soon as the driver is there): the entry, not yet in the registry...
    sc::core::Ref<IOUSBDevice> makeUsbDevice(UInt32 vendorID, UInt32 productID, UInt32 releaseNumber,
                                             UsbDeviceBackend* backend);
    // ...and its appearance under the root, where drivers bind to it and listeners hear of it.
    void publishUsbDevice(IOUSBDevice* device);
    // The device and the drivers on it are terminated.
    void detachUsbDevice(IOUSBDevice* device);

    // After the system woke from sleep: every driver hears kIOMessageSystemHasPoweredOn on its
    // own queue (this call does not wait for it).
    void systemHasPoweredOn();

private:
    void bindDriver(const std::string& className, IOService* device);

    IORegistry registry_;
    IOWorkQueue::Mode workQueueMode_;
    sc::core::Ref<IOHIDSystem> hidSystem_;
    std::vector<IORegistry::ListenerToken> personalities_;
};

} // namespace sc::iokit
