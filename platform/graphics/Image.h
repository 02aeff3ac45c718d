#pragma once

#include "platform/graphics/Geometry.h"

#include <cairo.h>

#include <cstdint>
#include <string>

namespace sc::graphics {

// One pixel, not premultiplied.
struct Pixel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

// An ARGB image in memory (Cairo's premultiplied 32-bit format, native byte order), one pixel
// per point, fully transparent when made. An image that cannot be made (a size of no pixels or
// beyond Cairo's limits) is invalid: it has no pixels, and drawing into it does nothing.
class Image {
public:
    Image() = default;
    explicit Image(Size size);
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    bool isValid() const { return surface_ != nullptr; }
    int width() const;
    int height() const;
    Size size() const { return {static_cast<double>(width()), static_cast<double>(height())}; }

    // Row 0 is the top row, as in the stored pixels and in PNG files. Outside the image: clear.
    Pixel pixelAt(int column, int row) const;

    // The premultiplied pixels, `stride` bytes a row from the top; null for an invalid image.
    const unsigned char* data() const;
    int stride() const;

    // A clear image of `size` with this one centred on it; what falls outside is cut off.
    Image centredIn(Size size) const;

    // Writes the image as a PNG file; false with `error` set when it cannot.
    bool writePng(const std::string& path, std::string& error) const;

    // For drawing into the image and for the display backends.
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
};

} // namespace sc::graphics
