/*
 * Sends synthetic pointer and key events through XTEST on a connection of its own to $DISPLAY. A
 * failed connection is closed and leaves fConnection null, which connected() reports. Each request
 * ends with flush(), so the server has taken the event before the caller waits for its effect.
 */
#include "XInput.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

XInput::XInput()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    fConnection = connection;
    // The motion events below are placed relative to this root window of the first screen.
    fRoot = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data->root;
}

XInput::~XInput()
{
    if (fConnection) xcb_disconnect(fConnection);
}

void XInput::flush()
{
    // Each request reaches the server before the test goes on to wait for its effect.
    std::free(xcb_get_input_focus_reply(fConnection, xcb_get_input_focus(fConnection), nullptr));
}

void XInput::moveTo(QPoint screen)
{
    xcb_test_fake_input(fConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, fRoot, static_cast<std::int16_t>(screen.x()),
                        static_cast<std::int16_t>(screen.y()), 0);
    flush();
}

void XInput::click(QPoint screen)
{
    moveTo(screen);
    // Button 1 is pressed and released wherever moveTo left the pointer.
    xcb_test_fake_input(fConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(fConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    flush();
}

void XInput::key(int evdev, bool down)
{
    // The X keycode is the evdev code plus 8: KEY_A, evdev 30, becomes X keycode 38.
    xcb_test_fake_input(fConnection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(evdev + 8),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    flush();
}

void XInput::tap(int evdev)
{
    key(evdev, true);
    key(evdev, false);
}

void XInput::chord(int modifier, int evdev)
{
    // The modifier stays down through the whole tap, so the server sees the key with it held.
    key(modifier, true);
    tap(evdev);
    key(modifier, false);
}
