/*
 * Assembles the kernel. The HID system sits under the registry root from construction, and each
 * driver personality is a first-match listener that creates a driver by class name and places it
 * between the device and the HID system. Devices get their properties, backend and request-queue
 * mode before they are published. Detaching terminates the entry before taking its backend away
 * and stopping its queue.
 */
#include "Kernel.h"

#include "IOUSBHIDDriver.h"

namespace sc::iokit {

using core::Ref;

Kernel::Kernel(IOWorkQueue::Mode workQueueMode, HidEventOutput* output)
    : workQueueMode_(workQueueMode), hidSystem_(core::make<IOHIDSystem>())
{
    hidSystem_->setOutput(output);
    hidSystem_->attach(registry_.root());
    registry_.registerService(hidSystem_.get());
}

Kernel::~Kernel()
{
    // Listeners are removed first, so no new driver binds while devices are being terminated.
    for (auto token : personalities_) registry_.removeListener(token);
    // Drivers stop (and drain their queues) before anything they use goes away.
    auto matching = IORegistry::serviceMatching("IOUSBDevice");
    for (const auto& device : registry_.copyMatchingServices(*matching)) registry_.terminate(device.get());
    hidSystem_->setOutput(nullptr);
}

void Kernel::addDriverPersonality(std::string className, UInt32 vendorID, UInt32 productID)
{
    auto matching = IORegistry::serviceMatching("IOUSBDevice");
    matching->set("idVendor", OSNumber::int32(vendorID));
    matching->set("idProduct", OSNumber::int32(productID));
    personalities_.push_back(registry_.addListener(
        IORegistry::Notification::FirstMatch, matching,
        [this, className = std::move(className)](IOService* device) { bindDriver(className, device); }));
}

void Kernel::bindDriver(const std::string& className, IOService* device)
{
    const OSMetaClass* meta = OSMetaClass::getMetaClassWithName(className);
    if (!meta) return;
    // alloc hands over one reference, which adopt takes. A null result, or a class not derived
    // from IOUSBHIDDriver, ends in a return that releases the object.
    auto made = Ref<OSObject>::adopt(meta->alloc());
    auto driver = core::dynamicCast<IOUSBHIDDriver>(made);
    if (!driver) return;
    driver->setProperty("idVendor", device->getProperty("idVendor"));
    driver->setProperty("idProduct", device->getProperty("idProduct"));
    // This must be set before start, because start creates the work queue with this mode.
    driver->setWorkQueueMode(workQueueMode_);
    if (!driver->attach(device)) return;
    if (!driver->start(device)) {
        // A failed start undoes the attach, so the device keeps no unstarted driver.
        driver->detach(device);
        return;
    }
    // The HID system becomes the driver's client, and handleReport finds it by walking getClient.
    hidSystem_->attach(driver.get());
    registry_.registerService(driver.get());
}

Ref<IOUSBDevice> Kernel::attachUsbDevice(UInt32 vendorID, UInt32 productID, UInt32 releaseNumber,
                                         UsbDeviceBackend* backend)
{
    auto device = makeUsbDevice(vendorID, productID, releaseNumber, backend);
    publishUsbDevice(device.get());
    return device;
}

Ref<IOUSBDevice> Kernel::makeUsbDevice(UInt32 vendorID, UInt32 productID, UInt32 releaseNumber,
                                       UsbDeviceBackend* backend)
{
    auto device = core::make<IOUSBDevice>();
    device->setProperty("idVendor", OSNumber::int32(vendorID).get());
    device->setProperty("idProduct", OSNumber::int32(productID).get());
    device->setProperty("bcdDevice", OSNumber::int32(releaseNumber).get());
    device->setBackend(backend);
    device->setRequestQueueMode(workQueueMode_);
    return device;
}

void Kernel::publishUsbDevice(IOUSBDevice* device)
{
    if (!device) return;
    device->attach(registry_.root());
    registry_.registerService(device);
}

void Kernel::detachUsbDevice(IOUSBDevice* device)
{
    if (!device) return;
    registry_.terminate(device);
    // setBackend takes backendMutex_, so it waits for a request that is in progress to finish.
    device->setBackend(nullptr);
    // Requests still queued find no backend and end at once.
    device->stopRequests();
}

void Kernel::systemHasPoweredOn()
{
    for (auto& driver : registry_.copyMatchingServices(*IORegistry::serviceMatching("IOUSBHIDDriver"))) {
        // The lambda holds its own reference, so the driver stays alive until its queued message
        // has run.
        driver->runActionAsync([driver] { driver->message(kIOMessageSystemHasPoweredOn, driver->getProvider()); });
    }
}

} // namespace sc::iokit
