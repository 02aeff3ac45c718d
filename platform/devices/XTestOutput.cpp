/*
 * Turns HidEvents into XTEST fake input on one xcb connection. emit, under the mutex, only queues
 * requests in xcb's output buffer; endReport sends them with flush, which reports a lost
 * connection once. key and button record each press and release in the two bitsets before queueing
 * it, so the destructor can release whatever is still down and wait for the server to take those
 * releases before it disconnects. The wheel goes through a WheelNotches that keeps partial notches
 * between events.
 */
#include "XTestOutput.h"

#include "common/VirtualKeyTable.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>

namespace sc::devices {
namespace {

constexpr int kXKeycodeOffset = 8; // X keycode = evdev code + 8
constexpr int kWheelUpButton = 4;
constexpr int kWheelDownButton = 5;
constexpr int kFirstSideButton = 8; // X buttons 6 and 7 are the horizontal wheel

// Swaps 2 and 3 so secondary becomes X's right button and middle becomes X's middle, and moves
// side buttons past X's wheel buttons; for example, button 6 becomes 6 - 4 + 8 = X button 10. Zero
// and negative numbers give 0, which button() drops.
int xButtonOf(int button)
{
    switch (button) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return button >= 4 ? button - 4 + kFirstSideButton : 0; // 0: no such button, ignored
    }
}

} // namespace

std::unique_ptr<XTestOutput> XTestOutput::open(const char* display, std::string& error)
{
    // xcb_connect returns a connection object even when it fails, so the error path below must
    // still disconnect it.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) {
        // Only used to name the display in the message; a null display means xcb used $DISPLAY.
        const char* name = display ? display : std::getenv("DISPLAY");
        error = std::string("cannot open the X display ") + (name ? name : "(DISPLAY is not set)");
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (!extension || !extension->present) {
        error = "the X display has no XTEST extension";
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XTestOutput>(new XTestOutput(connection));
}

XTestOutput::XTestOutput(xcb_connection_t* connection) : connection_(connection) {}

XTestOutput::~XTestOutput()
{
    for (std::size_t keycode = 0; keycode < heldKeys_.size(); ++keycode) {
        // Subtracts the offset because key() adds it back.
        if (heldKeys_[keycode]) key(static_cast<int>(keycode) - kXKeycodeOffset, false);
    }
    for (std::size_t xButton = 0; xButton < heldButtons_.size(); ++xButton) {
        if (heldButtons_[xButton]) button(static_cast<int>(xButton), false);
    }
    // A round trip, so the server has taken the releases before the connection closes.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
}

void XTestOutput::key(int evdev, bool down)
{
    const int keycode = evdev + kXKeycodeOffset;
    // Only evdev codes 0 to 247 fit an X keycode byte; anything else is dropped without being
    // recorded as held.
    if (keycode < 8 || keycode > 255) return;
    heldKeys_[static_cast<std::size_t>(keycode)] = down;
    xcb_test_fake_input(connection_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestOutput::button(int xButton, bool down)
{
    // Drops X button 0, which xButtonOf returns for a button it cannot map.
    if (xButton < 1 || xButton > 255) return;
    heldButtons_[static_cast<std::size_t>(xButton)] = down;
    xcb_test_fake_input(connection_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(xButton),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestOutput::motion(int dx, int dy)
{
    // Detail 1: the position is relative to where the pointer is.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, static_cast<std::int16_t>(dx),
                        static_cast<std::int16_t>(dy), 0);
}

void XTestOutput::modifiersTo(std::uint32_t flags)
{
    // The XOR keeps only the flags that differ from the last call. For example, going from Shift
    // to Shift|Control gives Control alone, so only Left Control is pressed.
    const std::uint32_t changed = flags ^ flags_;
    flags_ = flags;
    for (const auto& modifier : kHeldModifiers) {
        if (changed & modifier.flag) key(modifier.evdev, (flags & modifier.flag) != 0);
    }
    // Turning the flag on and turning it off both send the same press and release pair.
    if (changed & kCapsLockFlag) {
        key(kCapsLockEvdev, true);
        key(kCapsLockEvdev, false);
    }
}

void XTestOutput::flush()
{
    // xcb_flush returns a positive value on success. A failed flush or a broken connection is
    // printed only the first time, and later flushes stay silent.
    if (xcb_flush(connection_) > 0 && !xcb_connection_has_error(connection_)) return;
    if (!lostReported_) std::fprintf(stderr, "XTest output: the connection to the X display is lost\n");
    lostReported_ = true;
}

void XTestOutput::emit(const HidEvent& event)
{
    // Serialises emit with endReport, which flushes the same connection.
    std::lock_guard lock(mutex_);
    switch (event.kind) {
    case HidEvent::Kind::ButtonDown:
    case HidEvent::Kind::ButtonUp: button(xButtonOf(event.button), event.kind == HidEvent::Kind::ButtonDown); break;
    case HidEvent::Kind::Motion: motion(event.dx, event.dy); break;
    case HidEvent::Kind::Wheel: {
        // For example, +5 then +5 gives 0 notches and then 1. A later -15 clears the leftover +5
        // first, so it gives -1 notch and keeps -5.
        const int notches = wheel_.add(event.wheel).notches;
        // Zero notches picks a button too, but the loop below then clicks nothing.
        const int xButton = notches > 0 ? kWheelUpButton : kWheelDownButton;
        for (int click = 0; click < std::abs(notches); ++click) {
            button(xButton, true);
            button(xButton, false);
        }
        break;
    }
    case HidEvent::Kind::KeyDown:
    case HidEvent::Kind::KeyUp:
        // The key's own flags are not pressed here: modifiers reach X as flags-changed events.
        if (auto evdev = evdevFromVirtualKey(event.keyCode)) key(*evdev, event.kind == HidEvent::Kind::KeyDown);
        break;
    case HidEvent::Kind::FlagsChanged: modifiersTo(event.flags); break;
    case HidEvent::Kind::SystemDefined:
        if (auto evdev = mediaKeyOfSystemEvent(event.subType, event.data)) {
            key(*evdev, true);
            key(*evdev, false);
        }
        break;
    }
}

void XTestOutput::endReport()
{
    std::lock_guard lock(mutex_);
    flush();
}

} // namespace sc::devices
