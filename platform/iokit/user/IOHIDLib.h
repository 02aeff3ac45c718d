#pragma once

// Posting input events and reading or setting the mouse acceleration through a connection to the
// HID system (IOServiceOpen on its entry, type 1).
#include "IOKitLib.h"

// Event types.
inline constexpr UInt32 NX_KEYDOWN = 10;
inline constexpr UInt32 NX_KEYUP = 11;
inline constexpr UInt32 NX_FLAGSCHANGED = 12;
inline constexpr UInt32 NX_SYSDEFINED = 14;

inline constexpr UInt32 kIOHIDParamConnectType = 1;
inline constexpr IOOptionBits kIOHIDSetGlobalEventFlags = 1;
inline constexpr const char* kIOHIDMouseAccelerationType = "HIDMouseAcceleration";

struct IOGPoint {
    SInt16 x = 0;
    SInt16 y = 0;
};

// The event record: 48 bytes, read as a key event or as a system-defined (compound) event.
union NXEventData {
    struct {
        UInt16 origCharSet;
        SInt16 repeat;
        UInt16 charSet;
        UInt16 charCode;
        UInt16 keyCode;
        UInt16 origCharCode;
    } key;
    struct {
        SInt16 reserved;
        SInt16 subType;
        union {
            SInt32 L[11];
            SInt16 S[22];
        } misc;
    } compound;
    UInt8 bytes[48];
};
static_assert(sizeof(NXEventData) == 48);

// Key events take keyCode and repeat from the record; flags-changed events the event flags;
// system-defined events the subtype and first data word.
kern_return_t IOHIDPostEvent(io_connect_t connect, UInt32 eventType, IOGPoint location, const NXEventData* eventData,
                             UInt32 eventDataVersion, IOOptionBits eventFlags, IOOptionBits options);
kern_return_t IOHIDSetAccelerationWithKey(io_connect_t connect, CFStringRef key, double acceleration);
kern_return_t IOHIDGetAccelerationWithKey(io_connect_t connect, CFStringRef key, double* acceleration);
