#pragma once

#include "UsbBus.h"
#include "platform/iokit/IOWorkQueue.h"
#include "platform/iokit/Kernel.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace sc::devices {

// The real mice: every device on the bus with the mouse's identifiers, present at start or
// plugged in later, is claimed and attached to the kernel as a USB device, as a simulated mouse
// is; its reports go to the device's interrupt pipe and the driver's requests to the mouse.
// A mouse that is unplugged, or whose interrupt endpoint fails, is detached and (if still
// there) given back to the kernel's HID driver; so is every mouse when the source goes.
//
// Attaching and detaching run on a queue of their own, off the bus's event thread, since
// detaching waits for the mouse's driver and its requests. A request waits on its own mouse.
class UsbMouseSource final : private UsbBusListener {
public:
    // Messages (a mouse claimed, gone, refused) go to `log`.
    UsbMouseSource(UsbBus& bus, sc::iokit::Kernel& kernel, std::uint16_t vendorID, std::uint16_t productID,
                   IOWorkQueue::Mode mode, std::FILE* log = stderr);
    ~UsbMouseSource();
    UsbMouseSource(const UsbMouseSource&) = delete;
    UsbMouseSource& operator=(const UsbMouseSource&) = delete;

    // Starts watching the bus; the mice already plugged in are attached.
    bool start(std::string& error);
    std::size_t mouseCount() const;

    // A request without a timeout of its own is still bounded by this.
    static constexpr unsigned kDefaultTimeoutMs = 5000;

    // Gives every mouse with these identifiers back to the kernel's HID driver, for a daemon that
    // could not do it itself. Each failure is said on `log`.
    struct Released {
        int given = 0;
        int failed = 0;
    };
    static Released releaseDevices(UsbBus& bus, std::uint16_t vendorID, std::uint16_t productID, std::FILE* log);

private:
    class Mouse;

    void deviceArrived(const UsbDeviceDescription& device) override;
    void deviceLeft(std::uint64_t device) override;
    void reportReceived(std::uint64_t device, std::span<const std::uint8_t> report) override;
    void readFailed(std::uint64_t device, UsbResult result) override;

    void attach(const UsbDeviceDescription& device);
    void detach(std::uint64_t device, const char* why);

    UsbBus& bus_;
    sc::iokit::Kernel& kernel_;
    const std::uint16_t vendorID_;
    const std::uint16_t productID_;
    std::FILE* log_;
    mutable std::mutex mutex_; // guards mice_
    std::map<std::uint64_t, std::unique_ptr<Mouse>> mice_;
    bool started_ = false;
    std::unique_ptr<IOWorkQueue> queue_;
};

} // namespace sc::devices
