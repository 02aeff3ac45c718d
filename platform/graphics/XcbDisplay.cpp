/*
 * Implements Display over an XcbConnection it shares with the windows it creates. visibleFrame
 * asks RandR for the primary output's CRTC and the window manager's _NET_WORKAREA for the current
 * desktop, intersects the two in X's top-left coordinates and only then flips to the lower-left
 * origin used elsewhere. Each server reply is allocated by xcb and held in a Reply, so every early
 * return frees it. isCompositing looks for an owner of the screen's compositing manager selection.
 */
#include "XcbDisplay.h"

#include "XcbOverlayWindow.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace sc::graphics {

namespace {

// Deleter for xcb replies, which xcb allocates with malloc.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// A rectangle with the origin at the root window's top left.
struct XRect {
    double x, y, width, height;
};

std::optional<XRect> primaryOutput(xcb_connection_t* c, xcb_window_t root)
{
    // Any missing step gives nullopt: no RandR, too old a version, no primary output, an output
    // without a CRTC, or a CRTC of zero size; the caller then uses the whole root window.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return std::nullopt;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // GetOutputPrimary needs RandR 1.3, so a 1.0 to 1.2 server counts as having no primary output.
    if (!version || (version->major_version == 1 && version->minor_version < 3))
        return std::nullopt;
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    if (!primary || primary->output == XCB_NONE)
        return std::nullopt;
    Reply<xcb_randr_get_output_info_reply_t> output(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
    if (!output || output->crtc == XCB_NONE)
        return std::nullopt;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0)
        return std::nullopt;
    return XRect{double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
}

std::optional<std::uint32_t> cardinal(const XcbConnection& connection, xcb_window_t window, const char* name,
                                      std::uint32_t index)
{
    xcb_connection_t* c = connection.get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, connection.atom(name), XCB_ATOM_CARDINAL, index, 1), nullptr));
    // Reads one 32-bit item `index` items into the property; a reply of another format or holding
    // no item gives nullopt.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<XRect> workArea(const XcbConnection& connection, xcb_window_t root)
{
    // Four numbers per desktop; the current one, or the first where there is no current one.
    const std::uint32_t desktop = cardinal(connection, root, "_NET_CURRENT_DESKTOP", 0).value_or(0);
    // A desktop index above 64 is not looked up and gives no work area.
    if (desktop > 64)
        return std::nullopt;
    XRect area{};
    double* fields[] = {&area.x, &area.y, &area.width, &area.height};
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Desktop 2's four numbers sit at items 8 to 11; each is read as signed, so a negative x
        // or y survives.
        const std::optional<std::uint32_t> value = cardinal(connection, root, "_NET_WORKAREA", desktop * 4 + i);
        if (!value)
            return std::nullopt;
        *fields[i] = static_cast<double>(static_cast<std::int32_t>(*value));
    }
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return area;
}

} // namespace

std::shared_ptr<XcbDisplay> XcbDisplay::open(const char* name, std::string& error)
{
    // `shown` only names the display in errors; the connection still gets `name`, so xcb reads
    // $DISPLAY itself when it is null.
    const char* shown = name ? name : std::getenv("DISPLAY");
    if (!shown || !*shown) {
        error = "no X display ($DISPLAY is not set)";
        return nullptr;
    }
    auto connection = std::make_shared<XcbConnection>(name);
    if (!connection->isOpen()) {
        error = std::string("cannot open the X display \"") + shown + "\"";
        return nullptr;
    }
    return std::make_shared<XcbDisplay>(std::move(connection));
}

XcbDisplay::XcbDisplay(std::shared_ptr<XcbConnection> connection) : connection_(std::move(connection)) {}

Rect XcbDisplay::visibleFrame() const
{
    const xcb_screen_t* screen = connection_->screen();
    const double rootHeight = screen->height_in_pixels;
    XRect visible = primaryOutput(connection_->get(), screen->root)
                        .value_or(XRect{0, 0, double(screen->width_in_pixels), rootHeight});
    if (const std::optional<XRect> area = workArea(*connection_, screen->root)) {
        // Common part of the two, still from the top left.
        const Rect common = Rect{{visible.x, visible.y}, {visible.width, visible.height}}.intersection(
            Rect{{area->x, area->y}, {area->width, area->height}});
        // Only an overlap with some width replaces the output's rectangle; when the two do not
        // meet, the whole output is kept.
        if (common.size.width > 0)
            visible = {common.minX(), common.minY(), common.size.width, common.size.height};
    }
    // Flips y: with a root 1080 high and a visible rectangle at y 30 that is 1050 high (a top
    // panel), the lower-left origin is 1080 − (30 + 1050) = 0.
    return {{visible.x, rootHeight - (visible.y + visible.height)}, {visible.width, visible.height}};
}

std::unique_ptr<OverlayWindow> XcbDisplay::createOverlayWindow(Size size)
{
    std::string error;
    // A window that cannot be made is reported through reportDisplayProblem with its reason and
    // returned as null.
    std::unique_ptr<OverlayWindow> window = XcbOverlayWindow::create(connection_, size, error);
    if (!window)
        reportDisplayProblem(error);
    return window;
}

bool XcbDisplay::isConnected() const
{
    return connection_->isOpen();
}

bool XcbDisplay::isCompositing() const
{
    xcb_connection_t* c = connection_->get();
    // Screen 0 gives "_NET_WM_CM_S0"; an owner of that selection is taken as a running compositor.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(connection_->screenNumber());
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, connection_->atom(selection.c_str())), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace sc::graphics
