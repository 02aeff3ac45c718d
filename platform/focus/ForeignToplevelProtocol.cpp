/*
 * Describes the wlr foreign-toplevel manager and handle interfaces as the wl_interface and
 * wl_message tables libwayland-client uses to marshal requests and dispatch events. Each message's
 * place in its array is its opcode, so the order must follow the protocol's.
 */
#include "platform/focus/ForeignToplevelProtocol.h"

#include <wayland-client-protocol.h>

namespace sc::focus::wlr {

namespace {

// Each message's argument types: an interface for object and new-id arguments, else null.
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The toplevel event's "n" creates a handle object of this interface.
const wl_interface* kNewHandle[] = {&kToplevelHandleInterface};
const wl_interface* kSeat[] = {&wl_seat_interface};
const wl_interface* kSurfaceRectangle[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* kOutput[] = {&wl_output_interface};
const wl_interface* kParent[] = {&kToplevelHandleInterface};

const wl_message kManagerRequests[] = {
    {"stop", "", kNoTypes},
};
const wl_message kManagerEvents[] = {
    {"toplevel", "n", kNewHandle},
    {"finished", "", kNoTypes},
};

// In a signature, a leading digit is the version a message appeared in, and "?" marks a nullable
// object.
const wl_message kHandleRequests[] = {
    {"set_maximized", "", kNoTypes},
    {"unset_maximized", "", kNoTypes},
    {"set_minimized", "", kNoTypes},
    {"unset_minimized", "", kNoTypes},
    {"activate", "o", kSeat},
    {"close", "", kNoTypes},
    {"set_rectangle", "oiiii", kSurfaceRectangle},
    {"destroy", "", kNoTypes},
    {"set_fullscreen", "2?o", kOutput},
    {"unset_fullscreen", "2", kNoTypes},
};
const wl_message kHandleEvents[] = {
    {"title", "s", kNoTypes},
    {"app_id", "s", kNoTypes},
    {"output_enter", "o", kOutput},
    {"output_leave", "o", kOutput},
    {"state", "a", kNoTypes},
    {"done", "", kNoTypes},
    {"closed", "", kNoTypes},
    {"parent", "3?o", kParent},
};

} // namespace

// Name, version 3, then the counts of its 1 request and 2 events.
const wl_interface kToplevelManagerInterface = {
    "zwlr_foreign_toplevel_manager_v1", 3, 1, kManagerRequests, 2, kManagerEvents,
};

// Version 3 with 10 requests and 8 events, matching the array lengths above.
const wl_interface kToplevelHandleInterface = {
    "zwlr_foreign_toplevel_handle_v1", 3, 10, kHandleRequests, 8, kHandleEvents,
};

} // namespace sc::focus::wlr
