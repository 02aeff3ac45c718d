/*
 * Each helper sends one request on the caller's connection, blocks for the reply, copies what it
 * needs into a standard container and frees the reply with std::free, since XCB allocates replies
 * with malloc. When a request fails, the reply is null and the helper returns an empty result
 * rather than reporting an error.
 */
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// What the tests ask the X server directly, on a connection of their own.
namespace xcbtest {

inline std::vector<xcb_window_t> rootChildrenBottomToTop(xcb_connection_t* c, xcb_window_t root)
{
    std::vector<xcb_window_t> children;
    // The X server returns a window's children in stacking order, bottom first.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
        const xcb_window_t* first = xcb_query_tree_children(tree);
        children.assign(first, first + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return children;
}

// The window's pixels as the server holds them (ZPixmap, 32 bits a pixel), empty on failure.
inline std::vector<std::uint8_t> windowPixels(xcb_connection_t* c, xcb_window_t window, int width, int height)
{
    std::vector<std::uint8_t> pixels;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (image) {
        const std::uint8_t* data = xcb_get_image_data(image);
        pixels.assign(data, data + xcb_get_image_data_length(image));
        std::free(image);
    }
    return pixels;
}

inline std::string windowName(xcb_connection_t* c, xcb_window_t window)
{
    std::string name;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
    if (reply) {
        name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return name;
}

} // namespace xcbtest
