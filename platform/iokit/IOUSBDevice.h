#pragma once

#include "IOService.h"
#include "IOWorkQueue.h"
#include "USBDevRequest.h"

#include <memory>
#include <span>

using IOUSBCompletionAction = void (*)(void* target, void* parameter, IOReturn status, UInt32 bufferSizeRemaining);

struct IOUSBCompletion {
    void* target = nullptr;
    IOUSBCompletionAction action = nullptr;
    void* parameter = nullptr;
};

// What answers a USB device's control requests: the simulated mouse, or real hardware.
class UsbDeviceBackend {
public:
    // Carries out the request; for a device-to-host request fills pData and wLenDone.
    virtual IOReturn deviceRequest(IOUSBDevRequest& request, UInt32 noDataTimeout, UInt32 completionTimeout) = 0;

protected:
    ~UsbDeviceBackend() = default;
};

class IOUSBDevice : public IOService {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override;

    IOUSBDevice();

    // The backend must outlive the device, or be taken away first.
    void setBackend(UsbDeviceBackend* backend);

    // Synchronous without a completion; with one, the completion runs before the call returns.
    // kIOReturnNotAttached when no backend is there.
    IOReturn DeviceRequest(IOUSBDevRequest* request, UInt32 noDataTimeout = 5000, UInt32 completionTimeout = 0,
                           IOUSBCompletion* completion = nullptr);

    // Clients' requests run on the device's own queue (made at the first one): threaded in the
    // daemon, so whoever passes a request on never waits for a device that stops answering;
    // inline (the default) in the simulator and tests. The queue holds no reference to the
    // device: `work` must not outlive it, which stopRequests (at detach) and the destructor see to.
    void setRequestQueueMode(IOWorkQueue::Mode mode);
    void runRequestAsync(std::function<void()> work);
    // Runs what is queued, then stops the queue; later work runs at once on the caller's thread.
    void stopRequests();

    // The interrupt pipe: the mouse source delivers each input report, the started driver
    // receives it. Without a receiver the report is dropped, as by a device nobody reads.
    using InputReportReceiver = std::function<void(std::span<const std::uint8_t> report)>;
    void setInputReportReceiver(InputReportReceiver receiver);
    void deliverInputReport(std::span<const std::uint8_t> report);

protected:
    ~IOUSBDevice() override;

private:
    std::mutex backendMutex_;
    UsbDeviceBackend* backend_ = nullptr;
    std::mutex requestQueueMutex_; // guards the fields below
    IOWorkQueue::Mode requestQueueMode_ = IOWorkQueue::Mode::Inline;
    std::unique_ptr<IOWorkQueue> requestQueue_;
    bool requestsStopped_ = false;
    std::mutex receiverMutex_;
    InputReportReceiver receiver_;
};
