#include "LibusbBus.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace sc::devices {
namespace {

constexpr int kInterface = 0;
constexpr std::size_t kMaxReport = 64;
// How long giving a device back may wait for its interrupt transfer to end: 50 turns of 100 ms.
constexpr int kCancelTurns = 50;

UsbResult resultOf(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return UsbResult::Ok;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return UsbResult::NoDevice;
    case LIBUSB_ERROR_TIMEOUT: return UsbResult::Timeout;
    case LIBUSB_ERROR_PIPE: return UsbResult::Stall;
    case LIBUSB_ERROR_ACCESS: return UsbResult::Access;
    case LIBUSB_ERROR_BUSY: return UsbResult::Busy;
    default: return UsbResult::Failed;
    }
}

std::uint64_t nameOf(libusb_device* device)
{
    return usbDeviceName(libusb_get_bus_number(device), libusb_get_device_address(device));
}

// The interrupt IN endpoint of interface 0 and its packet size; 0 when there is none.
std::pair<std::uint8_t, std::size_t> interruptEndpoint(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return {0, 0};
    std::pair<std::uint8_t, std::size_t> found{0, 0};
    if (config->bNumInterfaces > kInterface && config->interface[kInterface].num_altsetting > 0) {
        const libusb_interface_descriptor& setting = config->interface[kInterface].altsetting[0];
        for (int i = 0; i < setting.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
            if ((endpoint.bmAttributes & 0x03) == LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT &&
                (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)) {
                found = {endpoint.bEndpointAddress, endpoint.wMaxPacketSize};
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Lets the kernel's HID driver have the interface again; one already bound is fine.
int giveToKernel(libusb_device_handle* handle)
{
    const int attached = libusb_attach_kernel_driver(handle, kInterface);
    if (attached == LIBUSB_ERROR_BUSY) return LIBUSB_SUCCESS;
    return attached == LIBUSB_ERROR_NOT_FOUND ? LIBUSB_ERROR_OTHER : attached; // no driver for it, not no device
}

} // namespace

struct LibusbBus::Claimed {
    LibusbBus* bus = nullptr;
    std::uint64_t device = 0;
    libusb_device_handle* handle = nullptr;
    libusb_transfer* transfer = nullptr;
    std::array<std::uint8_t, kMaxReport> buffer{};
    std::atomic<bool> releasing{false};
    std::atomic<bool> transferEnded{false};
};

std::unique_ptr<LibusbBus> LibusbBus::open(std::string& error)
{
    libusb_context* context = nullptr;
    if (const int code = libusb_init(&context); code != LIBUSB_SUCCESS) {
        error = std::string("cannot use USB: ") + libusb_strerror(code);
        return nullptr;
    }
    return std::unique_ptr<LibusbBus>(new LibusbBus(context));
}

LibusbBus::LibusbBus(libusb_context* context) : context_(context) {}

LibusbBus::~LibusbBus()
{
    stop();
    std::vector<std::uint64_t> still;
    {
        std::lock_guard lock(claimedMutex_);
        for (const auto& [device, claimed] : claimed_) still.push_back(device);
    }
    for (auto device : still) release(device);
    libusb_exit(context_);
}

bool LibusbBus::start(UsbBusListener* listener, std::string& error)
{
    {
        std::lock_guard lock(listenerMutex_);
        listener_ = listener;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        error = "this system's USB library cannot tell when devices are plugged in";
        return false;
    }
    // Each device present now arrives first, on this thread.
    const int code = libusb_hotplug_register_callback(
        context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context* context, libusb_device* device, libusb_hotplug_event event, void* self) {
            return onHotplug(context, device, event, self);
        },
        this, &hotplugHandle_);
    if (code != LIBUSB_SUCCESS) {
        error = std::string("cannot watch the USB bus: ") + libusb_strerror(code);
        return false;
    }
    hotplugRegistered_ = true;
    events_ = std::thread([this] { eventLoop(); });
    return true;
}

void LibusbBus::stop()
{
    {
        std::lock_guard lock(listenerMutex_);
        listener_ = nullptr;
    }
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
    hotplugRegistered_ = false;
    if (events_.joinable()) {
        stopping_ = true;
        libusb_interrupt_event_handler(context_);
        events_.join();
    }
}

void LibusbBus::eventLoop()
{
    while (!stopping_) {
        // The timeout only bounds a missed wake-up; stop interrupts the wait.
        timeval timeout{1, 0};
        libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
    }
}

int LibusbBus::onHotplug(libusb_context*, libusb_device* device, int event, void* self)
{
    auto* bus = static_cast<LibusbBus*>(self);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) bus->tellArrived(device);
    else bus->tellLeft(device);
    return 0; // stay registered
}

void LibusbBus::tellArrived(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return;
    const UsbDeviceDescription description{nameOf(device), descriptor.idVendor, descriptor.idProduct,
                                           descriptor.bcdDevice};
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->deviceArrived(description);
}

void LibusbBus::tellLeft(libusb_device* device)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->deviceLeft(nameOf(device));
}

void LibusbBus::tellReport(std::uint64_t device, std::span<const std::uint8_t> report)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->reportReceived(device, report);
}

void LibusbBus::tellReadFailed(std::uint64_t device, UsbResult result)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->readFailed(device, result);
}

