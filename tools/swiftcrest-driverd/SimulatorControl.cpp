/*
 * Lets registry clients attach and drive simulated mice. The constructor registers the sim*
 * operations, each forwarding to a member. mice_ maps numbers handed out from nextMouse_ to a
 * Mouse, which holds the simulated device, its USB entry in the kernel and the buttons held; every
 * lookup in it happens under mutex_. attach creates the device and entry and routes the device's
 * reports into the entry; detach and the destructor take them apart. report and input send reports
 * through a device, while list and requests copy state into the reply.
 */
#include "SimulatorControl.h"

#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/KernelValues.h"
#include "platform/devices/MouseReport.h"
#include "platform/iokit/ProtocolFields.h"

#include <limits>
#include <optional>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::intField;
using sc::iokit::u32Field;

// The lambdas capture `this` and `server` by reference, so they stay valid only while both objects
// are alive.
SimulatorControl::SimulatorControl(sc::iokit::Kernel& kernel, sc::iokit::RegistryServer& server) : kernel_(kernel)
{
    using Connection = sc::iokit::RegistryServer::Connection;
    server.addOperation("simAttach", [this](Connection&, const Request& r, Reply& reply) { return attach(r, reply); });
    server.addOperation("simDetach", [this](Connection&, const Request& r, Reply&) { return detach(r); });
    server.addOperation("simReport", [this](Connection&, const Request& r, Reply&) { return report(r); });
    server.addOperation("simInput", [this](Connection&, const Request& r, Reply&) { return input(r); });
    server.addOperation("simList", [this](Connection&, const Request&, Reply& reply) { return list(reply); });
    server.addOperation("simRequests", [this](Connection&, const Request& r, Reply& reply) { return requests(r, reply); });
    // This operation touches no mouse and only passes the count on to the server. A missing or
    // invalid count is refused.
    server.addOperation("simFailOpens", [&server](Connection&, const Request& r, Reply&) {
        auto count = u32Field(r, "count");
        if (!count) return kIOReturnBadArgument;
        server.refuseNextUsbOpens(*count);
        return kIOReturnSuccess;
    });
}

SimulatorControl::~SimulatorControl()
{
    // Every mouse still attached is taken out of the kernel; the devices are freed with the map
    // afterwards.
    std::lock_guard lock(mutex_);
    for (auto& [id, mouse] : mice_) kernel_.detachUsbDevice(mouse.entry.get());
}

IOReturn SimulatorControl::attach(const Request& request, Reply& reply)
{
    sc::devices::SimulatedMouseIdentity identity;
    // Each identity field is optional and keeps its default when absent; the hardware version
    // defaults to 2.
    identity.vendorID = u32Field(request, "idVendor").value_or(kSwiftcrestVendorID);
    identity.productID = u32Field(request, "idProduct").value_or(kSwiftcrestProductID);
    identity.releaseNumber = u32Field(request, "releaseNumber").value_or(identity.releaseNumber);
    const auto hardware = u32Field(request, "hardwareVersion").value_or(2);
    const auto firmware = u32Field(request, "firmwareVersion").value_or(identity.firmwareVersion);
    // The fields are read as 32-bit numbers but must fit 16 bits, so for example a firmware
    // version of 0x10000 is refused before anything is created.
    if ((hardware != 1 && hardware != 2) || firmware > 0xFFFF || identity.vendorID > 0xFFFF ||
        identity.productID > 0xFFFF || identity.releaseNumber > 0xFFFF) {
        return kIOReturnBadArgument;
    }
    identity.hardwareVersion = static_cast<int>(hardware);
    identity.firmwareVersion = static_cast<UInt16>(firmware);

    Mouse mouse;
    mouse.device = std::make_unique<sc::devices::SimulatedMouse>(identity);
    // The lock is held from attaching the device until the map insert, so id assignment and
    // registration happen together.
    std::lock_guard lock(mutex_);
    mouse.entry = kernel_.attachUsbDevice(identity.vendorID, identity.productID, identity.releaseNumber, mouse.device.get());
    IOUSBDevice* entry = mouse.entry.get();
    // The sink holds the entry's raw pointer, which stays valid while mouse.entry holds its
    // reference; detach clears the sink before detaching the entry.
    mouse.device->setReportSink([entry](std::span<const std::uint8_t> bytes) { entry->deliverInputReport(bytes); });
    // Numbers start at 1 and only ever increase, so a detached mouse's number is never handed out
    // again.
    const std::uint32_t id = nextMouse_++;
    mice_.emplace(id, std::move(mouse));
    reply.set("mouse", OSNumber::int64(id));
    return kIOReturnSuccess;
}

