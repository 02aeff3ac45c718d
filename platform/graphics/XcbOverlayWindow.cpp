/*
 * Makes the overlay as an override-redirect X window with a 32-bit ARGB visual, its own colormap,
 * a background pixmap and a GC for drawing into it. create checks size, visual and the shape
 * extension before build sends the requests; setImage uploads the centred image into the pixmap,
 * reshapes the bounding region to its drawn pixels and clears the window so the server repaints it
 * from the pixmap. open_ is set only once the window exists and cleared by close, and each public
 * call returns at once while it is false, so close and the destructor may both run. Positions are
 * kept lower-left and converted to X's top-left on each move.
 */
#include "XcbOverlayWindow.h"

#include <xcb/shape.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace sc::graphics {

namespace {

// The largest value of X's signed 16-bit coordinates; sizes and positions are kept within it.
constexpr int kMaxSide = 32767;

// Returns the first TrueColor visual of depth 32 with red, green and blue in the three low bytes,
// leaving the top byte for alpha; XCB_NONE when the screen has none.
xcb_visualid_t argbVisual(const xcb_screen_t* screen)
{
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        if (depth.data->depth != 32)
            continue;
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0;
             xcb_visualtype_next(&visual)) {
            if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.data->red_mask == 0xFF0000 &&
                visual.data->green_mask == 0xFF00 && visual.data->blue_mask == 0xFF)
                return visual.data->visual_id;
        }
    }
    return XCB_NONE;
}

bool failed(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    // Waits for the server's answer to a checked request; true when it answered with an error,
    // which is freed here.
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error != nullptr;
}

} // namespace

std::unique_ptr<XcbOverlayWindow> XcbOverlayWindow::create(std::shared_ptr<XcbConnection> connection, Size size,
                                                           std::string& error)
{
    const double width = std::round(size.width);
    const double height = std::round(size.height);
    // Written as a negated range so NaN sizes fail too; sizes are rounded first, so 0.4 becomes 0
    // and is refused while 0.6 becomes 1.
    if (!(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide)) {
        error = "an overlay window cannot have that size";
        return nullptr;
    }
    const xcb_visualid_t visual = argbVisual(connection->screen());
    if (visual == XCB_NONE) {
        error = "the X display has no 32-bit ARGB visual";
        return nullptr;
    }
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection->get(), &xcb_shape_id);
    if (!shape || !shape->present) {
        // Without an input shape the overlay would swallow clicks meant for the windows below.
        error = "the X display has no shape extension";
        return nullptr;
    }
    // The constructor is private, so the window is made here with new rather than make_unique.
    std::unique_ptr<XcbOverlayWindow> window(
        new XcbOverlayWindow(std::move(connection), static_cast<int>(width), static_cast<int>(height)));
    // On failure build has already freed the colormap and left open_ false, so destroying the
    // window here releases nothing twice.
    if (!window->build(visual, error))
        return nullptr;
    return window;
}

XcbOverlayWindow::XcbOverlayWindow(std::shared_ptr<XcbConnection> connection, int width, int height)
    : connection_(std::move(connection)), width_(width), height_(height),
      frame_{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}}
{
}

XcbOverlayWindow::~XcbOverlayWindow()
{
    close();
}

