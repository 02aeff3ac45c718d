// libFuzzer target: one fresh driver per input, fed an interleaving of property sets built from
// the input (the keys the driver reads, of the right and the wrong types, ButtonMappings of any
// shape) and reports of any length. Beyond crashes and sanitizer findings it checks what the
// filter promises: a report keeps its length and everything past byte 7, is handed on once (three
// times for a double click), the filter never changes the settings it was given, and at most
// one message goes out per report besides a held key's release.

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/IOHIDSystem.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using Driver = com_kavri_driver_KavriSwiftcrestDusklineDriver;

namespace {

constexpr const char* kKeys[] = {
    "DeviceVersion", "Resolution",        "PollingRate",      "GlowLogoOn",      "ScrollLightOn",
    "ProfileNumber", "MasterSensitivityOn", "MasterSensitivityX", "MasterSensitivityY", "Sensitivity",
    "ScrollWheelSpeed", "HIDPointerButtonMode", "Otfs",       "ButtonMappings",  "MasterAccelOn",
    "HIDPointerAcceleration", "OtfsOnScreen",
};

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

Ref<OSObject> someValue(FuzzedDataProvider& input, int depth);

Ref<OSArray> someMappings(FuzzedDataProvider& input, int depth)
{
    auto array = make<OSArray>();
    const auto count = input.ConsumeIntegralInRange<unsigned>(0, 9);
    for (unsigned i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            array->append(someValue(input, depth + 1)); // not data
        } else {
            const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 6);
            array->append(make<OSData>(input.ConsumeBytes<std::uint8_t>(length)));
        }
    }
    return array;
}

Ref<OSObject> someValue(FuzzedDataProvider& input, int depth)
{
    switch (input.ConsumeIntegralInRange<int>(0, depth > 2 ? 4 : 6)) {
    case 0: return OSNumber::int32(input.ConsumeIntegral<std::int32_t>());
    case 1: return OSNumber::int8(input.ConsumeIntegral<std::int8_t>());
    case 2: return OSNumber::int64(input.ConsumeIntegral<std::int64_t>());
    case 3: return make<OSString>(input.ConsumeRandomLengthString(8));
    case 4: return OSNumber::float64(input.ConsumeFloatingPoint<double>());
    case 5: return someMappings(input, depth);
    default: {
        auto nested = make<OSDictionary>();
        nested->set("Otfs", someValue(input, depth + 1));
        return nested;
    }
    }
}

void setSomeProperties(Driver& driver, FuzzedDataProvider& input)
{
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        driver.setProperties(someValue(input, 0).get()); // not always a dictionary
        return;
    }
    auto properties = make<OSDictionary>();
    const auto count = input.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < count; ++i) {
        const char* key = kKeys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kKeys) - 1)];
        const bool mappings = std::string(key) == "ButtonMappings" && input.ConsumeBool();
        properties->set(key, mappings ? Ref<OSObject>(someMappings(input, 0)) : someValue(input, 0));
    }
    const auto before = driver.fields();
    driver.setProperties(properties.get());
    check(driver.fields().lastButtons == before.lastButtons, "a property set changed the press state");
}

void sendSomeReport(Driver& driver, FuzzedDataProvider& input, int& deliveries, int& messages)
{
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(length);
    const std::vector<std::uint8_t> received = bytes;
    const auto before = driver.fields();

    deliveries = 0;
    messages = 0;
    IOMemoryDescriptor report(bytes);
    driver.handleReport(&report, kIOHIDReportTypeInput, 0);

    const auto after = driver.fields();
    check(bytes.size() == received.size(), "the report changed its length");
    for (std::size_t i = 8; i < bytes.size(); ++i) check(bytes[i] == received[i], "a byte past 7 changed");
    check(deliveries == 1 || (deliveries == 3 && !received.empty()), "the report was not handed on once or thrice");
    check(messages <= (before.heldKeyButton != 0 ? 2 : 1), "more messages than one report may send");
    check(after.mapTypes == before.mapTypes, "the filter changed a map type");
    check(after.secondaryMapType == before.secondaryMapType, "the filter changed the secondary type");
    check(after.scrollWheelSpeed == before.scrollWheelSpeed, "the filter changed the wheel speed");
    check(after.sensitivityX != 0 || received.empty(), "an unset sensitivity stayed unset");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    sc::devices::SimulatedMouse mouse;
    auto device = make<IOUSBDevice>();
    auto driver = make<Driver>();
    auto hidSystem = make<IOHIDSystem>();
    device->setBackend(&mouse);
    driver->attach(device.get());
    hidSystem->attach(driver.get());
    driver->setUsbDevice(device.get());

    int deliveries = 0;
    int messages = 0;
    hidSystem->setReportObserver([&](IOService*, std::span<const std::uint8_t>) { ++deliveries; });
    driver->addInterestHandler([&](IOService*, UInt32, void*) { ++messages; });

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1: setSomeProperties(*driver, input); break;
        case 2:
            hidSystem->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(input.ConsumeIntegral<std::int8_t>()).get());
            break;
        case 3: mouse.failNextRequests(input.ConsumeIntegralInRange<unsigned>(0, 2)); break;
        default: sendSomeReport(*driver, input, deliveries, messages); break;
        }
    }

    hidSystem->setReportObserver(nullptr);
    driver->setUsbDevice(nullptr);
    hidSystem->detach(driver.get());
    driver->detach(device.get());
    device->setBackend(nullptr);
    return 0;
}
