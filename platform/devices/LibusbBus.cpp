/*
 * Implements the USB bus on libusb, which owns one context and reports hotplug on an event thread,
 * and keeps a map of claimed devices, each driven through its usbfs node. start registers the
 * hotplug callback with enumeration, so devices already present are reported first, and then
 * starts the thread. stop deregisters the callback, wakes the thread and joins it. Each listener
 * call is made under listenerMutex_, so clearing the listener waits for any call in progress.
 * claim finds the interrupt IN endpoint and hands it to UsbfsDevice, whose reports come back
 * through tellReport and tellReadFailed.
 */
#include "LibusbBus.h"

#include "UsbfsDevice.h"

#include <libusb.h>

#include <cstdio>

namespace sc::devices {
namespace {

// Only interface 0 is searched for an endpoint.
constexpr int kInterface = 0;
// How long giving a device back may wait for its reads to end.
constexpr std::chrono::seconds kStopBound{5};
// The event thread only waits for hotplug events and stop, which wakes it: the bound is a day,
// so an idle bus costs no wake-ups.
constexpr timeval kEventWait{24 * 60 * 60, 0};

// Maps libusb codes to bus results. NOT_FOUND counts as a missing device, and any unlisted code
// becomes Failed.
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

// usbfsPath later reads the bus number from bits 8-15 of this name and the address from bits 0-7.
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
    // The counts are checked before indexing, so a device without interface 0 or without an
    // alternate setting yields {0, 0}. Only the first alternate setting is searched.
    if (config->bNumInterfaces > kInterface && config->interface[kInterface].num_altsetting > 0) {
        const libusb_interface_descriptor& setting = config->interface[kInterface].altsetting[0];
        for (int i = 0; i < setting.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
            // The low two attribute bits give the transfer type, and the top bit of the address
            // marks IN. The first match wins.
            if ((endpoint.bmAttributes & 0x03) == LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT &&
                (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)) {
                found = {endpoint.bEndpointAddress, endpoint.wMaxPacketSize};
                break;
            }
        }
    }
    // Freed after the search, whether or not a match was found.
    libusb_free_config_descriptor(config);
    return found;
}

// The device's node in usbfs, as udev and devtmpfs name it.
std::string usbfsPath(std::uint64_t device)
{
    // Formats, for example, bus 1 address 5 as /dev/bus/usb/001/005; 32 bytes fit the longest
    // possible result.
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(device >> 8 & 0xFF),
                  static_cast<unsigned>(device & 0xFF));
    return path;
}

} // namespace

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
    // Stopping first clears the listener, so reports arriving while devices are released are
    // dropped.
    stop();
    // The names are copied out under the lock and released after it, because release takes
    // claimedMutex_ itself.
    std::vector<std::uint64_t> still;
    {
        std::lock_guard lock(claimedMutex_);
        for (const auto& [device, claimed] : claimed_) still.push_back(device);
    }
    for (auto device : still) release(device);
    // The context is freed last, once no thread uses it.
    libusb_exit(context_);
}

bool LibusbBus::start(UsbBusListener* listener, std::string& error)
{
    {
        std::lock_guard lock(listenerMutex_);
        // Set before registering, because enumeration reports present devices during the register
        // call.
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
    // The thread starts only after registration succeeds, so no failed start leaves a thread
    // running.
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
        // stopping_ is set before the interrupt, so the woken loop sees it and exits rather than
        // waiting another day.
        stopping_ = true;
        libusb_interrupt_event_handler(context_);
        events_.join();
    }
}

void LibusbBus::eventLoop()
{
    while (!stopping_) {
        // Stop interrupts the wait.
        timeval timeout = kEventWait;
        // Handles pending events, hotplug callbacks among them, and returns; the loop then checks
        // stopping_ again.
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
    // A device whose descriptor cannot be read is never reported.
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return;
    const UsbDeviceDescription description{nameOf(device), descriptor.idVendor, descriptor.idProduct,
                                           descriptor.bcdDevice};
    // The description is built before locking, so the lock covers only the listener call.
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->deviceArrived(description);
}

void LibusbBus::tellLeft(libusb_device* device)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->deviceLeft(nameOf(device));
}

