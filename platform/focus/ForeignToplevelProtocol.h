#pragma once

// The client side of wlroots' foreign-toplevel management protocol (version 3), as far as the
// focus source speaks it: the interface tables libwayland-client marshals with, and the opcodes
// and listener layouts. Written from the protocol's wire description; no generated code.
#include <wayland-client-core.h>

#include <cstdint>

namespace sc::focus::wlr {

extern const wl_interface kToplevelManagerInterface; // zwlr_foreign_toplevel_manager_v1
extern const wl_interface kToplevelHandleInterface;  // zwlr_foreign_toplevel_handle_v1

inline constexpr std::uint32_t kHighestVersion = 3;

// Requests.
inline constexpr std::uint32_t kManagerStop = 0;
inline constexpr std::uint32_t kHandleDestroy = 7;

// A handle's state array holds these 32-bit values.
inline constexpr std::uint32_t kStateActivated = 2;

// Event listeners, in the protocol's event order.
struct ManagerListener {
    void (*toplevel)(void* data, wl_proxy* manager, wl_proxy* handle);
    void (*finished)(void* data, wl_proxy* manager);
};

struct HandleListener {
    void (*title)(void* data, wl_proxy* handle, const char* title);
    void (*appId)(void* data, wl_proxy* handle, const char* appId);
    void (*outputEnter)(void* data, wl_proxy* handle, wl_proxy* output);
    void (*outputLeave)(void* data, wl_proxy* handle, wl_proxy* output);
    void (*state)(void* data, wl_proxy* handle, wl_array* state);
    void (*done)(void* data, wl_proxy* handle);
    void (*closed)(void* data, wl_proxy* handle);
    void (*parent)(void* data, wl_proxy* handle, wl_proxy* parent);
};

} // namespace sc::focus::wlr
