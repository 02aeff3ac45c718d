#pragma once

#include "common/MappingData.h"
#include "platform/iokit/IOUSBHIDDriver.h"

#include <array>

// The Swiftcrest's driver: takes the settings a client sets on its registry entry, sends the
// mouse's hardware settings word over USB, and (with the report filter) rewrites every input
// report before the OS sees it.
class com_kavri_driver_KavriSwiftcrestDusklineDriver : public IOUSBHIDDriver {
    OSDeclareDefaultStructors(com_kavri_driver_KavriSwiftcrestDusklineDriver)

public:
    IOReturn setProperties(OSObject* properties) override;
    // After the system wakes, the mouse may have been reset to its power-on settings: the last
    // settings word it accepted is sent again.
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;
    // Rewrites one input report (scaled motion and wheel, buttons by map type), sends the
    // message word of an action that needs user space, and hands the report to the base class.
    IOReturn handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType = kIOHIDReportTypeInput,
                          IOOptionBits options = 0) override;

    // Scaling of motion by the sensitivities (10.0 neutral) and of the wheel by the wheel speed,
    // all in 16.16 fixed point with integer arithmetic only.
    virtual void filterMouse(SInt16* dx, SInt16* dy);
    virtual SInt16 filterMouseAxis(SInt16 value, SInt32 sensitivity);
    virtual SInt8 filterScrollWheel(SInt8 delta);

    IOReturn sendDeviceRequest(UInt32 word);
    UInt8 getPrimaryButton();

    // Bit of each input in byte 0 of the report, right- and left-handed.
    static const UInt32 rightMouseIds[kInputCount];
    static const UInt32 leftMouseIds[kInputCount];
    // One half in 16.16 fixed point.
    static const SInt32 kHalfFixed;

    // A copy of the fields, for diagnostics and tests.
    struct Fields {
        std::array<UInt32, kInputCount> mapTypes;
        UInt8 lastButtons;
        bool otfsEnabled;
        bool leftHanded;
        UInt8 heldOtfsButton;
        UInt8 heldKeyButton;
        UInt32 secondaryMapType;
        SInt32 sensitivityX;
        SInt32 sensitivityY;
        bool masterSensitivityOn;
        SInt32 scrollWheelSpeed;
        UInt32 lastSettingsWord;
        bool buttonMappingsTaken;
    };
    Fields fields() const;

private:
    // The part of a report the filter reads and writes; shorter reports read as zero beyond
    // their end.
    static constexpr IOByteCount kReportBytes = 8;

    UInt32 settingsWord(const OSDictionary& properties, UInt32 deviceVersion) const;
    void takeButtonMappings(const OSArray& mappings);
    bool endReleasedPresses(UInt8 buttons, SInt8 wheel, const UInt32* mapTypes, bool otfsEnabled);
    bool beginHold(const UInt32* ids, const UInt32* mapTypes, UInt8 newlyPressed, bool otfsEnabled);

    UInt32 fMapTypes[kInputCount] = {};
    // Whether a ButtonMappings array was taken. Before that the map types mean nothing yet (all
    // 0 would make every button and wheel step a left click), so the mouse acts as an ordinary
    // one: its buttons and wheel reach the OS as it sent them.
    bool fButtonMappingsTaken = false;
    // The button byte of the last input report, as received.
    UInt8 fLastButtons = 0;
    bool fOtfsEnabled = false;
    bool fLeftHanded = false;
    // The button of the one on-the-fly sensitivity hold, and whether its begin word went out.
    UInt8 fHeldOtfsButton = 0;
    bool fOtfsBegun = false;
    // The buttons whose press sent a key word, each awaiting its release word.
    UInt8 fHeldKeyButton = 0;
    // The buttons whose press gave its double click, and the primary button it pressed, held
    // until their release.
    UInt8 fDoubleClickButtons = 0;
    UInt8 fDoubleClickPrimary = 0;
    // Per button bit: the input its key word or hold was announced under, so that the release is
    // announced under the same input whatever the handedness has become.
    UInt8 fPressInput[8] = {};
    // Per button bit: the map type its input had when it was pressed, which the press keeps until
    // its release; fTypedButtons holds the bits pressed since the first mappings, which have one.
    UInt8 fPressTypes[8] = {};
    UInt8 fTypedButtons = 0;
    UInt32 fSecondaryMapType = 0;
    SInt32 fSensitivityX = 0;
    SInt32 fSensitivityY = 0;
    bool fMasterSensitivityOn = false;
    SInt32 fScrollWheelSpeed = 0;
    UInt32 fLastSettingsWord = 0;
};
