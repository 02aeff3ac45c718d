// libFuzzer target: one fresh driver per input, fed an interleaving of property sets built from
// the input (the keys the driver reads, of the right and the wrong types, ButtonMappings of any
// shape) and reports of any length. Beyond crashes and sanitizer findings it checks what the
// filter promises: a report keeps its length and everything past byte 7, is handed on once (three
// times for a double click), the filter never changes the settings it was given, and the words
// keep every press to its own release (WordLedger below).

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/DriverMessage.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/IOHIDSystem.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <span>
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

// Follows the words and the button bytes of a driver report by report, knowing only the buttons,
// the wheel byte, the motion and the settings each report met, and checks the rules they keep:
// - per input, key press words and release words alternate and match;
// - begin and end words alternate and match, and no hold ends without its begin;
// - a key, macro, resolution or profile input fires exactly once per press (its word, under its
//   input, in the report its bit appears in, and never again while it is held);
// - a type-5 input acting as a key is a tap: the key's release word follows at once;
// - the profile word goes out exactly once per press of bit 7;
// - when no button is pressed, every key is released and no hold goes on;
// - before the first ButtonMappings no word goes out at all;
// - each press keeps the map type its input had at the press until its release, and by it: the
//   OS never sees the button of a key, macro, resolution, profile or off input; a click stays
//   down for as long as it is held; a double click fires only in the report of its own press
//   with the mouse still (a wheel direction: in a still wheel report), and its primary button
//   then stays down until the input's release.
class WordLedger {
public:
    // `primary`: the primary button, as the HID system's button mode gives it.
    void check(const Driver::Fields& before, std::span<const std::uint8_t> received, const std::vector<UInt32>& words,
               const std::vector<UInt8>& delivered, UInt8 primary)
    {
        if (received.empty()) {
            ::check(words.empty(), "an empty report sent a word");
            return;
        }
        const UInt8 buttons = received[0];
        const auto wheel = static_cast<std::int8_t>(received.size() > 3 ? received[3] : 0);
        const UInt8 newly = static_cast<UInt8>(buttons & ~fLastButtons);
        if (!before.buttonMappingsTaken) {
            // An ordinary mouse until then: a button held across the first mappings is no press.
            ::check(words.empty(), "a word before the first ButtonMappings");
            fLastButtons = buttons;
            return;
        }
        const UInt32* ids = before.leftHanded ? Driver::leftMouseIds : Driver::rightMouseIds;
        checkButtons(before, received, delivered, ids, newly, primary);

        std::array<int, kInputCount> plainWords{};
        int profileWords = 0;
        int nestedKey = -1; // a type-5 input acting as a key, whose release word comes next
        for (UInt32 word : words) {
            if ((word >> 8) == 0xFFFFFF) {
                ++profileWords;
                ::check(static_cast<std::int8_t>(word & 0xFF) == wheel, "the profile word lost the wheel byte");
                continue;
            }
            ::check((word >> 24) == 0, "a word with bits 24-31 set");
            const int index = static_cast<int>((word >> 8) & 0xFF);
            const UInt32 flags = (word >> 16) & 0xFF;
            ::check(index < kInputCount, "a word for no input");
            switch (flags) {
            case 0: ++plainWords[static_cast<std::size_t>(index)]; break;
            case kMsgKeyRelease:
                ::check(fKeysDown[static_cast<std::size_t>(index)] > 0, "a key release without its press");
                --fKeysDown[static_cast<std::size_t>(index)];
                break;
            case kMsgSecondaryAction | kMsgKeyRelease:
                ::check(index == nestedKey, "a nested key release without its press");
                nestedKey = -1;
                break;
            case kMsgOtfsBegin:
                ::check(fHold == -1, "a hold began while another went on");
                ::check((ids[index] & newly) != 0 && isOtfs(before.mapTypes[static_cast<std::size_t>(index)]),
                        "a hold began without its input's press");
                fHold = index;
                break;
            case kMsgOtfsEnd:
            case kMsgOtfsEnd | kMsgSecondaryAction:
                ::check(fHold == index, "a hold ended without its begin or under another input");
                fHold = -1;
                [[fallthrough]];
            case kMsgSecondaryAction:
                if ((flags & kMsgOtfsEnd) == 0) ::check(fHold != index, "a begun hold ended without its end flag");
                if ((flags & kMsgSecondaryAction) != 0 && before.secondaryMapType == kMapTypeKey) nestedKey = index;
                break;
            default: ::check(false, "a word with flags that never go together");
            }
        }
        ::check(nestedKey == -1, "a nested key was not released at once");
        ::check(profileWords == ((newly & 0x80) != 0 ? 1 : 0), "the profile word not once per press of bit 7");

        for (int i = 0; i < kInputCount; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            const UInt32 type = before.mapTypes[slot];
            const bool fires = (ids[i] & newly) != 0 && (type == kMapTypeKey || type == kMapTypeMacro ||
                                                         type == kMapTypeDpiSet || type == kMapTypeSwitchProfile);
            if (fires && type == kMapTypeKey) ++fKeysDown[slot];
            const bool wheelWord = ids[i] == 0 && buttons == 0 && wheel != 0;
            const int allowed = (fires ? 1 : 0) + (fHold == i || wheelWord ? 1 : 0);
            ::check(plainWords[slot] >= (fires ? 1 : 0), "a press that fires once did not fire");
            ::check(plainWords[slot] <= allowed, "an input fired again while held");
        }
        if (buttons == 0) {
            ::check(fHold == -1, "a hold goes on with no button pressed");
            for (int down : fKeysDown) ::check(down == 0, "a key stays pressed with no button pressed");
        }
        fLastButtons = buttons;
    }

private:
    static bool isOtfs(UInt32 type) { return type == kMapTypeMacroOtfs || type == kMapTypeOtfs; }
    static int bitPosition(UInt32 bit) { return std::countr_zero(bit); }

