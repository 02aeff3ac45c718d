/*
 * Turns USB transfer results and packed device names into the text used in log messages.
 */
#include "UsbBus.h"

#include <cstdio>

namespace sc::devices {

const char* describe(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok: return "done";
    case UsbResult::NoDevice: return "the device is gone";
    case UsbResult::Timeout: return "timed out";
    case UsbResult::Stall: return "the device refused it";
    case UsbResult::Access: return "permission denied";
    case UsbResult::Busy: return "another program holds it";
    case UsbResult::Failed: return "failed";
    }
    // Reached only for a value outside the enumerators.
    return "failed";
}

std::string describeUsbDevice(std::uint64_t device)
{
    char name[16];
    // Bits 8 to 15 hold the bus and bits 0 to 7 the address, as usbDeviceName packs them: bus 1,
    // address 4 is 0x104 and prints as "001:004".
    std::snprintf(name, sizeof name, "%03u:%03u", static_cast<unsigned>(device >> 8 & 0xFF),
                  static_cast<unsigned>(device & 0xFF));
    return name;
}

} // namespace sc::devices
