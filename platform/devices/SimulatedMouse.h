#pragma once

#include "platform/iokit/IOUSBDevice.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace sc::devices {

// One control request as the mouse received it, and how it answered.
struct ReceivedDeviceRequest {
    UInt8 requestType = 0;
    UInt8 request = 0;
    UInt16 value = 0;
    UInt16 index = 0;
    UInt16 length = 0;
    std::vector<std::uint8_t> data; // the payload, either way
    UInt32 noDataTimeout = 0;
    UInt32 completionTimeout = 0;
    IOReturn result = kIOReturnSuccess;
};

// What a simulated mouse is.
struct SimulatedMouseIdentity {
    UInt32 vendorID = 0;
    UInt32 productID = 0;
    UInt32 releaseNumber = 0x0100;
    int hardwareVersion = 2;      // 1: three resolution steps, no left-handed mode
    UInt16 firmwareVersion = 0x0100;
};

// A mouse without hardware: it accepts control requests and keeps a record of every one (and
// can be told to fail the next few), answers the firmware-version request, and sends the
// reports a scenario or a test gives it.
class SimulatedMouse final : public UsbDeviceBackend {
public:
    SimulatedMouse() = default;
    explicit SimulatedMouse(SimulatedMouseIdentity identity) : identity_(identity) {}

    const SimulatedMouseIdentity& identity() const noexcept { return identity_; }

    IOReturn deviceRequest(IOUSBDevRequest& request, UInt32 noDataTimeout, UInt32 completionTimeout) override;

    // Where reports go: the USB device's interrupt pipe. Null: nowhere.
    using ReportSink = std::function<void(std::span<const std::uint8_t> report)>;
    void setReportSink(ReportSink sink);
    void sendReport(std::span<const std::uint8_t> report);

    // The next `count` requests fail with kIOReturnNotResponding (and are recorded as failed).
    void failNextRequests(unsigned count);
    std::vector<ReceivedDeviceRequest> receivedRequests() const;

    // Called for every request, after it was answered.
    using RequestObserver = std::function<void(const ReceivedDeviceRequest&)>;
    void setRequestObserver(RequestObserver observer);

private:
    SimulatedMouseIdentity identity_;
    mutable std::mutex mutex_;
    ReportSink sink_;
    unsigned failuresLeft_ = 0;
    std::vector<ReceivedDeviceRequest> received_;
    RequestObserver observer_;
};

} // namespace sc::devices
