#include "IOUSBHIDDriver.h"

#include "IOHIDSystem.h"

const OSMetaClass IOUSBHIDDriver::gMetaClass("IOUSBHIDDriver", &IOService::gMetaClass,
                                             []() -> OSObject* { return new IOUSBHIDDriver; });

const OSMetaClass* IOUSBHIDDriver::getMetaClass() const { return &gMetaClass; }

IOUSBHIDDriver::IOUSBHIDDriver() = default;
IOUSBHIDDriver::~IOUSBHIDDriver() = default;

void IOUSBHIDDriver::setUsbDevice(IOUSBDevice* device)
{
    device_ = sc::core::Ref<IOUSBDevice>::retain(device);
}

IOReturn IOUSBHIDDriver::handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType, IOOptionBits)
{
    if (!report) return kIOReturnBadArgument;
    if (reportType != kIOHIDReportTypeInput) return kIOReturnUnsupported;
    for (IOService* entry = getClient(); entry; entry = entry->getClient()) {
        if (auto* hidSystem = OSDynamicCast(IOHIDSystem, entry)) return hidSystem->dispatchReport(this, report->bytes());
    }
    return kIOReturnNotAttached;
}
