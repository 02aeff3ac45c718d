#pragma once

#include <QPoint>

#include <string>

struct xcb_connection_t;

// A user's hands on an X display, through XTEST on a connection of its own: the pointer moved to
// a point of the screen, buttons clicked, keys typed by their evdev code (the X keycode is that
// plus 8, as on Xvfb's keyboard).
class XInput {
public:
    // Connects to $DISPLAY; check connected().
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool connected() const { return fConnection != nullptr; }

    void moveTo(QPoint screen);
    void click(QPoint screen);
    void key(int evdev, bool down);
    // A press and a release.
    void tap(int evdev);
    // `evdev` typed with `modifier` held.
    void chord(int modifier, int evdev);

private:
    void flush();

    xcb_connection_t* fConnection = nullptr;
    unsigned int fRoot = 0;
};
