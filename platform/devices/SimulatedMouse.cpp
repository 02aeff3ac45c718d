#include "SimulatedMouse.h"

namespace sc::devices {

IOReturn SimulatedMouse::deviceRequest(IOUSBDevRequest& request, UInt32 noDataTimeout, UInt32 completionTimeout)
{
    ReceivedDeviceRequest received;
    received.requestType = request.bmRequestType;
    received.request = request.bRequest;
    received.value = request.wValue;
    received.index = request.wIndex;
    received.length = request.wLength;
    received.noDataTimeout = noDataTimeout;
    received.completionTimeout = completionTimeout;
    const bool hostToDevice = (request.bmRequestType & 0x80) == 0;
    if (hostToDevice && request.pData) {
        auto* bytes = static_cast<const std::uint8_t*>(request.pData);
        received.data.assign(bytes, bytes + request.wLength);
    }

    RequestObserver observer;
    {
        std::lock_guard lock(mutex_);
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            received.result = kIOReturnNotResponding;
        } else {
            request.wLenDone = hostToDevice ? request.wLength : 0;
        }
        received_.push_back(received);
        observer = observer_;
    }
    if (observer) observer(received);
    return received.result;
}

void SimulatedMouse::failNextRequests(unsigned count)
{
    std::lock_guard lock(mutex_);
    failuresLeft_ = count;
}

std::vector<ReceivedDeviceRequest> SimulatedMouse::receivedRequests() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void SimulatedMouse::setRequestObserver(RequestObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

} // namespace sc::devices
