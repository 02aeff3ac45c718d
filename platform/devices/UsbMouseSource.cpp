/*
 * Connects a USB bus to the kernel model. Bus callbacks for matching devices queue attach and
 * detach work on the source's own queue, while input reports go straight from the bus thread to
 * the mouse's registry entry. attach claims the device, builds a Mouse backend and its kernel
 * entry, adds it to the map and then publishes the entry; detach takes it out of the map before
 * detaching the entry and releasing the device. Mouse turns the driver's control requests into bus
 * control transfers. The map is guarded by the mutex, and the destructor stops the bus, drains the
 * queue, then detaches whatever remains.
 */
#include "UsbMouseSource.h"

#include <vector>

namespace sc::devices {

namespace {

IOReturn ioReturnOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok: return kIOReturnSuccess;
    case UsbResult::NoDevice: return kIOReturnNoDevice;
    case UsbResult::Timeout: return kIOReturnTimeout;
    // A stall maps to unsupported, the answer a simulated mouse gives a request it does not know.
    case UsbResult::Stall: return kIOReturnUnsupported;
    case UsbResult::Access: return kIOReturnNotOpen;
    case UsbResult::Busy: return kIOReturnExclusiveAccess;
    case UsbResult::Failed: return kIOReturnError;
    }
    return kIOReturnError;
}

} // namespace

// One claimed mouse: its entry in the registry and the backend that answers the entry's
// requests on the bus.
class UsbMouseSource::Mouse final : public UsbDeviceBackend {
public:
    Mouse(UsbBus& bus, std::uint64_t device) : bus_(bus), device_(device) {}

    IOReturn deviceRequest(IOUSBDevRequest& request, UInt32 noDataTimeout, UInt32 completionTimeout) override
    {
        // Zero first, so a request refused below reports nothing transferred.
        request.wLenDone = 0;
        // A nonzero length with no buffer is refused before the bus is touched; with length 0 the
        // span is empty and a null buffer is allowed.
        if (request.wLength > 0 && !request.pData) return kIOReturnBadArgument;
        const UsbSetup setup{request.bmRequestType, request.bRequest, request.wValue, request.wIndex};
        // The bus knows one bound for the whole transfer: the completion timeout when there is
        // one, else the no-data timeout; never none, so a mouse that stops answering frees its
        // caller.
        const unsigned timeout = completionTimeout  ? completionTimeout
                                 : noDataTimeout    ? noDataTimeout
                                                    : kDefaultTimeoutMs;
        // Timeout choice, traced: completion 0 and no-data 1000 gives 1000; completion 200 gives
        // 200 whatever the other; both 0 gives kDefaultTimeoutMs, 5000.
        std::size_t transferred = 0;
        const UsbResult result = bus_.controlTransfer(
            device_, setup, std::span<std::uint8_t>(static_cast<std::uint8_t*>(request.pData), request.wLength),
            timeout, transferred);
        request.wLenDone = static_cast<UInt32>(transferred);
        return ioReturnOf(result);
    }

    // Kept so detach and the destructor can find the entry to detach.
    sc::core::Ref<IOUSBDevice> entry;

private:
    UsbBus& bus_;
    const std::uint64_t device_;
};

UsbMouseSource::UsbMouseSource(UsbBus& bus, sc::iokit::Kernel& kernel, std::uint16_t vendorID,
                               std::uint16_t productID, IOWorkQueue::Mode mode, std::FILE* log)
    : bus_(bus), kernel_(kernel), vendorID_(vendorID), productID_(productID), log_(log),
      queue_(std::make_unique<IOWorkQueue>(mode))
{
}

UsbMouseSource::~UsbMouseSource()
{
    // Stopped only if start succeeded; once stop returns no callback runs, so nothing new is
    // queued while the queue drains below.
    if (started_) bus_.stop();
    queue_.reset(); // what the bus told before it stopped still happens
    std::map<std::uint64_t, std::unique_ptr<Mouse>> mice;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock so detaching, which waits on the driver, happens without
        // holding it.
        mice.swap(mice_);
    }
    for (auto& [device, mouse] : mice) {
        kernel_.detachUsbDevice(mouse->entry.get());
        bus_.release(device);
        std::fprintf(log_, "swiftcrest-driverd: the mouse at %s is given back\n", describeUsbDevice(device).c_str());
    }
}

