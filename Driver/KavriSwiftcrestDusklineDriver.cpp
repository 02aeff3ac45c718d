#include "KavriSwiftcrestDusklineDriver.h"

#include "platform/iokit/IOHIDSystem.h"

OSDefineMetaClassAndStructors(com_kavri_driver_KavriSwiftcrestDusklineDriver, IOUSBHIDDriver)

using Driver = com_kavri_driver_KavriSwiftcrestDusklineDriver;

const UInt32 Driver::rightMouseIds[kInputCount] = {0x01, 0x02, 0x04, 0x10, 0x08, 0, 0};
const UInt32 Driver::leftMouseIds[kInputCount] = {0x02, 0x01, 0x04, 0x10, 0x08, 0, 0};
const SInt32 Driver::kHalfFixed = 0x8000;

namespace {

// The mouse's settings request: HID SET_REPORT, class request to the interface, report 0x10.
constexpr UInt8 kSettingsRequestType = 0x21;
constexpr UInt8 kSettingsRequest = 0x09;
constexpr UInt16 kSettingsValue = 0x0010;
constexpr UInt32 kSettingsNoDataTimeoutMs = 5000;

constexpr UInt32 kLogoLightBit = 1u << 24;
constexpr UInt32 kWheelLightBit = 1u << 25;

OSNumber* numberFor(const OSDictionary& properties, const char* key)
{
    return OSDynamicCast(OSNumber, properties.getObject(key));
}

// Resolution index to the mouse's code; the first hardware version has three steps only.
UInt32 resolutionCode(UInt32 resolution, UInt32 deviceVersion)
{
    static constexpr UInt32 kFirstVersion[] = {3, 2, 1, 1};
    static constexpr UInt32 kLaterVersions[] = {4, 3, 2, 1};
    if (resolution > 3) return 0;
    return deviceVersion == 1 ? kFirstVersion[resolution] : kLaterVersions[resolution];
}

UInt32 pollingCode(UInt32 pollingRate)
{
    static constexpr UInt32 kCodes[] = {3, 2, 1};
    return pollingRate < 3 ? kCodes[pollingRate] : 0;
}

} // namespace

// The settings word, sent least significant byte first:
//
//   byte:   0              1                 2                3
//         +--------------+-----------------+----------------+---------------------------+
//         | polling code | resolution code | profile number | bit 0 logo, bit 1 wheel   |
//         +--------------+-----------------+----------------+---------------------------+
//
// A ProfileNumber above 255 keeps only its low byte, so it can never switch the lights.
UInt32 Driver::settingsWord(const OSDictionary& properties, UInt32 deviceVersion) const
{
    UInt32 word = 0;
    if (OSNumber* resolution = numberFor(properties, "Resolution")) {
        word |= resolutionCode(resolution->unsigned32BitValue(), deviceVersion) << 8;
    }
    if (OSNumber* polling = numberFor(properties, "PollingRate")) word |= pollingCode(polling->unsigned32BitValue());
    if (OSNumber* logo = numberFor(properties, "GlowLogoOn"); logo && logo->unsigned8BitValue() != 0) {
        word |= kLogoLightBit;
    }
    if (OSNumber* wheel = numberFor(properties, "ScrollLightOn"); wheel && wheel->unsigned8BitValue() != 0) {
        word |= kWheelLightBit;
    }
    if (OSNumber* profile = numberFor(properties, "ProfileNumber")) {
        word |= (profile->unsigned32BitValue() & 0xFF) << 16;
    }
    return word;
}

