/*
 * Wraps the daemon's simAttach, simDetach, simList and simInput requests as calls through the
 * shared RegistryClient. It packs arguments into number fields and reads replies back into plain
 * values. A successful reply that lacks a field the caller needs is turned into kIOReturnError.
 */
#include "SimulatedMice.h"

#include "platform/core/KernelValues.h"
#include "platform/iokit/ProtocolFields.h"
#include "platform/iokit/user/RegistryClient.h"

namespace sc::simctl {

using iokit::RegistryClient;

IOReturn attachMouse(int hardwareVersion, std::uint16_t firmwareVersion, std::uint32_t& number)
{
    IOReturn status = kIOReturnError;
    auto reply = RegistryClient::shared().call(
        "simAttach", {{"hardwareVersion", OSNumber::int64(hardwareVersion)}, {"firmwareVersion", OSNumber::int64(firmwareVersion)}},
        status);
    // The mouse field is read only from a successful reply. A success that carries no usable
    // number becomes kIOReturnError, and `number` is written only when a number was found.
    auto mouse = reply && status == kIOReturnSuccess ? iokit::u32Field(*reply, "mouse") : std::nullopt;
    if (status == kIOReturnSuccess && !mouse) status = kIOReturnError;
    if (mouse) number = *mouse;
    return status;
}

IOReturn detachMouse(std::uint32_t number)
{
    return RegistryClient::shared().call("simDetach", {{"mouse", OSNumber::int64(number)}});
}

IOReturn listMice(std::vector<SimulatedMouseInfo>& mice)
{
    IOReturn status = kIOReturnError;
    auto reply = RegistryClient::shared().call("simList", {}, status);
    // A successful reply without a "mice" array is an error. On a failing status the list pointer
    // is null, so the clear below leaves `mice` empty rather than stale.
    auto* list = reply && status == kIOReturnSuccess ? reply->getAs<OSArray>("mice") : nullptr;
    if (status == kIOReturnSuccess && !list) return kIOReturnError;
    mice.clear();
    for (std::size_t i = 0; list && i < list->count(); ++i) {
        auto* entry = OSDynamicCast(OSDictionary, list->at(i));
        // Entries that are not dictionaries are skipped, and a missing or unreadable field leaves
        // 0 in its place.
        if (!entry) continue;
        SimulatedMouseInfo info;
        info.number = iokit::u32Field(*entry, "mouse").value_or(0);
        info.hardwareVersion = static_cast<int>(iokit::intField(*entry, "hardwareVersion", 0, 0xFF).value_or(0));
        info.firmwareVersion = static_cast<std::uint16_t>(iokit::intField(*entry, "firmwareVersion", 0, 0xFFFF).value_or(0));
        info.buttons = static_cast<std::uint8_t>(iokit::intField(*entry, "buttons", 0, 0xFF).value_or(0));
        mice.push_back(info);
    }
    return status;
}

IOReturn sendInput(std::uint32_t number, const SimulatedInput& input)
{
    // Every field of the report is sent, zeros included, so a call with only press set still
    // carries wheel 0 and no motion.
    return RegistryClient::shared().call("simInput", {{"mouse", OSNumber::int64(number)},
                                                      {"press", OSNumber::int64(input.press)},
                                                      {"release", OSNumber::int64(input.release)},
                                                      {"wheel", OSNumber::int64(input.wheel)},
                                                      {"dx", OSNumber::int64(input.dx)},
                                                      {"dy", OSNumber::int64(input.dy)}});
}

} // namespace sc::simctl
