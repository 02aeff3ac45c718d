#pragma once

#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// The daemon's simulated mice, driven by clients through extra operations of the registry
// protocol:
//   "simAttach"    {hardwareVersion, firmwareVersion, idVendor, idProduct, releaseNumber}
//                  (all optional; identifiers default to the Swiftcrest's) -> {"mouse"}
//   "simDetach"    {mouse}
//   "simReport"    {mouse, report: data} -> the report goes through the mouse's driver; its
//                  byte 0 becomes the buttons the mouse holds
//   "simInput"     {mouse, press, release, wheel, dx, dy} (all but mouse optional) -> one 8-byte
//                  report: the buttons held, with the button bits `press` added and `release`
//                  taken away, the wheel (-128 to 127) and the motion (-32768 to 32767 each)
//   "simList"      -> {"mice": [{mouse, hardwareVersion, firmwareVersion, buttons}, ...]}, the
//                  attached mice by number, with the button bits they hold
//   "simFailOpens" {count}: the next opens of a USB device are refused with exclusive access
//   "simRequests"  {mouse} -> {"requests": [{requestType, request, value, index, length, data,
//                  result}, ...]} every control request the mouse received, in order
class SimulatorControl {
public:
    SimulatorControl(sc::iokit::Kernel& kernel, sc::iokit::RegistryServer& server);
    ~SimulatorControl();

private:
    struct Mouse {
        std::unique_ptr<sc::devices::SimulatedMouse> device;
        sc::core::Ref<IOUSBDevice> entry;
        std::uint8_t buttons = 0; // held, as the last report said
    };
    using Request = sc::core::Dictionary;
    using Reply = sc::core::Dictionary;

    IOReturn attach(const Request& request, Reply& reply);
    IOReturn detach(const Request& request);
    IOReturn report(const Request& request);
    IOReturn input(const Request& request);
    IOReturn list(Reply& reply);
    IOReturn requests(const Request& request, Reply& reply);

    sc::iokit::Kernel& kernel_;
    std::mutex mutex_; // guards mice_
    std::map<std::uint32_t, Mouse> mice_;
    std::uint32_t nextMouse_ = 1;
};
