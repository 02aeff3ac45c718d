/*
 * Finds the mouse driver's instances and the HID system service in the I/O Registry, and reads and
 * writes the HID system's parameters such as double-click time and button mode. FindDevices
 * supplies the iterator that FindSwiftcrest walks, and each instance is checked by its idVendor
 * and idProduct properties. sIsV1Device is process-wide state: it starts true, any instance
 * matching the ids clears it, and only ResetSwiftcrestIsV1 sets it again. A reset before a search
 * therefore makes SwiftcrestIsV1 report on that search. Each io_service_t returned is the caller's
 * to release.
 */
#include "common/HidUtils.h"

#include "common/PrintMessages.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/KernelValues.h"

#include <algorithm>
#include <array>
#include <cmath>

using sc::core::make;
using sc::core::Ref;

namespace {

bool sIsV1Device = true;

// HIDClickTime in nanoseconds for each double-click step.
constexpr std::array<SInt64, 11> kClickTimes{150'000'000,   200'000'000,   500'000'000,   800'000'000,
                                             1'100'000'000, 1'400'000'000, 1'700'000'000, 1'800'000'000,
                                             2'000'000'000, 3'000'000'000, 5'000'000'000};

// The HIDPointerButtonMode values written and recognized here.
constexpr SInt32 kButtonModeRightPrimary = 1;
constexpr SInt32 kButtonModeNormal = 2;

Ref<OSDictionary> copyProperties(io_registry_entry_t entry)
{
    CFMutableDictionaryRef properties = nullptr;
    // Null on failure. The created dictionary is owned by the caller, so it is adopted rather than
    // retained.
    if (IORegistryEntryCreateCFProperties(entry, &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS) return nullptr;
    return Ref<OSDictionary>::adopt(properties);
}

bool isSwiftcrest(io_service_t service)
{
    auto properties = copyProperties(service);
    if (!properties) return false;
    auto* vendor = properties->getAs<OSNumber>("idVendor");
    auto* product = properties->getAs<OSNumber>("idProduct");
    return vendor && product && vendor->int64Value() == kSwiftcrestVendorID &&
           product->int64Value() == kSwiftcrestProductID;
}

} // namespace

void FindDevices(io_iterator_t* iterator)
{
    *iterator = 0;
    const kern_return_t status =
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kSwiftcrestDriverClass), iterator);
    // *iterator is reset to 0 on failure so that callers can test it instead of the status.
    if (status != KERN_SUCCESS || !*iterator) {
        *iterator = 0;
        PrintErrMsg(status, "No matching HID class devices found.");
    }
}

io_service_t FindHidSystem()
{
    io_iterator_t iterator = 0;
    const kern_return_t status =
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOHIDSystem"), &iterator);
    if (status != KERN_SUCCESS || !iterator) {
        PrintErrMsg(status, "No matching HID class devices found.");
        return 0;
    }
    // Only the first IOHIDSystem service is taken. The iterator is released here and the service
    // is handed to the caller.
    const io_service_t service = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    return service;
}

io_service_t FindSwiftcrest(io_service_t current, bool keepCurrent)
{
    io_iterator_t iterator = 0;
    FindDevices(&iterator);
    if (!iterator) return 0;

    // The walk always holds the instance after the one it examines.
    io_service_t result = 0;
    // Instances are compared with `current` by handle. With keepCurrent, the walk stops once
    // `current` has become the result. Otherwise `current` is skipped when another instance
    // follows it, and is examined only when it is last and nothing else has matched. When the walk
    // does not stop early, the result is the last matching instance examined.
    io_service_t examined = IOIteratorNext(iterator);
    io_service_t ahead = examined ? IOIteratorNext(iterator) : 0;
    while (examined) {
        if (keepCurrent) {
            if (result && result == current) break;
        } else if (examined == current) {
            if (ahead) {
                IOObjectRelease(examined);
                examined = ahead;
                ahead = IOIteratorNext(iterator);
            } else if (result) {
                break;
            }
        }
        if (isSwiftcrest(examined)) {
            sIsV1Device = false;
            // Each newer match replaces the previous one, whose handle is released so that only
            // the returned one stays held.
            if (result) IOObjectRelease(result);
            result = examined;
        } else {
            IOObjectRelease(examined);
        }
        examined = ahead;
        ahead = examined ? IOIteratorNext(iterator) : 0;
    }
    // After a break, the handles still held from the walk are released.
    if (examined) IOObjectRelease(examined);
    if (ahead) IOObjectRelease(ahead);
    IOObjectRelease(iterator);
    return result;
}

bool SwiftcrestIsV1() { return sIsV1Device; }

void ResetSwiftcrestIsV1() { sIsV1Device = true; }

Ref<OSObject> CopyHidSystemParamValue(const char* key)
{
    const io_service_t hidSystem = FindHidSystem();
    if (!hidSystem) return nullptr;
    auto properties = copyProperties(hidSystem);
    IOObjectRelease(hidSystem);
    auto* parameters = properties ? properties->getAs<OSDictionary>("HIDParameters") : nullptr;
    // Retained because the value belongs to the properties dictionary, which is freed on return.
    // Null when HIDParameters or the key is missing.
    return parameters ? Ref<OSObject>::retain(parameters->get(key)) : nullptr;
}

kern_return_t SetHidSystemParamValue(CFNumberRef number, const char* key)
{
    // Stays kIOReturnNoDevice when no HID system service is found.
    kern_return_t status = kIOReturnNoDevice;
    if (const io_service_t hidSystem = FindHidSystem()) {
        auto parameters = make<OSDictionary>();
        parameters->set(key, Ref<OSObject>::retain(const_cast<OSNumber*>(number)));
        status = IORegistryEntrySetCFProperties(hidSystem, parameters.get());
        IOObjectRelease(hidSystem);
    }
    PrintIOErrMsg(status, "Error setting hid sys property.");
    return status;
}

void SetDblClickSpeed(double step)
{
    // NaN (a corrupt preference) counts as the fastest step rather than an undefined index.
    const double clamped = std::isnan(step) ? 0.0 : std::clamp(step, 0.0, 10.0);
    // Truncation picks the step: 6.7 gives index 6, which is 1.7 seconds, and 10 is the last of
    // the eleven entries.
    const auto index = static_cast<std::size_t>(clamped);
    SetHidSystemParamValue(OSNumber::int64(kClickTimes[index]).get(), "HIDClickTime");
}

double GetDblClickSpeed()
{
    auto value = CopyHidSystemParamValue("HIDClickTime");
    auto* number = sc::core::dynamicCast<OSNumber>(value.get());
    // The raw HIDClickTime in nanoseconds, not a step; 0.0 when it cannot be read.
    return number ? number->doubleValue() : 0.0;
}

void SetIsRightButtonPrimary(bool rightIsPrimary)
{
    SetHidSystemParamValue(OSNumber::int32(rightIsPrimary ? kButtonModeRightPrimary : kButtonModeNormal).get(),
                           "HIDPointerButtonMode");
}

bool IsRightButtonPrimary()
{
    auto value = CopyHidSystemParamValue("HIDPointerButtonMode");
    auto* number = sc::core::dynamicCast<OSNumber>(value.get());
    // A missing value counts as normal mode, so the answer is then false.
    return (number ? number->int64Value() : kButtonModeNormal) == kButtonModeRightPrimary;
}