bool XcbOverlayWindow::build(xcb_visualid_t visual, std::string& error)
{
    xcb_connection_t* c = connection_->get();
    const xcb_screen_t* screen = connection_->screen();
    const auto w = static_cast<std::uint16_t>(width_);
    const auto h = static_cast<std::uint16_t>(height_);

    colormap_ = xcb_generate_id(c);
    // A window whose depth differs from the root's needs a colormap of its own visual and a border
    // pixel; X refuses the window without them.
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen->root, visual);

    window_ = xcb_generate_id(c);
    // Values in the order of their mask bits.
    const std::uint32_t values[] = {0, 0, 1, colormap_};
    // Places the window's top at the root's height less its own, so it starts at the lower left,
    // matching frame_'s origin (0, 0); background pixel 0 is fully clear.
    const auto y = static_cast<std::int16_t>(screen->height_in_pixels - height_);
    // A checked request makes a refusal known here; then the colormap is freed and both ids reset,
    // leaving open_ false.
    if (failed(c, xcb_create_window_checked(c, 32, window_, screen->root, 0, y, w, h, 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                                            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                                XCB_CW_COLORMAP,
                                            values))) {
        window_ = XCB_NONE;
        xcb_free_colormap(c, colormap_);
        colormap_ = XCB_NONE;
        error = "the X server refused the overlay window";
        return false;
    }
    // From here on close() has server resources to release.
    open_ = true;

    // An empty input shape: the pointer passes through the window everywhere.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0,
                         nullptr);

    static constexpr char kName[] = "Swiftcrest sensitivity";
    // The length leaves out the literal's terminating NUL.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof kName - 1,
                        kName);
    // Tells a compositor this is a transient notice (no decorations, no focus).
    const xcb_atom_t type = connection_->atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &type);

    pixmap_ = xcb_generate_id(c);
    // The pixmap has the window's depth and size, and the GC is made against it so put_image can
    // draw into it.
    xcb_create_pixmap(c, 32, pixmap_, window_, w, h);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, pixmap_, 0, nullptr);
    // Fills the pixmap before it becomes the background, since a new pixmap's contents are
    // undefined.
    upload(Image(frame_.size));
    const std::uint32_t background[] = {pixmap_};
    xcb_change_window_attributes(c, window_, XCB_CW_BACK_PIXMAP, background);
    // Nothing in build after the checked request waits for a reply, so the flush is what sends the
    // queued requests.
    xcb_flush(c);
    return true;
}

void XcbOverlayWindow::setFrameOrigin(Point origin)
{
    if (!open_)
        return;
    // frame_ keeps the requested origin unclamped; only the value sent to X is rounded and
    // clamped.
    frame_.origin = origin;
    const double rootHeight = connection_->screen()->height_in_pixels;
    // Rounds and clamps to ±32767; NaN or infinities become 0.
    const auto clampCoordinate = [](double v) {
        return std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(std::round(v), -double(kMaxSide), double(kMaxSide)))
                                : 0;
    };
    // Converts to X's top-left y: a root 1080 high, origin.y 100 and height 200 give 1080 − 100 −
    // 200 = 780; negative values go as two's complement in the 32-bit word.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(clampCoordinate(origin.x)),
                                    static_cast<std::uint32_t>(clampCoordinate(rootHeight - origin.y - height_))};
    xcb_configure_window(connection_->get(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
}

void XcbOverlayWindow::setImage(const Image& image)
{
    if (!open_)
        return;
    // The window keeps its size: the image is centred in it.
    const Image content = image.centredIn(frame_.size);
    upload(content);
    shapeTo(content);
    // Width and height 0 mean up to the window's edges, so the whole window is repainted from the
    // new background pixmap; no exposure events are asked for.
    xcb_clear_area(connection_->get(), 0, window_, 0, 0, 0, 0);
}

// The window is made of the image's pixels that are not clear: without a compositor the clear
// ones would show black (a rounded gauge in a black box); with one they show nothing either way.
void XcbOverlayWindow::shapeTo(const Image& content)
{
    // Each run of drawn pixels in a row, as one rectangle; a row like the one above it extends
    // that row's rectangles downwards.
    std::vector<xcb_rectangle_t> rectangles;
    // Runs are half-open [start, end) column pairs; previousFirst indexes the first rectangle made
    // for the last distinct row, the ones matching rows below extend.
    std::vector<std::pair<int, int>> previousRuns, runs;
    std::size_t previousFirst = 0;
    for (int row = 0; row < height_; ++row) {
        runs.clear();
        for (int x = 0; x < width_;) {
            if (content.pixelAt(x, row).alpha == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width_ && content.pixelAt(x, row).alpha != 0)
                ++x;
            runs.emplace_back(start, x);
        }
        // Example: rows 0 to 2 with one run [2,5) give a single 3×3 rectangle at (2,0); a row 3
        // with runs [2,5) and [7,9) differs, so it starts two new rectangles 1 high. An all-clear
        // row adds nothing.
        if (row > 0 && runs == previousRuns) {
            for (std::size_t i = previousFirst; i < rectangles.size(); ++i)
                ++rectangles[i].height;
            continue;
        }
        // A band's rectangles are pushed left to right with the same y and height and grow
        // together, which keeps the YX-banded order declared to the server.
        previousFirst = rectangles.size();
        for (const auto& [start, end] : runs)
            rectangles.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(row),
                                  static_cast<std::uint16_t>(end - start), 1});
        previousRuns = runs;
    }
    // An image with no drawn pixel gives an empty list, so the bounding shape is empty and nothing
    // of the window shows.
    xcb_shape_rectangles(connection_->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         window_, 0, 0, static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
}