bool UsbMouseSource::start(std::string& error)
{
    started_ = bus_.start(this, error);
    return started_;
}

std::size_t UsbMouseSource::mouseCount() const
{
    std::lock_guard lock(mutex_);
    return mice_.size();
}

void UsbMouseSource::deviceArrived(const UsbDeviceDescription& device)
{
    if (device.vendorID != vendorID_ || device.productID != productID_) return;
    queue_->runAsync([this, device] { attach(device); });
}

void UsbMouseSource::deviceLeft(std::uint64_t device)
{
    // No identifier check here: detach ignores any device not in the map.
    queue_->runAsync([this, device] { detach(device, "unplugged"); });
}

void UsbMouseSource::readFailed(std::uint64_t device, UsbResult result)
{
    queue_->runAsync([this, device, result] { detach(device, describe(result)); });
}

void UsbMouseSource::reportReceived(std::uint64_t device, std::span<const std::uint8_t> report)
{
    // The lock is held during delivery, so detach cannot remove and destroy this mouse while a
    // report is being handed over.
    std::lock_guard lock(mutex_);
    auto it = mice_.find(device);
    if (it != mice_.end()) it->second->entry->deliverInputReport(report);
}

void UsbMouseSource::attach(const UsbDeviceDescription& device)
{
    {
        std::lock_guard lock(mutex_);
        // A repeated arrival of a device already in the map is ignored; the lock is dropped before
        // the claim, which may wait on the bus.
        if (mice_.count(device.device)) return;
    }
    const std::string name = describeUsbDevice(device.device);
    // A failed claim leaves nothing to undo: no Mouse or entry exists yet.
    if (const UsbResult claimed = bus_.claim(device.device); claimed != UsbResult::Ok) {
        std::fprintf(log_, "swiftcrest-driverd: cannot take the mouse at %s: %s\n", name.c_str(), describe(claimed));
        return;
    }
    auto mouse = std::make_unique<Mouse>(bus_, device.device);
    auto entry = kernel_.makeUsbDevice(device.vendorID, device.productID, device.releaseNumber, mouse.get());
    // The Mouse lives until after detachUsbDevice in detach or the destructor, so the entry's
    // requests never reach a destroyed backend.
    mouse->entry = entry;
    {
        std::lock_guard lock(mutex_);
        mice_.emplace(device.device, std::move(mouse));
    }
    // In the map before anyone hears of it: its reports reach the driver from the moment the
    // driver starts. Reports before that are dropped, as by a device nobody reads yet.
    kernel_.publishUsbDevice(entry.get());
    std::fprintf(log_, "swiftcrest-driverd: the mouse at %s is attached\n", name.c_str());
}

void UsbMouseSource::detach(std::uint64_t device, const char* why)
{
    std::unique_ptr<Mouse> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = mice_.find(device);
        // An unknown or already detached device returns here, so readFailed followed by deviceLeft
        // detaches only once.
        if (it == mice_.end()) return;
        gone = std::move(it->second);
        mice_.erase(it);
    }
    // The driver stops and the entry's last request ends before the bus lets the device go.
    kernel_.detachUsbDevice(gone->entry.get());
    bus_.release(device);
    std::fprintf(log_, "swiftcrest-driverd: the mouse at %s is detached (%s)\n", describeUsbDevice(device).c_str(), why);
}

UsbMouseSource::Released UsbMouseSource::releaseDevices(UsbBus& bus, std::uint16_t vendorID, std::uint16_t productID,
                                                        std::FILE* log)
{
    Released released;
    // These devices are not claimed by this process, so giveBack is used rather than release.
    for (const auto& device : bus.devices()) {
        if (device.vendorID != vendorID || device.productID != productID) continue;
        if (const UsbResult result = bus.giveBack(device.device); result != UsbResult::Ok) {
            std::fprintf(log, "swiftcrest-driverd: cannot give the mouse at %s back: %s\n",
                         describeUsbDevice(device.device).c_str(), describe(result));
            // A failure is counted and the remaining devices are still tried.
            ++released.failed;
        } else {
            ++released.given;
        }
    }
    return released;
}

} // namespace sc::devices
