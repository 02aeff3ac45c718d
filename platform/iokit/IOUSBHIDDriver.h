#pragma once

#include "IOMemoryDescriptor.h"
#include "IOUSBDevice.h"

// The USB HID driver family's base class. It holds the USB device while started and hands
// each input report to handleReport; its own handleReport publishes the report to the HID
// system on its client chain.
class IOUSBHIDDriver : public IOService {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override;

    IOUSBHIDDriver();

    // Given by start, taken away by stop (null).
    void setUsbDevice(IOUSBDevice* device);
    IOUSBDevice* usbDevice() const noexcept { return device_.get(); }

    virtual IOReturn handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType = kIOHIDReportTypeInput,
                                  IOOptionBits options = 0);

protected:
    ~IOUSBHIDDriver() override;

private:
    sc::core::Ref<IOUSBDevice> device_;
};