    // The button bytes the OS received for the report (three for a double click).
    void checkButtons(const Driver::Fields& before, std::span<const std::uint8_t> received,
                      const std::vector<UInt8>& delivered, const UInt32* ids, UInt8 newly, UInt8 primary)
    {
        const UInt8 buttons = received[0];
        auto byteAt = [&received](std::size_t i) { return i < received.size() ? received[i] : UInt8{0}; };
        const bool still = (byteAt(4) | byteAt(5) | byteAt(6) | byteAt(7)) == 0;
        const bool wheelTurned = byteAt(3) != 0;

        fDoubleClicks &= buttons;
        UInt8 doubleClickPressed = 0; // the first input in input order pressed as a double click, still
        UInt8 allowed = 0; // the input bits the pressed inputs may show
        UInt8 clicks = 0;  // the buttons held clicks must show
        for (int i = 0; i < kInputCount; ++i) {
            const UInt32 bit = ids[i];
            if ((bit & buttons) == 0) continue;
            auto& type = fPressTypes[static_cast<std::size_t>(bitPosition(bit))];
            if ((bit & newly) != 0 || (bit & fTyped) == 0) type = before.mapTypes[static_cast<std::size_t>(i)];
            if ((bit & newly) != 0 && type == kMapTypeDoubleClick && still && !wheelTurned && !doubleClickPressed) {
                doubleClickPressed = static_cast<UInt8>(bit);
            }
            switch (type) {
            case kMapTypeClick:
            case kMapTypeMenu:
                allowed |= static_cast<UInt8>(ids[type]);
                clicks |= static_cast<UInt8>(ids[type]);
                break;
            case kMapTypeDoubleClick: allowed |= 0x03; break;
            case kMapTypeKey:
            case kMapTypeMacro:
            case kMapTypeDpiSet:
            case kMapTypeSwitchProfile:
            case kMapTypeOff: break;
            default: allowed |= static_cast<UInt8>(bit); break;
            }
        }
        fTyped = static_cast<UInt8>(((fTyped & buttons) | newly) & kInputBits);
        if ((buttons & kInputBits) == 0 && wheelTurned) allowed |= 0x03; // a wheel direction's click

        const bool doubleClick = delivered.size() == 3;
        ::check(!doubleClick || doubleClickPressed != 0 || ((buttons & kInputBits) == 0 && wheelTurned && still),
                "a double click fired outside the report of its own press");
        for (std::size_t d = 0; d < delivered.size(); ++d) {
            const UInt8 out = delivered[d];
            ::check((out & kInputBits & ~allowed) == 0, "the OS saw the button of a key, macro or off input");
            if (doubleClick && d == 1) continue; // the release between the double click's presses
            ::check((out & clicks) == clicks, "a held click was let go");
            ::check(fDoubleClicks == 0 || (out & fPrimary) == fPrimary, "a double click's primary button was let go");
        }
        if (doubleClick && doubleClickPressed) {
            fDoubleClicks |= doubleClickPressed;
            fPrimary = primary;
        }
    }

    static constexpr UInt8 kInputBits = 0x1F;
    UInt8 fLastButtons = 0;
    std::array<int, kInputCount> fKeysDown{};
    int fHold = -1;
    // Per button bit, the map type of its press; fTyped holds the bits whose press is known.
    std::array<UInt32, 8> fPressTypes{};
    UInt8 fTyped = 0;
    UInt8 fDoubleClicks = 0; // buttons whose double click fired, held
    UInt8 fPrimary = 0;
};

void sendSomeReport(Driver& driver, FuzzedDataProvider& input, std::vector<UInt8>& delivered,
                    std::vector<UInt32>& words, WordLedger& ledger)
{
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(length);
    const std::vector<std::uint8_t> received = bytes;
    const auto before = driver.fields();

    delivered.clear();
    words.clear();
    IOMemoryDescriptor report(bytes);
    driver.handleReport(&report, kIOHIDReportTypeInput, 0);

    const auto after = driver.fields();
    check(bytes.size() == received.size(), "the report changed its length");
    for (std::size_t i = 8; i < bytes.size(); ++i) check(bytes[i] == received[i], "a byte past 7 changed");
    check(delivered.size() == 1 || (delivered.size() == 3 && !received.empty()),
          "the report was not handed on once or thrice");
    if (!before.buttonMappingsTaken && bytes.size() >= 4) {
        check(bytes[0] == received[0] && bytes[3] == received[3], "buttons or wheel changed before the first ButtonMappings");
    }
    ledger.check(before, received, words, delivered, driver.getPrimaryButton());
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

    std::vector<UInt8> delivered; // byte 0 of each report handed on (0 for an empty one)
    std::vector<UInt32> words;
    WordLedger ledger;
    hidSystem->setReportObserver(
        [&](IOService*, std::span<const std::uint8_t> r) { delivered.push_back(r.empty() ? 0 : r[0]); });
    driver->addInterestHandler([&](IOService*, UInt32 word, void*) { words.push_back(word); });

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1: setSomeProperties(*driver, input); break;
        case 2:
            hidSystem->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(input.ConsumeIntegral<std::int8_t>()).get());
            break;
        case 3: mouse.failNextRequests(input.ConsumeIntegralInRange<unsigned>(0, 2)); break;
        default: sendSomeReport(*driver, input, delivered, words, ledger); break;
        }
    }

    hidSystem->setReportObserver(nullptr);
    driver->setUsbDevice(nullptr);
    hidSystem->detach(driver.get());
    driver->detach(device.get());
    device->setBackend(nullptr);
    return 0;
}
