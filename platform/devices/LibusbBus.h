#pragma once

#include "UsbBus.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_context;
struct libusb_device;

namespace sc::devices {

class UsbfsDevice;

// The USB bus: libusb finds the devices and tells of hotplug on one thread, which sleeps while
// nothing is plugged or unplugged. A claimed device is used through its usbfs node
// (`UsbfsDevice`): a thread of its own reads its interrupt endpoint, and control transfers are
// synchronous on the caller's thread, so each waits for its own device only.
class LibusbBus final : public UsbBus {
public:
    // On failure, null and `error` says why.
    static std::unique_ptr<LibusbBus> open(std::string& error);
    // Stops, and gives back every device still claimed.
    ~LibusbBus() override;
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    bool start(UsbBusListener* listener, std::string& error) override;
    void stop() override;
    std::vector<UsbDeviceDescription> devices() override;
    UsbResult claim(std::uint64_t device) override;
    // The device must not be released while its transfer is under way.
    UsbResult controlTransfer(std::uint64_t device, const UsbSetup& setup, std::span<std::uint8_t> data,
                              unsigned timeoutMs, std::size_t& transferred) override;
    void release(std::uint64_t device) override;
    UsbResult giveBack(std::uint64_t device) override;

private:
    explicit LibusbBus(libusb_context* context);

    void tellReport(std::uint64_t device, std::span<const std::uint8_t> report);
    void tellReadFailed(std::uint64_t device, UsbResult result);
    void tellArrived(libusb_device* device);
    void tellLeft(libusb_device* device);
    void eventLoop();

    static int onHotplug(libusb_context* context, libusb_device* device, int event, void* self);

    libusb_context* context_;
    std::mutex listenerMutex_; // held while the listener is told anything
    UsbBusListener* listener_ = nullptr;
    bool hotplugRegistered_ = false;
    int hotplugHandle_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread events_;
    std::mutex claimedMutex_; // guards claimed_
    std::map<std::uint64_t, std::unique_ptr<UsbfsDevice>> claimed_;
};

} // namespace sc::devices
