#include "HidKeyEvents.h"

namespace {

io_connect_t eventDriver = 0;
UInt32 sModifiers = 0;

constexpr UInt32 kEventDataVersionKey = 0;
constexpr UInt32 kEventDataVersionFlags = 2;
constexpr SInt16 kSubtypeAuxControlButtons = 8;
constexpr UInt32 kAuxKeyDownState = 0x0A00; // NX_KEYDOWN in bits 8-15, repeat bit clear

UInt32 ModifierFlag(UInt8 key)
{
    switch (key) {
    case kKeyCommand: return 0x100000;
    case kKeyShift: return 0x20000;
    case kKeyCapsLock: return 0x10000;
    case kKeyOption: return 0x80000;
    case kKeyControl: return 0x40000;
    default: return 0;
    }
}

// One post through the event driver. A connection the HID system does not know (it belonged to
// a swiftcrest-driverd that has since restarted) is forgotten and the post tried once more on a
// fresh one: otherwise every later key of the agent's life would go nowhere.
kern_return_t PostEvent(UInt32 type, const NXEventData& data, UInt32 version, IOOptionBits flags,
                        IOOptionBits options)
{
    kern_return_t status = kIOReturnNotOpen;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const io_connect_t driver = GetEventDriver();
        if (!driver) return kIOReturnNotOpen;
        status = IOHIDPostEvent(driver, type, IOGPoint{}, &data, version, flags, options);
        if (status != kIOReturnBadArgument) return status;
        IOServiceClose(driver);
        eventDriver = 0;
    }
    return status;
}

// The direct keyboard-event post: the modifier key itself goes down or up, as from a keyboard,
// without a change of the announced flags.
kern_return_t CGPostKeyboardEvent(UInt16 /*character*/, UInt8 key, bool keyDown)
{
    NXEventData event{};
    event.key.keyCode = key;
    return PostEvent(keyDown ? NX_KEYDOWN : NX_KEYUP, event, kEventDataVersionKey, 0, 0);
}

} // namespace

io_connect_t GetEventDriver()
{
    if (eventDriver) return eventDriver;
    mach_port_t masterPort = 0;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) return 0;
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(masterPort, IOServiceMatching("IOHIDSystem"), &iterator) != KERN_SUCCESS) return 0;
    const io_service_t service = IOIteratorNext(iterator);
    if (service) {
        IOServiceOpen(service, mach_task_self(), kIOHIDParamConnectType, &eventDriver);
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    return eventDriver;
}

void ForgetEventDriver()
{
    eventDriver = 0;
    sModifiers = 0;
}

void BeginHidKeySequence() {}

kern_return_t EndHidKeySequence()
{
    const NXEventData event{};
    sModifiers = 0;
    return PostEvent(NX_FLAGSCHANGED, event, kEventDataVersionFlags, 0, kIOHIDSetGlobalEventFlags);
}

bool IsModifier(UInt8 key) { return key >= kKeyCommand && key <= kKeyControl; }

kern_return_t DoHidKeyEvent(UInt8 key, int flags, bool repeat, bool direct)
{
    NXEventData event{};
    if (flags == (kAuxKeyDown | kAuxKeyUp) || !IsModifier(key)) {
        event.key.repeat = repeat ? 1 : 0;
        event.key.keyCode = key;
        kern_return_t status = KERN_SUCCESS;
        if (flags & kAuxKeyDown) status = PostEvent(NX_KEYDOWN, event, kEventDataVersionKey, 0, 0);
        if (flags & kAuxKeyUp) status = PostEvent(NX_KEYUP, event, kEventDataVersionKey, 0, 0);
        return status;
    }
    if (direct) {
        CGPostKeyboardEvent(0, key, (flags & kAuxKeyDown) != 0);
        return KERN_SUCCESS;
    }
    const UInt32 bit = ModifierFlag(key);
    if (flags & kAuxKeyDown) sModifiers |= bit;
    if (flags & kAuxKeyUp) sModifiers &= ~bit;
    return PostEvent(NX_FLAGSCHANGED, event, kEventDataVersionFlags, sModifiers, kIOHIDSetGlobalEventFlags);
}

kern_return_t DoHidAuxKeyEvent(UInt8 keyType)
{
    NXEventData event{};
    event.compound.subType = kSubtypeAuxControlButtons;
    event.compound.misc.L[0] = static_cast<SInt32>((static_cast<UInt32>(keyType) << 16) | kAuxKeyDownState);
    return PostEvent(NX_SYSDEFINED, event, kEventDataVersionFlags, 0, 0);
}

kern_return_t DoHidSysDefinedKeyEvent(UInt8 subType)
{
    NXEventData event{};
    event.compound.subType = subType;
    return PostEvent(NX_SYSDEFINED, event, kEventDataVersionFlags, 0, 0);
}
