/*
 * Owns one Cairo ARGB32 image surface, or none when the requested size is unusable; the accessors
 * then answer zero, null or a clear pixel. Copies allocate a fresh surface and copy its raw bytes,
 * moves hand the pointer over, and the destructor releases it. Pixels are read back
 * unpremultiplied, and an image can be recentred on a new size or written out as PNG.
 */
#include "Image.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace sc::graphics {

namespace {

// Cairo refuses image surfaces beyond this side.
constexpr double kMaxSide = 32767;

cairo_surface_t* newSurface(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // On failure Cairo returns an error surface rather than null; it is destroyed so that an
    // invalid Image holds null.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

} // namespace

Image::Image(Size size)
{
    // Sizes round to whole pixels first: 0.4 becomes 0 and gives an invalid image, and 1.5 becomes
    // 2. NaN fails every comparison below and is rejected too.
    const double width = std::round(size.width);
    const double height = std::round(size.height);
    if (!(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide))
        return;
    surface_ = newSurface(static_cast<int>(width), static_cast<int>(height));
}

Image::Image(const Image& other)
{
    if (!other.surface_)
        return;
    surface_ = newSurface(other.width(), other.height());
    if (!surface_)
        return;
    // Pending drawing on the source is flushed before its bytes are read.
    cairo_surface_flush(other.surface_);
    // Both surfaces have the same width and format, so their strides match and one copy of stride
    // times height bytes covers every row.
    std::memcpy(cairo_image_surface_get_data(surface_), other.data(),
                static_cast<std::size_t>(other.stride()) * static_cast<std::size_t>(other.height()));
    // Tells Cairo that the pixels were changed outside its own drawing.
    cairo_surface_mark_dirty(surface_);
}

Image& Image::operator=(const Image& other)
{
    // Copying and then move-assigning releases the old surface, and a copy that fails leaves this
    // image invalid.
    if (this != &other)
        *this = Image(other);
    return *this;
}

Image::Image(Image&& other) noexcept : surface_(std::exchange(other.surface_, nullptr)) {}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        if (surface_)
            cairo_surface_destroy(surface_);
        surface_ = std::exchange(other.surface_, nullptr);
    }
    return *this;
}

Image::~Image()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

int Image::width() const
{
    return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}

int Image::height() const
{
    return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

const unsigned char* Image::data() const
{
    if (!surface_)
        return nullptr;
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

int Image::stride() const
{
    return surface_ ? cairo_image_surface_get_stride(surface_) : 0;
}

Pixel Image::pixelAt(int column, int row) const
{
    if (!surface_ || column < 0 || row < 0 || column >= width() || row >= height())
        return {};
    std::uint32_t argb;
    // The pixel is read as one native integer, so alpha is the top byte whatever the byte order.
    std::memcpy(&argb, data() + static_cast<std::ptrdiff_t>(row) * stride() + column * 4, sizeof argb);
    const auto alpha = static_cast<std::uint8_t>(argb >> 24);
    // A fully transparent pixel carries no colour, and dividing by its alpha would divide by zero.
    if (alpha == 0)
        return {};
    const auto unpremultiply = [alpha](std::uint32_t component) {
        // Rounded division undoes premultiplication: alpha 128 with a stored red of 64 gives (64 *
        // 255 + 64) / 128 = 128.
        return static_cast<std::uint8_t>(((component & 0xFF) * 255 + alpha / 2) / alpha);
    };
    return {unpremultiply(argb >> 16), unpremultiply(argb >> 8), unpremultiply(argb), alpha};
}

Image Image::centredIn(Size size) const
{
    Image content(size);
    if (isValid() && content.isValid()) {
        cairo_t* cairo = cairo_create(content.surface());
        // Offsets round down, so a 10-wide image in 15 starts at column 2. An image larger than
        // the target gets a negative offset and is cropped on both sides.
        cairo_set_source_surface(cairo, surface_, std::floor((content.width() - width()) / 2.0),
                                 std::floor((content.height() - height()) / 2.0));
        cairo_paint(cairo);
        cairo_destroy(cairo);
    }
    return content;
}

bool Image::writePng(const std::string& path, std::string& error) const
{
    if (!surface_) {
        error = "the image has no pixels";
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        // The error text is Cairo's own description of the status.
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

} // namespace sc::graphics
