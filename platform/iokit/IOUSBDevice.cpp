/*
 * Models a USB device: control requests go to a replaceable backend, clients' request work runs on
 * a serial queue made at first use, and input reports go to one receiver. Separate mutexes guard
 * the backend, the queue state and the receiver, so a backend call in progress does not hold up
 * report delivery. Once stopRequests has run, work given to runRequestAsync runs at once on the
 * caller's thread.
 */
#include "IOUSBDevice.h"

const OSMetaClass IOUSBDevice::gMetaClass("IOUSBDevice", &IOService::gMetaClass,
                                          []() -> OSObject* { return new IOUSBDevice; });

const OSMetaClass* IOUSBDevice::getMetaClass() const { return &gMetaClass; }

IOUSBDevice::IOUSBDevice() = default;
IOUSBDevice::~IOUSBDevice() { stopRequests(); }

void IOUSBDevice::setRequestQueueMode(IOWorkQueue::Mode mode)
{
    std::lock_guard lock(requestQueueMutex_);
    requestQueueMode_ = mode;
}

void IOUSBDevice::runRequestAsync(std::function<void()> work)
{
    std::unique_lock lock(requestQueueMutex_);
    // The lock is released before the work runs, because work that calls runRequestAsync again
    // would otherwise block on this non-recursive mutex.
    if (requestsStopped_ || requestQueueMode_ == IOWorkQueue::Mode::Inline) {
        lock.unlock();
        work();
        return;
    }
    if (!requestQueue_) requestQueue_ = std::make_unique<IOWorkQueue>(requestQueueMode_);
    requestQueue_->runAsync(std::move(work));
}

void IOUSBDevice::stopRequests()
{
    std::unique_ptr<IOWorkQueue> queue;
    {
        std::lock_guard lock(requestQueueMutex_);
        requestsStopped_ = true;
        // The queue is moved out and destroyed outside the lock. Draining may run work that calls
        // runRequestAsync, which then sees requestsStopped_ and runs at once instead of
        // deadlocking.
        queue = std::move(requestQueue_);
    }
    queue.reset(); // runs what is still queued, then stops
}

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
