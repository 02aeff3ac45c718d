/*
 * Answers USB control requests for a mouse with no hardware, and forwards the reports it is given
 * to a settable sink. deviceRequest copies the request into a record, decides the result under the
 * mutex, appends the record, and then calls the observer outside the lock. The sink and observer
 * are copied out under the lock and invoked after it is released, so a callback can call back into
 * the mouse without deadlocking.
 */
#include "SimulatedMouse.h"

namespace sc::devices {

namespace {
// HID GET_REPORT of the firmware version: device to host, class, interface; report 5, 2 bytes.
constexpr UInt8 kFirmwareRequestType = 0xA1;
constexpr UInt8 kFirmwareRequest = 0x01;
constexpr UInt16 kFirmwareReport = 5;
} // namespace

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
    // Bit 7 of bmRequestType clear means host to device; only those requests carry a payload that
    // is recorded on the way in.
    const bool hostToDevice = (request.bmRequestType & 0x80) == 0;
    if (hostToDevice && request.pData) {
        auto* bytes = static_cast<const std::uint8_t*>(request.pData);
        received.data.assign(bytes, bytes + request.wLength);
    }

    RequestObserver observer;
    {
        std::lock_guard lock(mutex_);
        // A forced failure wins over every other answer, and the failed request is still recorded.
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            received.result = kIOReturnNotResponding;
        } else if (hostToDevice) {
            // Any outgoing request is accepted in full, whatever its code.
            request.wLenDone = request.wLength;
        } else if (request.bmRequestType == kFirmwareRequestType && request.bRequest == kFirmwareRequest &&
                   request.wValue == kFirmwareReport && request.wLength >= 2 && request.pData) {
            // Big-endian, as the mouse sends it.
            auto* reply = static_cast<std::uint8_t*>(request.pData);
            // High byte first: firmware version 0x0100 goes out as 0x01 then 0x00.
            reply[0] = static_cast<std::uint8_t>(identity_.firmwareVersion >> 8);
            reply[1] = static_cast<std::uint8_t>(identity_.firmwareVersion & 0xFF);
            request.wLenDone = 2;
            // For the firmware read the recorded data is the reply that went back.
            received.data.assign(reply, reply + 2);
        } else {
            received.result = kIOReturnUnsupported; // a request this mouse does not know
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
    // Replaces any remaining count rather than adding to it; 0 cancels pending failures.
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

namespace sc::devices {

void SimulatedMouse::setReportSink(ReportSink sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void SimulatedMouse::sendReport(std::span<const std::uint8_t> report)
{
    ReportSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // An unset sink drops the report.
    if (sink) sink(report);
}

} // namespace sc::devices
