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
//   "simReport"    {mouse, report: data} -> the report goes through the mouse's driver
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
    };
    using Request = sc::core::Dictionary;
    using Reply = sc::core::Dictionary;

    IOReturn attach(const Request& request, Reply& reply);
    IOReturn detach(const Request& request);
    IOReturn report(const Request& request);
    IOReturn requests(const Request& request, Reply& reply);

    sc::iokit::Kernel& kernel_;
    std::mutex mutex_; // guards mice_
    std::map<std::uint32_t, Mouse> mice_;
    std::uint32_t nextMouse_ = 1;
};
