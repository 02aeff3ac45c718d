#pragma once

#include <xcb/xcb.h>

#include <string>

namespace sc::graphics {

// One connection to an X server and the screen it names; shared by the display and its windows
// so a window outlives a replaced display safely.
class XcbConnection {
public:
    // Connects to `name` (null: $DISPLAY); isOpen() tells whether that worked.
    explicit XcbConnection(const char* name);
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    ~XcbConnection();

    bool isOpen() const;
    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    int screenNumber() const { return screenNumber_; }

    xcb_atom_t atom(const char* name) const;
    // Waits until the server has handled every request sent so far (one round trip), so what
    // was drawn is on the screen when a draw returns and a lost server shows at once.
    void sync() const;
    // Reads and drops what the server sent unasked (errors of requests nobody waits for).
    void discardEvents() const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
};

} // namespace sc::graphics
