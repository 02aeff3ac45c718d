/*
 * Owns one xcb connection and the screen it was opened on, and offers the helpers the display and
 * its windows share: interning atoms, a blocking round trip and draining unread events.
 */
#include "XcbConnection.h"

#include <cstdlib>
#include <cstring>

namespace sc::graphics {

XcbConnection::XcbConnection(const char* name)
{
    connection_ = xcb_connect(name, &screenNumber_);
    if (xcb_connection_has_error(connection_))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Walks the setup's screen list to the default screen that xcb_connect reported; a number past
    // the list leaves screen_ null, which isOpen() reports as failure.
    for (int i = 0; it.rem > 0 && i < screenNumber_; ++i)
        xcb_screen_next(&it);
    screen_ = it.rem > 0 ? it.data : nullptr;
}

XcbConnection::~XcbConnection()
{
    // xcb_connect returns an error object, never null, and it must be released too.
    xcb_disconnect(connection_);
}

bool XcbConnection::isOpen() const
{
    return screen_ != nullptr && xcb_connection_has_error(connection_) == 0;
}

xcb_atom_t XcbConnection::atom(const char* name) const
{
    // The 0 argument makes the server create the atom if it does not exist yet; a missing reply
    // gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void XcbConnection::sync() const
{
    // GetInputFocus is sent only for its reply: replies come in order, so its arrival means every
    // earlier request was handled.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XcbConnection::discardEvents() const
{
    // Never blocks: stops as soon as nothing is queued.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
        std::free(event);
}

} // namespace sc::graphics
