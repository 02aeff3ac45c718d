/*
 * Follows the active window on X11 by watching property changes on the root window of the
 * connection's screen. start() connects, finds the screen, interns _NET_ACTIVE_WINDOW, selects
 * property changes on the root and hooks the connection's descriptor into the run loop, then
 * reports once. readEvents() drains all queued events and calls report() at most once per batch
 * when the active-window property changed. report() reads the window id from the root, then that
 * window's WM_CLASS, and hands class and instance to the handler, an empty list when no window is
 * active.
 */
#include "platform/focus/X11FocusSource.h"

#include "platform/core/RunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sc::focus {

namespace {

// WM_CLASS is two short names; a client storing more is cut here rather than read whole.
constexpr std::uint32_t kMaxPropertyWords = 256;

// xcb replies are malloc'd and owned by the caller, so they are freed with std::free.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// A round trip to the server; a failed request yields XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

X11FocusSource::X11FocusSource(std::optional<std::string> display) : fDisplayName(std::move(display)) {}

X11FocusSource::~X11FocusSource() { stop(); }

FocusedApplication X11FocusSource::applicationFromWmClass(std::string_view value)
{
    // For "Navigator\0Firefox\0" end is 9, the instance is "Navigator", and the class runs from 10
    // up to the next NUL at 17, giving "Firefox".
    const auto end = value.find('\0');
    const std::string instance(value.substr(0, end));
    // Without any NUL the whole value is the instance and the class is empty; without a second NUL
    // the class runs to the end.
    const std::string className(end == std::string_view::npos ? std::string_view{}
                                                              : value.substr(end + 1, value.find('\0', end + 1) - end - 1));
    FocusedApplication application;
    // The class names the application ("Firefox"), the instance one of its windows ("Navigator").
    if (!className.empty()) application.ids.push_back(className);
    if (!instance.empty() && instance != className) application.ids.push_back(instance);
    return application;
}

IOReturn X11FocusSource::start(core::RunLoop& loop, Handler handler, std::string& error)
{
    stop();
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so the error is checked and that
    // object still disconnected.
    xcb_connection_t* connection = xcb_connect(fDisplayName ? fDisplayName->c_str() : nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error = "cannot connect to the X display";
        return kIOReturnNotAttached;
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selected; a number past the last screen leaves rem at
    // zero.
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) {
        xcb_disconnect(connection);
        error = "the X display has no such screen";
        return kIOReturnNotAttached;
    }
    fConnection = connection;
    fRoot = iterator.data->root;
    fActiveWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    // Only the root's property changes: other clients' windows are read, never watched.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Only property changes on the root are selected; the flush sends the request before any event
    // is awaited.
    xcb_change_window_attributes(connection, fRoot, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    fLoop = &loop;
    fHandler = std::move(handler);
    fSource = core::RunLoopSource::withFileDescriptor(xcb_get_file_descriptor(connection), [this] { readEvents(); });
    loop.addSource(fSource.get());
    // The first report is synchronous, so the handler learns the current focus before any event
    // arrives.
    report();
    return kIOReturnSuccess;
}

void X11FocusSource::stop()
{
    if (fSource) {
        fSource->invalidate();
        if (fLoop) fLoop->removeSource(fSource.get());
        fSource = nullptr;
    }
    // Closed after the source has left the loop, so the descriptor is not watched once closed.
    if (fConnection) xcb_disconnect(fConnection);
    fConnection = nullptr;
    fLoop = nullptr;
    fHandler = nullptr;
}

void X11FocusSource::readEvents()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(fConnection)) {
        // The top bit marks events another client sent with SendEvent; masking it treats those
        // like events from the server.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Other property changes on the root are consumed and dropped.
            if (notify->window == fRoot && notify->atom == fActiveWindowAtom) changed = true;
        }
        std::free(event);
    }
    // Polling returns null both on an empty queue and on a broken connection; only this check
    // tells them apart, and invalidating the source stops further calls.
    if (xcb_connection_has_error(fConnection)) {
        std::fprintf(stderr, "focus: lost the X display; the application in front is no longer followed\n");
        fSource->invalidate();
        return;
    }
    // A burst of changes (a window closing hands the focus on) is read as one.
    if (changed) report();
}

// present is false when there is no reply or the property is missing or of another type; at most
// kMaxPropertyWords 32-bit words, 1024 bytes, are read.
std::string X11FocusSource::readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, bool& present)
{
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(fConnection, xcb_get_property(fConnection, 0, window, property, type, 0, kMaxPropertyWords),
                               nullptr),
        &std::free);
    present = reply && reply->type == type;
    if (!present) return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

void X11FocusSource::report()
{
    FocusedApplication application;
    bool present = false;
    const std::string active = readProperty(fRoot, fActiveWindowAtom, XCB_ATOM_WINDOW, present);
    // Only the first window id is used; a value shorter than one id reports no application.
    if (present && active.size() >= sizeof(xcb_window_t)) {
        xcb_window_t window = 0;
        std::memcpy(&window, active.data(), sizeof window);
        // Window 0 is none; a window gone since the change reads as no property.
        if (window) application = applicationFromWmClass(readProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, present));
    }
    // Reported on every change, even when the same application stays in front.
    if (fHandler) fHandler(application);
}

} // namespace sc::focus