// Copies the picture into the background pixmap, in as many requests as the server's request
// size allows.
void XcbOverlayWindow::upload(const Image& content)
{
    xcb_connection_t* c = connection_->get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Pixels are copied as host 32-bit words; when the server's image byte order differs from the
    // host's, each 4-byte pixel is reversed.
    const bool swap = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != (std::endian::native == std::endian::little);
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    // The maximum request length is in 4-byte units; 24 bytes are the fixed part of a PutImage
    // request.
    const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
    const std::size_t headerBytes = 24;
    // Example: a limit of 65535 units is 262140 bytes; less 24 and divided by 800 bytes per row
    // (200 wide) gives 327 rows, so a 400-high image goes in requests of 327 and 73 rows. At least
    // one row goes per request.
    const int rowsPerRequest = static_cast<int>(std::max<std::size_t>(1, (maxBytes - headerBytes) / rowBytes));

    std::vector<std::uint8_t> rows;
    for (int top = 0; top < height_; top += rowsPerRequest) {
        const int count = std::min(rowsPerRequest, height_ - top);
        // Zero-filled, so an invalid image uploads fully clear pixels.
        rows.assign(rowBytes * static_cast<std::size_t>(count), 0);
        if (content.isValid()) {
            // `content` must hold at least height_ rows of width_ four-byte pixels, since that
            // much is read from each row at the image's own stride.
            for (int r = 0; r < count; ++r)
                std::memcpy(rows.data() + rowBytes * static_cast<std::size_t>(r),
                            content.data() + static_cast<std::ptrdiff_t>(top + r) * content.stride(), rowBytes);
        }
        if (swap) {
            for (std::size_t i = 0; i + 3 < rows.size(); i += 4)
                std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc_, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(count), 0, static_cast<std::int16_t>(top), 0, 32,
                      static_cast<std::uint32_t>(rows.size()), rows.data());
    }
}

void XcbOverlayWindow::orderFront()
{
    if (!open_)
        return;
    xcb_connection_t* c = connection_->get();
    // Mapping shows the window and the stack mode raises it above its siblings; being
    // override-redirect, it is not restacked by the window manager.
    xcb_map_window(c, window_);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // The round trip makes the window shown when this returns; the events drained after it include
    // errors of the unchecked requests above, which are dropped.
    connection_->sync();
    connection_->discardEvents();
}

void XcbOverlayWindow::close()
{
    if (!open_)
        return;
    // Cleared first, so a second call and the destructor's call return at once.
    open_ = false;
    xcb_connection_t* c = connection_->get();
    xcb_destroy_window(c, window_);
    xcb_free_pixmap(c, pixmap_);
    xcb_free_gc(c, gc_);
    xcb_free_colormap(c, colormap_);
    // Waits until the server has handled the frees, then drops any errors these requests caused.
    connection_->sync();
    connection_->discardEvents();
}

} // namespace sc::graphics
