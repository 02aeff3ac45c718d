#pragma once

#include "platform/devices/WheelNotches.h"
#include "platform/iokit/HidEventOutput.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct xcb_connection_t;

namespace sc::devices {

// OS input as fake input on an X display through the XTEST extension:
// - keys by their evdev code + 8 (the X keycode), through the virtual key table;
// - the modifier flags Shift, Control, Option and Command as their left-hand keys, held down
//   exactly while their flag is set; a change of the Caps Lock flag is a tap of Caps Lock;
// - volume up, down, mute and eject as the media keys, each a press and a release (the HID
//   system posts only the press);
// - mouse buttons (1 primary, 2 secondary, 3 middle, 4 and up the side buttons as X buttons 8
//   and up), relative motion, and the wheel as one click of X button 4 (up) or 5 (down) per whole
//   notch (the wheel's value counts tenths of a notch, WheelNotches).
// Whatever it still holds down is released when it goes.
class XTestOutput final : public HidEventOutput {
public:
    // Connects to `display` (null: $DISPLAY). On failure, null and `error` says why.
    static std::unique_ptr<XTestOutput> open(const char* display, std::string& error);
    ~XTestOutput();
    XTestOutput(const XTestOutput&) = delete;
    XTestOutput& operator=(const XTestOutput&) = delete;

    void emit(const HidEvent& event) override;
    // Sends what the report or posted event asked for.
    void endReport() override;

private:
    explicit XTestOutput(xcb_connection_t* connection);

    void key(int evdev, bool down);
    void button(int xButton, bool down);
    void motion(int dx, int dy);
    void modifiersTo(std::uint32_t flags);
    void flush();

    std::mutex mutex_;
    xcb_connection_t* connection_;
    std::uint32_t flags_ = 0;
    WheelNotches wheel_;
    std::bitset<256> heldKeys_;    // by X keycode
    std::bitset<256> heldButtons_; // by X button
    bool lostReported_ = false;
};

} // namespace sc::devices