IOReturn SimulatorControl::detach(const Request& request)
{
    // The mouse is moved out under the lock so it can be taken apart after the lock is released.
    // It is destroyed when this function returns, after its entry is detached.
    Mouse gone;
    {
        std::lock_guard lock(mutex_);
        auto id = u32Field(request, "mouse");
        auto it = id ? mice_.find(*id) : mice_.end();
        if (it == mice_.end()) return kIOReturnBadArgument;
        gone = std::move(it->second);
        mice_.erase(it);
    }
    // The sink is cleared first so no report reaches the entry while it is being detached.
    gone.device->setReportSink(nullptr);
    kernel_.detachUsbDevice(gone.entry.get());
    return kIOReturnSuccess;
}

IOReturn SimulatorControl::report(const Request& request)
{
    auto* bytes = request.getAs<OSData>("report");
    // The size limit is checked before locking. An empty report is accepted, is still sent, and
    // leaves the held buttons unchanged.
    if (!bytes || bytes->size() > 64) return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    auto id = u32Field(request, "mouse");
    auto it = id ? mice_.find(*id) : mice_.end();
    if (it == mice_.end()) return kIOReturnBadArgument;
    if (bytes->size() > 0) it->second.buttons = bytes->bytes()[0];
    it->second.device->sendReport(bytes->bytes());
    return kIOReturnSuccess;
}

IOReturn SimulatorControl::input(const Request& request)
{
    // A field that is there must be valid; one that is not counts as 0.
    bool valid = true;
    // A field that is absent yields 0 and leaves `valid` untouched. A field that is present but
    // out of range clears `valid`, which makes the whole request fail before any state changes.
    auto field = [&](const char* key, std::int64_t low, std::int64_t high) {
        if (!request.get(key)) return std::int64_t{0};
        auto value = intField(request, key, low, high);
        valid = valid && value.has_value();
        return value.value_or(0);
    };
    // The casts cannot lose information because each field was range-checked to its target type.
    const auto press = static_cast<std::uint8_t>(field("press", 0, 0xFF));
    const auto release = static_cast<std::uint8_t>(field("release", 0, 0xFF));
    const auto wheel = static_cast<std::int8_t>(field("wheel", -128, 127));
    const auto dx = static_cast<std::int16_t>(field("dx", -32768, 32767));
    const auto dy = static_cast<std::int16_t>(field("dy", -32768, 32767));
    if (!valid) return kIOReturnBadArgument;
    std::lock_guard lock(mutex_);
    auto id = u32Field(request, "mouse");
    auto it = id ? mice_.find(*id) : mice_.end();
    if (it == mice_.end()) return kIOReturnBadArgument;
    Mouse& mouse = it->second;
    // Release is applied before press, so a bit in both ends up held. For example, held 0b011 with
    // release 0b001 and press 0b100 gives (0b011 & ~0b001) | 0b100 = 0b110.
    mouse.buttons = static_cast<std::uint8_t>((mouse.buttons & ~release) | press);
    mouse.device->sendReport(sc::devices::mouseReport(mouse.buttons, wheel, dx, dy));
    return kIOReturnSuccess;
}

IOReturn SimulatorControl::list(Reply& reply)
{
    // The array is built before locking; only the walk over mice_ needs the lock.
    auto mice = make<OSArray>();
    std::lock_guard lock(mutex_);
    for (const auto& [id, mouse] : mice_) {
        auto entry = make<OSDictionary>();
        entry->set("mouse", OSNumber::int64(id));
        entry->set("hardwareVersion", OSNumber::int64(mouse.device->identity().hardwareVersion));
        entry->set("firmwareVersion", OSNumber::int64(mouse.device->identity().firmwareVersion));
        entry->set("buttons", OSNumber::int64(mouse.buttons));
        mice->append(entry);
    }
    reply.set("mice", mice);
    return kIOReturnSuccess;
}

IOReturn SimulatorControl::requests(const Request& request, Reply& reply)
{
    // The received requests are copied under the lock, and the reply is built from the copy after
    // the lock is released.
    std::vector<sc::devices::ReceivedDeviceRequest> received;
    {
        std::lock_guard lock(mutex_);
        auto id = u32Field(request, "mouse");
        auto it = id ? mice_.find(*id) : mice_.end();
        if (it == mice_.end()) return kIOReturnBadArgument;
        received = it->second.device->receivedRequests();
    }
    auto list = make<OSArray>();
    for (const auto& r : received) {
        auto entry = make<OSDictionary>();
        entry->set("requestType", OSNumber::int64(r.requestType));
        entry->set("request", OSNumber::int64(r.request));
        entry->set("value", OSNumber::int64(r.value));
        entry->set("index", OSNumber::int64(r.index));
        entry->set("length", OSNumber::int64(r.length));
        entry->set("data", make<OSData>(r.data));
        entry->set("result", OSNumber::int64(r.result));
        list->append(entry);
    }
    reply.set("requests", list);
    return kIOReturnSuccess;
}
