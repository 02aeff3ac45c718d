#pragma once

#include "UsbBus.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace sc::devices {

// The USB bus through libusb. One thread handles the bus's events (hotplug, the interrupt
// transfers of claimed devices); control transfers are libusb's synchronous ones on the
// caller's thread, so each waits for its own device only.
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
    struct Claimed;

    explicit LibusbBus(libusb_context* context);

    // A new handle on the device with this name, or the reason there is none.
    UsbResult openDevice(std::uint64_t device, libusb_device_handle*& handle);
    void tellReport(std::uint64_t device, std::span<const std::uint8_t> report);
    void tellReadFailed(std::uint64_t device, UsbResult result);
    void tellArrived(libusb_device* device);
    void tellLeft(libusb_device* device);
    void eventLoop();

    static void onInterruptTransfer(libusb_transfer* transfer);
    static int onHotplug(libusb_context* context, libusb_device* device, int event, void* self);

    libusb_context* context_;
    std::mutex listenerMutex_; // held while the listener is told anything
    UsbBusListener* listener_ = nullptr;
    bool hotplugRegistered_ = false;
    int hotplugHandle_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread events_;
    std::mutex claimedMutex_; // guards claimed_
    std::map<std::uint64_t, std::unique_ptr<Claimed>> claimed_;
};

} // namespace sc::devices