void LibusbBus::onInterruptTransfer(libusb_transfer* transfer)
{
    auto* claimed = static_cast<Claimed*>(transfer->user_data);
    UsbResult failure = UsbResult::Failed;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        if (claimed->releasing) break;
        claimed->bus->tellReport(claimed->device,
                                 std::span<const std::uint8_t>(transfer->buffer,
                                                               static_cast<std::size_t>(transfer->actual_length)));
        if (claimed->releasing) break;
        if (const int code = libusb_submit_transfer(transfer); code == LIBUSB_SUCCESS) return;
        else failure = resultOf(code);
        break;
    case LIBUSB_TRANSFER_NO_DEVICE: failure = UsbResult::NoDevice; break;
    case LIBUSB_TRANSFER_STALL: failure = UsbResult::Stall; break;
    case LIBUSB_TRANSFER_TIMED_OUT: failure = UsbResult::Timeout; break;
    default: break; // cancelled, an error or an overflow
    }
    const bool told = !claimed->releasing;
    claimed->transferEnded = true;
    if (told) claimed->bus->tellReadFailed(claimed->device, failure);
}

std::vector<UsbDeviceDescription> LibusbBus::devices()
{
    std::vector<UsbDeviceDescription> found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        found.push_back({nameOf(list[i]), descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice});
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    return found;
}

UsbResult LibusbBus::openDevice(std::uint64_t device, libusb_device_handle*& handle)
{
    handle = nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return resultOf(static_cast<int>(count));
    int code = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (nameOf(list[i]) == device) {
            code = libusb_open(list[i], &handle);
            break;
        }
    }
    libusb_free_device_list(list, 1);
    return resultOf(code);
}

UsbResult LibusbBus::claim(std::uint64_t device)
{
    libusb_device_handle* handle = nullptr;
    if (const UsbResult opened = openDevice(device, handle); opened != UsbResult::Ok) return opened;
    const auto [endpoint, packetSize] = interruptEndpoint(libusb_get_device(handle));
    if (endpoint == 0) {
        libusb_close(handle);
        return UsbResult::Failed;
    }
    // The kernel's HID driver lets go of the interface, as our driver takes its place.
    if (libusb_kernel_driver_active(handle, kInterface) == 1) {
        if (const int code = libusb_detach_kernel_driver(handle, kInterface); code != LIBUSB_SUCCESS) {
            libusb_close(handle);
            return resultOf(code);
        }
    }
    if (const int code = libusb_claim_interface(handle, kInterface); code != LIBUSB_SUCCESS) {
        giveToKernel(handle);
        libusb_close(handle);
        return resultOf(code);
    }

    auto claimed = std::make_unique<Claimed>();
    claimed->bus = this;
    claimed->device = device;
    claimed->handle = handle;
    claimed->transfer = libusb_alloc_transfer(0);
    libusb_fill_interrupt_transfer(claimed->transfer, handle, endpoint, claimed->buffer.data(),
                                   static_cast<int>(std::clamp<std::size_t>(packetSize, 1, kMaxReport)),
                                   onInterruptTransfer, claimed.get(), 0);
    libusb_transfer* transfer = claimed->transfer;
    {
        std::lock_guard lock(claimedMutex_);
        claimed_[device] = std::move(claimed);
    }
    if (const int code = libusb_submit_transfer(transfer); code != LIBUSB_SUCCESS) {
        std::unique_ptr<Claimed> failed;
        {
            std::lock_guard lock(claimedMutex_);
            failed = std::move(claimed_[device]);
            claimed_.erase(device);
        }
        libusb_free_transfer(transfer);
        libusb_release_interface(handle, kInterface);
        giveToKernel(handle);
        libusb_close(handle);
        return resultOf(code);
    }
    return UsbResult::Ok;
}

UsbResult LibusbBus::controlTransfer(std::uint64_t device, const UsbSetup& setup, std::span<std::uint8_t> data,
                                     unsigned timeoutMs, std::size_t& transferred)
{
    transferred = 0;
    libusb_device_handle* handle = nullptr;
    {
        std::lock_guard lock(claimedMutex_);
        auto it = claimed_.find(device);
        if (it == claimed_.end()) return UsbResult::NoDevice;
        handle = it->second->handle;
    }
    const int code = libusb_control_transfer(handle, setup.requestType, setup.request, setup.value, setup.index,
                                             data.data(), static_cast<std::uint16_t>(data.size()), timeoutMs);
    if (code < 0) return resultOf(code);
    transferred = static_cast<std::size_t>(code);
    return UsbResult::Ok;
}

void LibusbBus::release(std::uint64_t device)
{
    std::unique_ptr<Claimed> claimed;
    {
        std::lock_guard lock(claimedMutex_);
        auto it = claimed_.find(device);
        if (it == claimed_.end()) return;
        claimed = std::move(it->second);
        claimed_.erase(it);
    }
    claimed->releasing = true;
    // The transfer's end is handled by the event thread, or here once that has stopped. The
    // cancel is repeated: a completion under way when the first came may have resubmitted it.
    for (int turn = 0; turn < kCancelTurns && !claimed->transferEnded; ++turn) {
        libusb_cancel_transfer(claimed->transfer);
        timeval timeout{0, 100'000};
        libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
    }
    if (claimed->transferEnded) {
        libusb_free_transfer(claimed->transfer);
    } else {
        // Freeing a transfer still under way would let libusb write into freed memory.
        std::fprintf(stderr, "swiftcrest-driverd: the mouse at %s did not end its read; it is left open\n",
                     describeUsbDevice(device).c_str());
        claimed.release();
        return;
    }
    libusb_release_interface(claimed->handle, kInterface);
    giveToKernel(claimed->handle);
    libusb_close(claimed->handle);
}

UsbResult LibusbBus::giveBack(std::uint64_t device)
{
    libusb_device_handle* handle = nullptr;
    if (const UsbResult opened = openDevice(device, handle); opened != UsbResult::Ok) return opened;
    const int code = giveToKernel(handle);
    libusb_close(handle);
    return resultOf(code);
}

} // namespace sc::devices
