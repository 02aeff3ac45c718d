/*
 * Tracks whether a compositing manager owns the screen's _NET_WM_CM_S selection. It opens a
 * private X connection and asks XFixes for owner-change events on the root window. It reads those
 * events whenever the connection's socket becomes readable. Off X11, or when any setup step fails,
 * fX11 stays null and the watch keeps reporting compositing. Without XFixes, the owner is queried
 * once and never followed.
 */
#include "CompositorWatch.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

struct CompositorWatch::X11 {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t selection = 0;
    std::uint8_t firstXfixesEvent = 0;

    ~X11()
    {
        if (connection) xcb_disconnect(connection);
    }
};

CompositorWatch& CompositorWatch::instance()
{
    // Owned by the application, so it goes before the window system connection does.
    static QPointer<CompositorWatch> watch;
    // QPointer turns null if the watch is deleted, so a later call makes a new one.
    if (!watch) {
        watch = new CompositorWatch;
        watch->setParent(QCoreApplication::instance());
    }
    return *watch;
}

CompositorWatch::CompositorWatch()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // A connection of our own: its events are ours to read, whatever Qt does with its own.
    auto x11 = std::make_unique<X11>();
    int screenNumber = 0;
    x11->connection = xcb_connect(nullptr, &screenNumber);
    // Returning here destroys x11, whose destructor disconnects.
    if (xcb_connection_has_error(x11->connection)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x11->connection));
    // Steps the iterator to the default screen that xcb_connect reported.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    x11->root = screens.data->root;
    // The selection is per screen: screen 0 gives _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(x11->connection, xcb_intern_atom(x11->connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return;
    x11->selection = atom->atom;
    std::free(atom);

    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x11->connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // XFixes requires a version query before its other requests; the reply itself is not
        // needed.
        std::free(xcb_xfixes_query_version_reply(x11->connection, xcb_xfixes_query_version(x11->connection, 5, 0), nullptr));
        x11->firstXfixesEvent = xfixes->first_event;
        xcb_xfixes_select_selection_input(x11->connection, x11->root, x11->selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(x11->connection);
        fNotifier = new QSocketNotifier(xcb_get_file_descriptor(x11->connection), QSocketNotifier::Read, this);
        connect(fNotifier, &QSocketNotifier::activated, this, &CompositorWatch::readEvents);
    }
    // Stored before queryOwner, which reads the connection through fX11.
    fX11 = std::move(x11);
    fCompositing = queryOwner();
}

CompositorWatch::~CompositorWatch() = default;

bool CompositorWatch::queryOwner()
{
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(fX11->connection, xcb_get_selection_owner(fX11->connection, fX11->selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void CompositorWatch::readEvents()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(fX11->connection)) {
        // Masking drops the sent-event bit; XFixes event codes are offsets from the extension's
        // first event.
        if ((event->response_type & 0x7F) == fX11->firstXfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) changed = true;
        std::free(event);
    }
    // The last known state stays, and the notifier is disabled so it stops firing on the dead
    // socket.
    if (xcb_connection_has_error(fX11->connection)) {
        // The display is gone; so is everything this would have told.
        fNotifier->setEnabled(false);
        return;
    }
    // The owner is asked again rather than taken from the events, so a burst of events costs one
    // query.
    if (changed) setCompositing(queryOwner());
}

void CompositorWatch::setCompositing(bool compositing)
{
    if (compositing == fCompositing) return;
    fCompositing = compositing;
    emit compositingChanged(compositing);
}
