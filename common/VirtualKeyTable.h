#pragma once

#include <cstdint>
#include <optional>

// The system stores the OS's virtual key codes (US layout positions); Linux speaks evdev key
// codes (an X keycode is the evdev code + 8). One table maps each way, so the output and the
// configurator's key capture can never disagree.
namespace sc {

// A key the virtual key codes lack: Print Screen, for the screenshot chords. Our own code, above
// the 0x00-0x7F range the system's codes use.
inline constexpr int kVirtualKeyPrintScreen = 0x80;

std::optional<int> evdevFromVirtualKey(int virtualKey);
std::optional<int> virtualKeyFromEvdev(int evdev);

// The modifier flag bits of the HID system and the left-hand keys that stand for them on Linux.
struct ModifierKey {
    std::uint32_t flag;
    int evdev;
};
inline constexpr std::uint32_t kCapsLockFlag = 0x10000;
inline constexpr ModifierKey kHeldModifiers[] = {
    {0x20000, 42},   // Shift: KEY_LEFTSHIFT
    {0x40000, 29},   // Control: KEY_LEFTCTRL
    {0x80000, 56},   // Option: KEY_LEFTALT
    {0x100000, 125}, // Command: KEY_LEFTMETA (Super)
};
inline constexpr int kCapsLockEvdev = 58;

// The media key a system-defined event stands for: a press of volume up, down or mute (the
// auxiliary control buttons, subtype 8) or the eject subtype (10). Anything else: none.
std::optional<int> mediaKeyOfSystemEvent(int subType, std::uint32_t data);

} // namespace sc
