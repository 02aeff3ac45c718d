#include "IOUSBDevice.h"

const OSMetaClass IOUSBDevice::gMetaClass("IOUSBDevice", &IOService::gMetaClass,
                                          []() -> OSObject* { return new IOUSBDevice; });

const OSMetaClass* IOUSBDevice::getMetaClass() const { return &gMetaClass; }

IOUSBDevice::IOUSBDevice() = default;
IOUSBDevice::~IOUSBDevice() = default;

void IOUSBDevice::setBackend(UsbDeviceBackend* backend)
{
    std::lock_guard lock(backendMutex_);
    backend_ = backend;
}

IOReturn IOUSBDevice::DeviceRequest(IOUSBDevRequest* request, UInt32 noDataTimeout, UInt32 completionTimeout,
                                    IOUSBCompletion* completion)
{
    if (!request) return kIOReturnBadArgument;
    IOReturn status = kIOReturnNotAttached;
    {
        // Requests to one device are serial, as on the bus.
        std::lock_guard lock(backendMutex_);
        if (backend_) status = backend_->deviceRequest(*request, noDataTimeout, completionTimeout);
    }
    if (completion && completion->action) {
        completion->action(completion->target, completion->parameter, status, request->wLength - request->wLenDone);
    }
    return status;
}

void IOUSBDevice::setInputReportReceiver(InputReportReceiver receiver)
{
    std::lock_guard lock(receiverMutex_);
    receiver_ = std::move(receiver);
}

void IOUSBDevice::deliverInputReport(std::span<const std::uint8_t> report)
{
    std::lock_guard lock(receiverMutex_);
    if (receiver_) receiver_(report);
}
