#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sc::devices {

// A device's name on the bus while it stays plugged in: its bus number and address.
inline constexpr std::uint64_t usbDeviceName(unsigned bus, unsigned address) { return std::uint64_t{bus} << 8 | address; }
// As lsusb writes it: "001:004".
std::string describeUsbDevice(std::uint64_t device);

// A device on the bus, as the bus describes it.
struct UsbDeviceDescription {
    std::uint64_t device = 0; // usbDeviceName
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::uint16_t releaseNumber = 0;
};

// How a transfer or a claim ended.
enum class UsbResult { Ok, NoDevice, Timeout, Stall, Access, Busy, Failed };
const char* describe(UsbResult result);

// The setup packet of a control transfer.
struct UsbSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
};

// What the bus tells. Called on the bus's own event thread: quick, and never waiting on it.
class UsbBusListener {
public:
    virtual void deviceArrived(const UsbDeviceDescription& device) = 0;
    virtual void deviceLeft(std::uint64_t device) = 0;
    // One input report from a claimed device's interrupt endpoint.
    virtual void reportReceived(std::uint64_t device, std::span<const std::uint8_t> report) = 0;
    // The interrupt endpoint failed; the device is no longer read.
    virtual void readFailed(std::uint64_t device, UsbResult result) = 0;

protected:
    ~UsbBusListener() = default;
};

// The USB bus, as the mouse source needs it: libusb on a real machine, a scripted bus in tests.
// The interface taken is always the first (0), the mouse's HID interface.
class UsbBus {
public:
    virtual ~UsbBus() = default;

    // From now on tells `listener` of arrivals and departures; each device present now arrives.
    virtual bool start(UsbBusListener* listener, std::string& error) = 0;
    // Tells the listener nothing more; returns once no call to it is under way.
    virtual void stop() = 0;

    virtual std::vector<UsbDeviceDescription> devices() = 0;
    // Takes interface 0 from the kernel's driver, claims it and reads its interrupt endpoint.
    virtual UsbResult claim(std::uint64_t device) = 0;
    // A control transfer on a claimed device, waiting for it alone. `data` goes out or comes in
    // as the request type says; `transferred` is how much did.
    virtual UsbResult controlTransfer(std::uint64_t device, const UsbSetup& setup, std::span<std::uint8_t> data,
                                      unsigned timeoutMs, std::size_t& transferred) = 0;
    // Stops reading, releases interface 0 and gives it back to the kernel's driver.
    virtual void release(std::uint64_t device) = 0;
    // Gives interface 0 of a device nobody here claims back to the kernel's driver.
    virtual UsbResult giveBack(std::uint64_t device) = 0;
};

} // namespace sc::devices