// Called from a device's read thread; the report is dropped when no listener is set.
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

std::vector<UsbDeviceDescription> LibusbBus::devices()
{
    std::vector<UsbDeviceDescription> found;
    libusb_device** list = nullptr;
    // A negative count is an error: the loop is skipped and the list is not freed, which gives an
    // empty result.
    const ssize_t count = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        found.push_back({nameOf(list[i]), descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice});
    }
    // The argument 1 unreferences each device as the list is freed.
    if (count >= 0) libusb_free_device_list(list, 1);
    return found;
}

UsbResult LibusbBus::claim(std::uint64_t device)
{
    // The endpoint from the descriptors libusb keeps; the interface itself through usbfs, so that
    // a thread of the device's own can wait in the kernel for its reports.
    std::pair<std::uint8_t, std::size_t> endpoint{0, 0};
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    // An error from listing becomes a bus result through resultOf.
    if (count < 0) return resultOf(static_cast<int>(count));
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        if (nameOf(list[i]) != device) continue;
        found = true;
        endpoint = interruptEndpoint(list[i]);
    }
    // Freed before claiming, since endpoint holds only copied values.
    libusb_free_device_list(list, 1);
    if (!found) return UsbResult::NoDevice;
    // Address 0 means interface 0 has no interrupt IN endpoint, because any IN address has its top
    // bit set.
    if (endpoint.first == 0) return UsbResult::Failed;

    UsbResult result = UsbResult::Failed;
    auto claimed = UsbfsDevice::claim(
        usbfsPath(device), endpoint.first, endpoint.second,
        [this, device](std::span<const std::uint8_t> report) { tellReport(device, report); },
        [this, device](UsbResult failure) { tellReadFailed(device, failure); }, result);
    // On failure UsbfsDevice::claim has set result, and nothing is stored.
    if (!claimed) return result;
    std::lock_guard lock(claimedMutex_);
    claimed_[device] = std::move(claimed);
    return UsbResult::Ok;
}

UsbResult LibusbBus::controlTransfer(std::uint64_t device, const UsbSetup& setup, std::span<std::uint8_t> data,
                                     unsigned timeoutMs, std::size_t& transferred)
{
    // Zeroed first, so a NoDevice return reports no bytes.
    transferred = 0;
    UsbfsDevice* claimed = nullptr;
    {
        std::lock_guard lock(claimedMutex_);
        auto it = claimed_.find(device);
        if (it == claimed_.end()) return UsbResult::NoDevice;
        // The pointer is used after the lock is dropped, so the transfer holds no lock; the
        // header's rule against releasing the device meanwhile keeps it alive.
        claimed = it->second.get();
    }
    return claimed->controlTransfer(setup, data, timeoutMs, transferred);
}

void LibusbBus::release(std::uint64_t device)
{
    std::unique_ptr<UsbfsDevice> claimed;
    {
        std::lock_guard lock(claimedMutex_);
        auto it = claimed_.find(device);
        if (it == claimed_.end()) return;
        // Removing the entry under the lock means other calls for this name find nothing, so only
        // this caller stops its reads.
        claimed = std::move(it->second);
        claimed_.erase(it);
    }
    // Waits up to kStopBound, five seconds, for the queued reads to end.
    if (!claimed->stopReading(kStopBound)) {
        // Freeing reads still queued would let the kernel write into freed memory.
        std::fprintf(stderr, "swiftcrest-driverd: the mouse at %s did not end its reads; it is left open\n",
                     describeUsbDevice(device).c_str());
        // Ownership is given up without destroying the device, so its buffers stay allocated.
        claimed.release();
        return;
    }
    claimed.reset(); // releases the interface and gives it back to the kernel's driver
}

UsbResult LibusbBus::giveBack(std::uint64_t device)
{
    // Uses only the usbfs path, never the claimed_ map.
    return UsbfsDevice::giveBack(usbfsPath(device));
}

} // namespace sc::devices