IOReturn Driver::setProperties(OSObject* properties)
{
    // Anything but a dictionary is refused as a whole rather than acknowledged and ignored.
    OSDictionary* dictionary = OSDynamicCast(OSDictionary, properties);
    if (!dictionary) return kIOReturnBadArgument;

    UInt32 deviceVersion = 1;
    if (OSNumber* version = numberFor(*dictionary, "DeviceVersion")) deviceVersion = version->unsigned32BitValue();

    if (usbDevice()) {
        const UInt32 word = settingsWord(*dictionary, deviceVersion);
        // A word the mouse accepted is not sent again; one that failed is retried next time.
        if (word != 0 && word != fLastSettingsWord && sendDeviceRequest(word) == kIOReturnSuccess) {
            fLastSettingsWord = word;
        }
    }

    if (OSNumber* master = numberFor(*dictionary, "MasterSensitivityOn")) {
        fMasterSensitivityOn = master->unsigned32BitValue() != 0;
    }
    if (fMasterSensitivityOn) {
        if (OSNumber* x = numberFor(*dictionary, "MasterSensitivityX")) fSensitivityX = x->int32Value();
        if (OSNumber* y = numberFor(*dictionary, "MasterSensitivityY")) fSensitivityY = y->int32Value();
    } else if (OSNumber* both = numberFor(*dictionary, "Sensitivity")) {
        fSensitivityX = fSensitivityY = both->int32Value();
    }
    if (OSNumber* wheel = numberFor(*dictionary, "ScrollWheelSpeed")) fScrollWheelSpeed = wheel->int32Value();
    if (OSNumber* mode = numberFor(*dictionary, "HIDPointerButtonMode")) fLeftHanded = mode->unsigned32BitValue() == 1;
    if (OSNumber* otfs = numberFor(*dictionary, "Otfs")) fOtfsEnabled = otfs->unsigned32BitValue() != 0;
    if (OSArray* mappings = OSDynamicCast(OSArray, dictionary->getObject("ButtonMappings"))) takeButtonMappings(*mappings);

    return kIOReturnSuccess;
}

// The array is taken whole or not at all: more entries than inputs, or an entry that is not
// mapping data of at least one byte, leaves every map type as it was. Fewer entries than
// inputs set the inputs they cover.
void Driver::takeButtonMappings(const OSArray& mappings)
{
    const unsigned int count = mappings.getCount();
    if (count > kInputCount) return;
    const OSData* items[kInputCount] = {};
    for (unsigned int i = 0; i < count; ++i) {
        items[i] = OSDynamicCast(OSData, mappings.getObject(i));
        if (!items[i] || items[i]->getLength() == 0) return;
    }

    fSecondaryMapType = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const UInt8*>(items[i]->getBytesNoCopy());
        fMapTypes[i] = bytes[0];
        // With several type-5 inputs, the last one's nested type counts.
        if (bytes[0] == kMapTypeMacroOtfs && items[i]->getLength() > 1) fSecondaryMapType = bytes[1];
    }
}

IOReturn Driver::sendDeviceRequest(UInt32 word)
{
    IOUSBDevice* device = usbDevice();
    if (!device) return kIOReturnNotAttached;
    UInt8 data[4] = {static_cast<UInt8>(word), static_cast<UInt8>(word >> 8), static_cast<UInt8>(word >> 16),
                     static_cast<UInt8>(word >> 24)};
    IOUSBDevRequest request;
    request.bmRequestType = kSettingsRequestType;
    request.bRequest = kSettingsRequest;
    request.wValue = kSettingsValue;
    request.wIndex = 0;
    request.wLength = sizeof data;
    request.pData = data;
    return device->DeviceRequest(&request, kSettingsNoDataTimeoutMs, 0, nullptr);
}

UInt8 Driver::getPrimaryButton()
{
    UInt8 result = 1;
    for (IOService* entry = this; entry; entry = entry->getClient()) {
        auto* hidSystem = OSDynamicCast(IOHIDSystem, entry);
        if (!hidSystem) continue;
        auto parameters = hidSystem->copyProperty(kIOHIDParametersKey);
        auto* dictionary = OSDynamicCast(OSDictionary, parameters.get());
        if (!dictionary) continue;
        auto* mode = OSDynamicCast(OSNumber, dictionary->getObject(kIOHIDPointerButtonModeKey));
        if (mode && mode->unsigned8BitValue() == 1) result = 2;
    }
    return result;
}

// Scaling comes with the report filter; until then motion and wheel pass unchanged.
void Driver::filterMouse(SInt16*, SInt16*) {}

SInt16 Driver::filterMouseAxis(SInt16 value, SInt32) { return value; }

SInt8 Driver::filterScrollWheel(SInt8 delta) { return delta; }

Driver::Fields Driver::fields() const
{
    Fields f{};
    for (int i = 0; i < kInputCount; ++i) f.mapTypes[static_cast<std::size_t>(i)] = fMapTypes[i];
    f.lastButtons = fLastButtons;
    f.otfsEnabled = fOtfsEnabled;
    f.leftHanded = fLeftHanded;
    f.heldOtfsButton = fHeldOtfsButton;
    f.heldKeyButton = fHeldKeyButton;
    f.secondaryMapType = fSecondaryMapType;
    f.sensitivityX = fSensitivityX;
    f.sensitivityY = fSensitivityY;
    f.masterSensitivityOn = fMasterSensitivityOn;
    f.scrollWheelSpeed = fScrollWheelSpeed;
    f.lastSettingsWord = fLastSettingsWord;
    return f;
}
