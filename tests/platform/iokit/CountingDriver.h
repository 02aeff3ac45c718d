#pragma once

#include "platform/core/KernelValues.h"
#include "platform/iokit/IOUSBHIDDriver.h"

#include <atomic>

// A driver that counts what reaches it and notices when two threads are inside it at once.
class CountingDriver : public IOUSBHIDDriver {
    OSDeclareDefaultStructors(CountingDriver)

public:
    IOReturn setProperties(OSObject* properties) override
    {
        Enter enter(*this);
        lastSet = sc::core::Ref<OSObject>::retain(properties);
        ++sets;
        // "Echo" makes the driver message its clients, as the real one does for some inputs.
        auto* dictionary = OSDynamicCast(OSDictionary, properties);
        if (auto* echo = dictionary ? dictionary->getAs<OSNumber>("Echo") : nullptr) {
            messageClients(echo->unsigned32BitValue());
        }
        // "Request" passes a 4-byte settings request on to the mouse, as the real driver does.
        if (dictionary && dictionary->get("Request")) {
            UInt8 data[4] = {1, 2, 3, 4};
            IOUSBDevRequest request;
            request.bmRequestType = 0x21;
            request.bRequest = 0x09;
            request.wValue = 0x0010;
            request.wLength = sizeof data;
            request.pData = data;
            return usbDevice() ? usbDevice()->DeviceRequest(&request, 5000, 0, nullptr) : kIOReturnNotAttached;
        }
        return kIOReturnSuccess;
    }
    IOReturn handleReport(IOMemoryDescriptor* report, IOHIDReportType type, IOOptionBits options) override
    {
        Enter enter(*this);
        ++reports;
        return IOUSBHIDDriver::handleReport(report, type, options);
    }

    int sets = 0;    // touched only on the work queue
    int reports = 0; // likewise
    sc::core::Ref<OSObject> lastSet;
    std::atomic<bool> overlapped{false};

private:
    struct Enter {
        explicit Enter(CountingDriver& d) : driver(d)
        {
            if (driver.inside.fetch_add(1) != 0) driver.overlapped = true;
        }
        ~Enter() { driver.inside.fetch_sub(1); }
        CountingDriver& driver;
    };
    std::atomic<int> inside{0};
};

