#include "KavriSwiftcrestDusklineDriver.h"

#include "common/DriverMessage.h"
#include "platform/iokit/IOHIDSystem.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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
    const auto entryLength = [&mappings](std::size_t i) -> long {
        const OSData* item = OSDynamicCast(OSData, mappings.getObject(static_cast<unsigned int>(i)));
        return item ? static_cast<long>(item->getLength()) : -1;
    };
    if (buttonMappingsFault(count, entryLength)) return;

    fButtonMappingsTaken = true;
    fSecondaryMapType = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const OSData* item = OSDynamicCast(OSData, mappings.getObject(i));
        const auto* bytes = static_cast<const UInt8*>(item->getBytesNoCopy());
        fMapTypes[i] = bytes[0];
        // With several type-5 inputs, the last one's nested type counts.
        if (bytes[0] == kMapTypeMacroOtfs && item->getLength() > 1) fSecondaryMapType = bytes[1];
    }
}

IOReturn Driver::message(UInt32 type, IOService* provider, void* argument)
{
    if (type != kIOMessageSystemHasPoweredOn) return IOUSBHIDDriver::message(type, provider, argument);
    if (fLastSettingsWord == 0) return kIOReturnSuccess;
    const IOReturn status = sendDeviceRequest(fLastSettingsWord);
    // What the mouse holds is unknown now: the next set that makes this word sends it again.
    if (status != kIOReturnSuccess) fLastSettingsWord = 0;
    return status;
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

// 10.0 in 16.16 fixed point: the sensitivity that leaves motion as it is.
static constexpr SInt32 kNeutralSensitivity = 0xA0000;
// Largest scaled motion magnitude; a product beyond a 16-bit delta saturates instead of wrapping.
static constexpr SInt64 kMaxMotion = 32767;
static constexpr SInt64 kMaxWheel = 127;

void Driver::filterMouse(SInt16* dx, SInt16* dy)
{
    if (!dx || !dy) return;
    // Unset sensitivities act as neutral from the first report on.
    if (fSensitivityX == 0) fSensitivityX = kNeutralSensitivity;
    if (fSensitivityY == 0) fSensitivityY = kNeutralSensitivity;
    *dx = filterMouseAxis(*dx, fSensitivityX);
    *dy = filterMouseAxis(*dy, fSensitivityY);
}

// value x sensitivity / 10, by magnitude, rounded half up; a delta that moved never becomes 0.
// The factor is truncated first (1.0 gives 6553/65536, a little under a tenth), which the
// settings' users are used to: the rounding is part of how the mouse feels.
SInt16 Driver::filterMouseAxis(SInt16 value, SInt32 sensitivity)
{
    if (value == 0) return 0;
    if (sensitivity == kNeutralSensitivity) return value;
    const auto factor = static_cast<SInt32>(static_cast<SInt64>(sensitivity) * 65536 / kNeutralSensitivity);
    const SInt64 magnitude = value < 0 ? -SInt64{value} : SInt64{value};
    const SInt64 scaled = ((magnitude << 16) * factor) >> 16; // |value| x factor, 16.16
    const SInt64 rounded = std::clamp<SInt64>((scaled + kHalfFixed) >> 16, -kMaxMotion, kMaxMotion);
    const SInt64 result = value < 0 ? -rounded : rounded;
    if (result == 0) return value < 0 ? -1 : 1;
    return static_cast<SInt16>(result);
}

// delta x wheel speed, by magnitude, rounded down (a fraction of a step is lost), with the
// direction a wheel input's scroll type asks for, limited to a signed byte.
SInt8 Driver::filterScrollWheel(SInt8 delta)
{
    if (delta == 0) return 0;
    const SInt64 magnitude = delta < 0 ? -SInt64{delta} : SInt64{delta};
    const SInt64 scaled = (((magnitude << 16) * fScrollWheelSpeed) >> 16) >> 16;
    bool negative = delta < 0;
    if ((delta > 0 && fMapTypes[5] == kMapTypeScrollDown) || (delta < 0 && fMapTypes[6] == kMapTypeScrollUp)) {
        negative = !negative;
    }
    return static_cast<SInt8>(std::clamp<SInt64>(negative ? -scaled : scaled, -kMaxWheel, kMaxWheel));
}

namespace {

constexpr UInt8 kProfileButtonBit = 0x80;
// The bits of buttons 1 to 5; the rest belong to no input.
constexpr UInt8 kInputButtons = 0x1F;
constexpr int kNoInput = -1;
constexpr int kWheelUpInput = 5;
constexpr int kWheelDownInput = 6;

constexpr UInt8 clampToDelta8(SInt16 value)
{
    return static_cast<UInt8>(static_cast<SInt8>(std::clamp<int>(value, -127, 127)));
}

// -(-32768) does not fit in 16 bits; it saturates rather than flip the direction.
constexpr SInt16 negated(SInt16 value)
{
    return static_cast<SInt16>(value == INT16_MIN ? INT16_MAX : -value);
}

// The position of a single button bit, 0 to 7.
int bitPosition(UInt8 bit) { return std::countr_zero(static_cast<unsigned>(bit)); }

constexpr bool isOtfsType(UInt32 mapType) { return mapType == kMapTypeMacroOtfs || mapType == kMapTypeOtfs; }
constexpr bool isClickType(UInt32 mapType) { return mapType == kMapTypeClick || mapType == kMapTypeMenu; }
constexpr bool isScrollType(UInt32 mapType) { return mapType == kMapTypeScrollUp || mapType == kMapTypeScrollDown; }
constexpr bool firesOncePerPress(UInt32 mapType)
{
    return mapType == kMapTypeKey || mapType == kMapTypeMacro || mapType == kMapTypeDpiSet ||
           mapType == kMapTypeSwitchProfile;
}

} // namespace

// Every release ends what its own press started, once, under the input its press was announced
// with: a key's release word, the hold's end word. A type-5 hold whose nested type is a key acts
// as a tap of that key: its release word follows the end word at once, for the mouse may send no
// further report for a long while. Returns whether the end word took the wheel.
bool Driver::endReleasedPresses(UInt8 buttons, SInt8 wheel, const UInt32* mapTypes, bool otfsEnabled)
{
    for (UInt8 released = fHeldKeyButton & ~buttons; released != 0; released &= released - 1) {
        messageClients(driverMessageWord(0, fPressInput[bitPosition(released)], kMsgKeyRelease));
    }
    fHeldKeyButton &= buttons;
    fDoubleClickButtons &= buttons;

    bool wheelConsumed = false;
    if (fHeldOtfsButton != 0 && (fHeldOtfsButton & buttons) == 0) {
        // The end word goes out even when the input was given another type meanwhile, so the
        // agent's overlay always closes; a type-5 input at its release also acts as its nested type.
        const int input = fPressInput[bitPosition(fHeldOtfsButton)];
        const UInt32 type = mapTypes[input];
        UInt32 flags = fOtfsBegun ? kMsgOtfsEnd : 0;
        if (type == kMapTypeMacroOtfs) flags |= kMsgSecondaryAction;
        if (flags != 0) {
            wheelConsumed = fOtfsBegun && otfsEnabled && type == kMapTypeOtfs;
            messageClients(driverMessageWord(wheel, input, flags));
        }
        if (type == kMapTypeMacroOtfs && fSecondaryMapType == kMapTypeKey) {
            messageClients(driverMessageWord(0, input, kMsgSecondaryAction | kMsgKeyRelease));
        }
        fHeldOtfsButton = 0;
        fOtfsBegun = false;
    }
    return wheelConsumed;
}

// One hold at a time: with none going, the first newly pressed on-the-fly input in input order
// takes it. It begins (with its begin word) only when on-the-fly sensitivity is enabled; a hold
// taken while it is disabled lets its button pass and only plays a type-5 input's nested action.
// Returns whether a hold began.
bool Driver::beginHold(const UInt32* ids, const UInt32* mapTypes, UInt8 newlyPressed, bool otfsEnabled)
{
    if (fHeldOtfsButton != 0) return false;
    for (int i = 0; i < kInputCount; ++i) {
        if ((ids[i] & newlyPressed) == 0 || !isOtfsType(mapTypes[i])) continue;
        fHeldOtfsButton = static_cast<UInt8>(ids[i]);
        fPressInput[bitPosition(fHeldOtfsButton)] = static_cast<UInt8>(i);
        fOtfsBegun = otfsEnabled;
        return fOtfsBegun;
    }
    return false;
}

// The input report as the mouse sends it, and as the OS receives it:
//
//   byte     0          1         2         3          4    5           6    7
//          +----------+---------+---------+----------+----------------+----------------+
//   before | buttons  | (x8)    | (y8)    | wheel    | X, 16-bit LE   | Y, 16-bit LE   |
//          +----------+---------+---------+----------+----------------+----------------+
//               |       ignored   ignored      |             |                |
//           map types                     wheel speed   sensitivity X   sensitivity Y
//               |                              |             |          (scaled as -Y)
//               v                              v             v                v
//          +----------+---------+---------+----------+----------------+----------------+
//   after  | buttons  | sX      | -sY     | sWheel,  | sX             | sY             |
//          | for the  | 8-bit, limited    | or 0 if  |                |                |
//          | OS       | to -127..127      | messaged |                |                |
//          +----------+---------+---------+----------+----------------+----------------+
//
// Byte 0 becomes the buttons the OS should see for the pressed inputs (a pass-through input's
// own bit as received; with no input pressed, byte 0 stays as received); byte 3 becomes 0 when the
// wheel step went into a message instead of the report. Until the first ButtonMappings bytes 0
// and 3 stay as received.
//
// A report shorter than 8 bytes is filtered as if the missing bytes were zero, and only the
// bytes it has are written: its button byte is still remapped, so no suppressed input leaks
// through on a short report, and nothing is read or written past its end. An empty report has
// no button byte and is handed on as it is, and so is a report of another type than input:
// neither is the mouse's input, so neither may change the press state.
//
// The words keep one rule: a press is taken when its bit appears, starts what its input's map
// type at that moment asks for (a key word, a macro, command or profile word, a hold, a double
// click), and its release ends exactly that, once, under the input the press was announced with.
IOReturn Driver::handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType, IOOptionBits options)
{
    if (!report || reportType != kIOHIDReportTypeInput || report->getLength() == 0) {
        return IOUSBHIDDriver::handleReport(report, reportType, options);
    }

    const UInt32* const ids = fLeftHanded ? leftMouseIds : rightMouseIds;
    const bool otfsEnabled = fOtfsEnabled;

    // Motion and wheel.
    UInt8 bytes[kReportBytes] = {};
    report->readBytes(0, bytes, sizeof bytes);
    const UInt8 buttons = bytes[0];
    const auto wheel = static_cast<SInt8>(bytes[3]);
    auto x = static_cast<SInt16>(bytes[4] | bytes[5] << 8);
    auto y = static_cast<SInt16>(bytes[6] | bytes[7] << 8);
    const bool moved = x != 0 || y != 0;

    y = negated(y);
    filterMouse(&x, &y);
    bytes[1] = clampToDelta8(x);
    bytes[2] = clampToDelta8(y);
    y = negated(y);
    const bool wheelMoved = wheel != 0;
    if (fButtonMappingsTaken) bytes[3] = static_cast<UInt8>(filterScrollWheel(wheel));
    bytes[4] = static_cast<UInt8>(x);
    bytes[5] = static_cast<UInt8>(static_cast<UInt16>(x) >> 8);
    bytes[6] = static_cast<UInt8>(y);
    bytes[7] = static_cast<UInt8>(static_cast<UInt16>(y) >> 8);
    report->writeBytes(1, bytes + 1, kReportBytes - 1);

    // No map types yet: buttons and wheel as the mouse sent them, and no words. The buttons are
    // remembered, so one held when the first mappings arrive is not taken as a new press.
    if (!fButtonMappingsTaken) {
        fLastButtons = buttons;
        return IOUSBHIDDriver::handleReport(report, reportType, options);
    }

    // No button now or before and no wheel step: the report only moves the pointer.
    if ((buttons | fLastButtons) == 0 && wheel == 0) {
        return IOUSBHIDDriver::handleReport(report, reportType, options);
    }

    // The map types for this report, read once: a property set between two reads must not split
    // one report between two settings.
    UInt32 mapTypes[kInputCount];
    for (int i = 0; i < kInputCount; ++i) mapTypes[i] = fMapTypes[i];
    const UInt8 newlyPressed = static_cast<UInt8>(buttons & ~fLastButtons);

    bool wheelConsumed = endReleasedPresses(buttons, wheel, mapTypes, otfsEnabled);
    const bool holdBegins = beginHold(ids, mapTypes, newlyPressed, otfsEnabled);

    // A press keeps the map type its input had when it was pressed until its release: a key,
    // macro or double click is not turned into a click (nor a click into nothing) by a property
    // set while it is held. A button held since before the first mappings reads its input's type.
    for (int i = 0; i < kInputCount; ++i) {
        const UInt8 bit = static_cast<UInt8>(ids[i]);
        if ((bit & newlyPressed) != 0) {
            fPressTypes[bitPosition(bit)] = static_cast<UInt8>(mapTypes[i]);
        } else if ((bit & buttons & fTypedButtons) != 0) {
            mapTypes[i] = fPressTypes[bitPosition(bit)];
        }
    }
    fTypedButtons = static_cast<UInt8>((fTypedButtons & buttons) | newlyPressed);

    // Selection: the last pressed input that is newly pressed or holds on-the-fly sensitivity.
    // The hold owns its button until its release, whatever type its input is given meanwhile;
    // another on-the-fly input pressed during it is not selected. A double click pressed with the
    // mouse still is kept whatever else is pressed with it.
    int selected = kNoInput;
    int first = kNoInput;
    bool doubleClickPressed = false;
    for (int i = 0; i < kInputCount; ++i) {
        const UInt8 bit = static_cast<UInt8>(ids[i]);
        if ((bit & buttons) == 0) continue;
        if (first == kNoInput) first = i;
        const bool holder = (bit & fHeldOtfsButton) != 0;
        if (holder) mapTypes[i] = kMapTypeOtfs;
        if (doubleClickPressed) continue;
        const bool newly = (bit & newlyPressed) != 0;
        if (holder || (newly && !isOtfsType(mapTypes[i]))) {
            selected = i;
            doubleClickPressed = newly && mapTypes[i] == kMapTypeDoubleClick && !moved && !wheelMoved;
        }
    }
    bool wheelSelected = false;
    if (buttons == 0) {
        // Only the wheel moved: a wheel direction that does not scroll acts as an input.
        if (wheel > 0 && !isScrollType(mapTypes[kWheelUpInput])) {
            selected = kWheelUpInput;
        } else if (wheel < 0 && !isScrollType(mapTypes[kWheelDownInput])) {
            selected = kWheelDownInput;
        }
        wheelSelected = selected != kNoInput;
    } else if (selected == kNoInput) {
        selected = first;
    }

    // The button byte: every pressed input adds what its press stands for, whichever is
    // selected, so a click stays down for as long as it is held and a fired double click's
    // primary button until its input's release, and a key, macro, resolution, profile or off
    // input adds nothing however many inputs are pressed. Any other input is kept out unless it
    // is the selected one, whose map type decides what it adds.
    UInt8 output = 0;
    bool doubleClick = false;
    bool holdSelected = false;
    if (selected != kNoInput) {
        const UInt32 type = mapTypes[selected];
        const UInt8 bit = static_cast<UInt8>(ids[selected]);
        // The buttons that belong to no input (the profile button) pass as received wherever the
        // selected input lets the byte through, and with a change of the buttons it does not.
        const UInt8 unassigned = static_cast<UInt8>(buttons & ~kInputButtons);
        const bool changed = buttons != fLastButtons;
        switch (type) {
        case kMapTypeClick:
        case kMapTypeMenu: break; // below, with the other clicks
        case kMapTypeDoubleClick:
            // Once per press, in the report of the press with the mouse still (for a wheel
            // direction, each still wheel report); the third press then stays down, as the same
            // button, until the user's own release.
            if (doubleClickPressed || (wheelSelected && !moved)) {
                doubleClick = true;
                fDoubleClickPrimary = getPrimaryButton();
                fDoubleClickButtons |= bit;
                output = fDoubleClickPrimary;
            }
            break;
        case kMapTypeKey:
            if ((bit & newlyPressed) != 0) output = unassigned;
            break;
        case kMapTypeMacro:
        case kMapTypeDpiSet:
        case kMapTypeSwitchProfile:
        case kMapTypeOff:
            if (changed) output = unassigned;
            break;
        case kMapTypeMacroOtfs:
        case kMapTypeOtfs:
            if ((bit & fHeldOtfsButton) != 0 ? fOtfsBegun : otfsEnabled) {
                output = unassigned;
                holdSelected = (bit & fHeldOtfsButton) != 0 && otfsEnabled;
            } else {
                output = static_cast<UInt8>(bit | unassigned); // on-the-fly sensitivity off: it passes
            }
            break;
        case kMapTypePassThrough: output = static_cast<UInt8>(bit | unassigned); break;
        default: // scroll types, the advanced-function placeholder and undefined types
            if (changed) output = static_cast<UInt8>(bit | unassigned);
            break;
        }
        for (int i = 0; i < kInputCount; ++i) {
            const UInt8 pressed = static_cast<UInt8>(ids[i] & buttons);
            if ((pressed & fDoubleClickButtons) != 0) {
                output |= fDoubleClickPrimary;
            } else if (isClickType(mapTypes[i]) && (pressed != 0 || i == selected)) {
                output |= static_cast<UInt8>(ids[mapTypes[i]]);
            }
        }
        report->writeBytes(0, &output, 1);
    }

    // Words of the presses in input order (the hold's word in its input's place), then the
    // profile button's, then a wheel direction's. Each carries the report's wheel byte; the
    // hold's takes the step from the report only while its input is the selected one.
    wheelConsumed = wheelConsumed || holdSelected;
    for (int i = 0; i < kInputCount; ++i) {
        const UInt8 bit = static_cast<UInt8>(ids[i]);
        if ((bit & buttons) == 0) continue;
        if ((bit & fHeldOtfsButton) != 0) {
            if (holdBegins || holdSelected) {
                messageClients(driverMessageWord(holdSelected ? wheel : 0, fPressInput[bitPosition(bit)],
                                                 holdBegins ? kMsgOtfsBegin : 0));
            }
        } else if ((bit & newlyPressed) != 0 && firesOncePerPress(mapTypes[i])) {
            if (mapTypes[i] == kMapTypeKey) {
                fHeldKeyButton |= bit;
                fPressInput[bitPosition(bit)] = static_cast<UInt8>(i);
            }
            messageClients(driverMessageWord(wheel, i, 0));
        }
    }
    if ((newlyPressed & kProfileButtonBit) != 0) messageClients(driverMessageWord(wheel, kNoInput, kMsgProfileButton));
    if (wheelSelected) messageClients(driverMessageWord(wheel, selected, 0));
    if ((wheel != 0 && wheelConsumed) || wheelSelected) {
        const UInt8 noWheel = 0;
        report->writeBytes(3, &noWheel, 1);
    }

    if (doubleClick) {
        // Press, release, press; the user's own release follows in a later report.
        IOUSBHIDDriver::handleReport(report, reportType, options);
        const UInt8 noButtons = 0;
        report->writeBytes(0, &noButtons, 1);
        IOUSBHIDDriver::handleReport(report, reportType, options);
        report->writeBytes(0, &output, 1);
    }

    fLastButtons = buttons;
    return IOUSBHIDDriver::handleReport(report, reportType, options);
}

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
    f.buttonMappingsTaken = fButtonMappingsTaken;
    return f;
}
