#pragma once

#include "platform/iokit/IOUSBDevice.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sc::devices {

// One control request as the mouse received it, and how it answered.
struct ReceivedDeviceRequest {
    UInt8 requestType = 0;
    UInt8 request = 0;
    UInt16 value = 0;
    UInt16 index = 0;
    UInt16 length = 0;
    std::vector<std::uint8_t> data; // host-to-device payload
    UInt32 noDataTimeout = 0;
    UInt32 completionTimeout = 0;
    IOReturn result = kIOReturnSuccess;
};

// A mouse without hardware: it accepts control requests, keeps a record of every one, and can
// be told to fail the next few.
class SimulatedMouse final : public UsbDeviceBackend {
public:
    IOReturn deviceRequest(IOUSBDevRequest& request, UInt32 noDataTimeout, UInt32 completionTimeout) override;

    // The next `count` requests fail with kIOReturnNotResponding (and are recorded as failed).
    void failNextRequests(unsigned count);
    std::vector<ReceivedDeviceRequest> receivedRequests() const;

    // Called for every request, after it was answered.
    using RequestObserver = std::function<void(const ReceivedDeviceRequest&)>;
    void setRequestObserver(RequestObserver observer);

private:
    mutable std::mutex mutex_;
    unsigned failuresLeft_ = 0;
    std::vector<ReceivedDeviceRequest> received_;
    RequestObserver observer_;
};

} // namespace sc::devices
