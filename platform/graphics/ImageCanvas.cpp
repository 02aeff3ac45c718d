/*
 * Turns path, rectangle and text requests into Cairo drawing on an image, through a context whose
 * user space is flipped so that y grows upwards. Every request goes through paint, which draws the
 * shape's shadow first when one is set and then the shape in the current colour. The shadow comes
 * from running the same drawing callback into an 8-bit alpha mask, blurring the mask with repeated
 * box filters, and using it to paint the shadow colour at the offset. Colour and shadow live in a
 * small state that save and restore push and pop, apart from Cairo's own state stack.
 */
#include "ImageCanvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sc::graphics {

namespace {

constexpr double kMaxBlurRadius = 256;

void setSource(cairo_t* cairo, Color color)
{
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

void addPath(cairo_t* cairo, const BezierPath& path)
{
    constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
    cairo_new_path(cairo);
    for (const BezierPath::Element& element : path.elements()) {
        switch (element.kind) {
        case BezierPath::Element::Kind::MoveTo: cairo_move_to(cairo, element.point.x, element.point.y); break;
        case BezierPath::Element::Kind::LineTo: cairo_line_to(cairo, element.point.x, element.point.y); break;
        // Cairo joins the current point to the arc's start with a straight line, and a negative
        // radius is drawn as zero.
        case BezierPath::Element::Kind::Arc:
            // In the flipped user space Cairo's increasing angles run counter-clockwise on screen.
            cairo_arc(cairo, element.point.x, element.point.y, std::max(element.radius, 0.0),
                      element.startAngle * kRadiansPerDegree, element.endAngle * kRadiansPerDegree);
            break;
        case BezierPath::Element::Kind::Close: cairo_close_path(cairo); break;
        }
    }
}

// One pass of a box filter of half-width `half` along rows (step 1) or columns (step stride).
void boxPass(unsigned char* pixels, int count, int lines, int step, int lineStep, int half,
             std::vector<unsigned char>& scratch)
{
    // Each output averages `window` samples centred on it; half 2 gives five.
    const int window = 2 * half + 1;
    scratch.resize(static_cast<std::size_t>(count));
    for (int line = 0; line < lines; ++line) {
        unsigned char* first = pixels + static_cast<std::ptrdiff_t>(line) * lineStep;
        const auto at = [&](int i) -> int {
            // Samples beyond either end count as zero, so the blur fades edges towards clear
            // instead of repeating the border pixel.
            return i < 0 || i >= count ? 0 : first[static_cast<std::ptrdiff_t>(i) * step];
        };
        int sum = 0;
        // Primes the sum with the window around position 0.
        for (int i = -half; i <= half; ++i)
            sum += at(i);
        for (int i = 0; i < count; ++i) {
            // This is a rounded mean. With half 1 and samples 0, 255, 0, position 1 has a sum of
            // 255, which gives (255 + 1) / 3 = 85.
            scratch[static_cast<std::size_t>(i)] = static_cast<unsigned char>((sum + window / 2) / window);
            // Slides the window one step: the sample entering on the right is added and the one
            // leaving on the left is dropped. The dropped sample must still hold its unfiltered
            // value, so results go to scratch and are copied back only after the whole line.
            sum += at(i + half + 1) - at(i - half);
        }
        for (int i = 0; i < count; ++i)
            first[static_cast<std::ptrdiff_t>(i) * step] = scratch[static_cast<std::size_t>(i)];
    }
}

// Approximates a Gaussian of standard deviation radius / 2 by three box passes each way.
void blurAlpha(cairo_surface_t* mask, double radius)
{
    const double sigma = radius / 2;
    if (!(sigma > 0))
        return;
    constexpr int kPasses = 3;
    // Each box of width w adds (w * w - 1) / 12 of variance, so this is the width whose kPasses
    // repetitions reach sigma squared. Radius 8 gives sigma 4, sqrt(65) of about 8.06, half 4 and
    // a nine-sample box. Radius 1 rounds half to 0, and nothing is blurred.
    const double idealWidth = std::sqrt(12.0 * sigma * sigma / kPasses + 1.0);
    const int half = static_cast<int>(std::lround((idealWidth - 1.0) / 2.0));
    if (half < 1)
        return;
    // Flushed before the raw bytes are touched and marked dirty afterwards, so Cairo sees the
    // blurred values.
    cairo_surface_flush(mask);
    unsigned char* pixels = cairo_image_surface_get_data(mask);
    const int width = cairo_image_surface_get_width(mask);
    const int height = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    std::vector<unsigned char> scratch;
    for (int pass = 0; pass < kPasses; ++pass) {
        // The mask has one byte per pixel, so rows step by one and columns step by the stride.
        boxPass(pixels, width, height, 1, stride, half, scratch);
        boxPass(pixels, height, width, stride, 1, half, scratch);
    }
    cairo_surface_mark_dirty(mask);
}

} // namespace

ImageCanvas::ImageCanvas(Image& image) : image_(image)
{
    if (!image_.isValid())
        return;
    cairo_ = cairo_create(image_.surface());
    // Translating by the height and then flipping y maps user y 0 to device row height and user y
    // height to device row 0.
    cairo_translate(cairo_, 0, image_.height());
    cairo_scale(cairo_, 1, -1);
}

ImageCanvas::~ImageCanvas()
{
    if (cairo_) {
        cairo_destroy(cairo_);
        // Flushed once the context is gone, so the pixels are complete for anyone reading them
        // directly.
        cairo_surface_flush(image_.surface());
    }
}

void ImageCanvas::saveGraphicsState()
{
    saved_.push_back(state_);
}

void ImageCanvas::restoreGraphicsState()
{
    // Restoring with nothing saved keeps the current state.
    if (saved_.empty())
        return;
    state_ = saved_.back();
    saved_.pop_back();
}

void ImageCanvas::setColor(Color color)
{
    state_.color = color;
}

void ImageCanvas::setShadow(const Shadow& shadow)
{
    state_.shadow = shadow;
}

void ImageCanvas::clearShadow()
{
    state_.shadow.reset();
}

void ImageCanvas::paint(const std::function<void(cairo_t*)>& draw, const Rect& bounds)
{
    if (!cairo_)
        return;
    // The shadow is drawn first, so the shape lands on top of it.
    if (state_.shadow)
        paintShadow(draw, bounds);
    // The source is set after the shadow each time, so the shape takes the current colour whatever
    // was drawn last.
    setSource(cairo_, state_.color);
    draw(cairo_);
}

// The shape's coverage, blurred, tints the shadow colour at the offset. Only the part of the
// image the shape can reach is masked and blurred.
void ImageCanvas::paintShadow(const std::function<void(cairo_t*)>& draw, const Rect& bounds)
{
    const Shadow& shadow = *state_.shadow;
    // A non-finite offset draws no shadow at all.
    if (!std::isfinite(shadow.offset.width) || !std::isfinite(shadow.offset.height))
        return;
    // A blur wider than the largest image is as good as none; the bound keeps the mask small.
    const double blurRadius = std::isfinite(shadow.blurRadius) ? std::clamp(shadow.blurRadius, 0.0, kMaxBlurRadius) : 0;
    // The blur spreads about one and a half radii; radius 4 gives a margin of ceil(6) + 1 = 7
    // device pixels on each side of the shape.
    const double margin = std::ceil(1.5 * blurRadius) + 1;
    double left = bounds.minX(), top = bounds.maxY(), right = bounds.maxX(), bottom = bounds.minY();
    // The corners go into device space, where the flip makes the user top the smaller y; the min
    // and abs calls below make their order irrelevant.
    cairo_user_to_device(cairo_, &left, &top);
    cairo_user_to_device(cairo_, &right, &bottom);
    // The mask's pixels that land on the image once moved by the offset (device rows grow
    // downwards, the offset upwards), and those the blur carries there.
    const Rect reach = Rect{{std::floor(-shadow.offset.width), std::floor(shadow.offset.height)}, image_.size()}
                           .insetBy(-margin - 1, -margin - 1);
    // Device space, y downwards; the Rect type serves for the intersection only.
    const Rect area = Rect{{std::floor(std::min(left, right) - margin), std::floor(std::min(top, bottom) - margin)},
                           {std::abs(right - left) + 2 * margin + 2, std::abs(bottom - top) + 2 * margin + 2}}
                          .intersection(reach);
    // Also false for a shape of NaN coordinates.
    if (!(area.size.width >= 1 && area.size.height >= 1))
        return;

    // The mask covers only `area`, rounded up to whole pixels; if Cairo cannot make it, the shadow
    // is skipped.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::ceil(area.size.width)),
                                                       static_cast<int>(std::ceil(area.size.height)));
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    cairo_t* maskCairo = cairo_create(mask);
    cairo_matrix_t matrix, shift, combined;
    cairo_get_matrix(cairo_, &matrix);
    cairo_matrix_init_translate(&shift, -area.minX(), -area.minY());
    // User space goes to device space and is then shifted by the area's corner. The callback can
    // therefore draw in the canvas's own coordinates, and device point area.min lands on mask
    // pixel (0, 0).
    cairo_matrix_multiply(&combined, &matrix, &shift);
    cairo_set_matrix(maskCairo, &combined);
    // Black at the current colour's alpha makes the mask, and so the shadow, as translucent as the
    // shape.
    setSource(maskCairo, Color::black(state_.color.alpha));
    draw(maskCairo);
    cairo_destroy(maskCairo);
    // Blurs the coverage in place, within the mask's bounds only.
    blurAlpha(mask, blurRadius);

    cairo_save(cairo_);
    // The mask is placed in device pixels, so the flip is dropped for the mask call; the save and
    // restore bring back the canvas matrix and source.
    cairo_identity_matrix(cairo_);
    setSource(cairo_, shadow.color);
    // Device rows grow downwards, the offset upwards.
    cairo_mask_surface(cairo_, mask, area.minX() + shadow.offset.width, area.minY() - shadow.offset.height);
    cairo_restore(cairo_);
    cairo_surface_destroy(mask);
}

void ImageCanvas::fill(const BezierPath& path)
{
    // With a line width of zero, pathBounds measures the fill extents.
    paint(
        [&path](cairo_t* cairo) {
            addPath(cairo, path);
            cairo_fill(cairo);
        },
        pathBounds(path, 0));
}

void ImageCanvas::stroke(const BezierPath& path, double lineWidth)
{
    // Stroke extents include the half of the line that lies outside the path.
    paint(
        [&path, lineWidth](cairo_t* cairo) {
            addPath(cairo, path);
            cairo_set_line_width(cairo, lineWidth);
            cairo_stroke(cairo);
        },
        pathBounds(path, lineWidth));
}

void ImageCanvas::fillRects(std::span<const Rect> rects)
{
    if (rects.empty())
        return;
    // Grows a union box over all rectangles to bound the shadow. For example, (0, 0, 10, 10) and
    // (20, 5, 5, 10) give origin (0, 0) and size 25 by 15.
    Rect bounds = rects.front();
    for (const Rect& rect : rects) {
        const double left = std::min(bounds.minX(), rect.minX());
        const double bottom = std::min(bounds.minY(), rect.minY());
        bounds = {{left, bottom},
                  {std::max(bounds.maxX(), rect.maxX()) - left, std::max(bounds.maxY(), rect.maxY()) - bottom}};
    }
    paint(
        [rects](cairo_t* cairo) {
            // All rectangles go into one path filled once, so overlaps are painted once instead of
            // darkening under repeated source-over.
            cairo_new_path(cairo);
            for (const Rect& rect : rects)
                cairo_rectangle(cairo, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
            cairo_fill(cairo);
        },
        bounds);
}

void ImageCanvas::drawText(const TextLine& text, Point point)
{
    const Size box = text.size();
    // Pango lays text out from the top left with y downwards: draw it unflipped from the top of
    // its box.
    paint(
        [&text, point, box](cairo_t* cairo) {
            // The point is converted through whatever context the callback is given, so the text
            // lands correctly both on the image and in the shadow mask. Example: in an image 100
            // high, point (10, 20) with a box 16 high becomes device (10, 80), and the layout
            // starts at (10, 64).
            double x = point.x;
            double y = point.y;
            cairo_user_to_device(cairo, &x, &y);
            // Drawing under the identity matrix keeps Pango's y-down layout from appearing upside
            // down.
            cairo_save(cairo);
            cairo_identity_matrix(cairo);
            cairo_move_to(cairo, x, y - box.height);
            pango_cairo_show_layout(cairo, text.layout());
            cairo_restore(cairo);
        },
        // Ink may stand out of the box a little (italic overhangs, accents).
        Rect{point, box}.insetBy(-box.height / 2, -box.height / 2));
}

void ImageCanvas::strokeText(const TextLine& text, Point point, double lineWidth)
{
    const Size box = text.size();
    // The width stays between 0 and the box height; NaN or infinity strokes at zero width.
    const double width = std::isfinite(lineWidth) ? std::clamp(lineWidth, 0.0, box.height) : 0.0;
    paint(
        [&text, point, box, width](cairo_t* cairo) {
            double x = point.x;
            double y = point.y;
            cairo_user_to_device(cairo, &x, &y);
            cairo_save(cairo);
            cairo_identity_matrix(cairo);
            cairo_new_path(cairo);
            cairo_move_to(cairo, x, y - box.height);
            // Adds the glyph outlines to the path instead of filling them.
            pango_cairo_layout_path(cairo, text.layout());
            cairo_set_line_width(cairo, width);
            cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cairo);
            cairo_restore(cairo);
        },
        Rect{point, box}.insetBy(-box.height / 2 - width, -box.height / 2 - width));
}

Rect ImageCanvas::pathBounds(const BezierPath& path, double lineWidth) const
{
    if (!cairo_)
        return {};
    // Builds the path on the canvas's own context only to measure it, then clears it. The extents
    // come back in user space, where y grows upwards, so y1 is the bottom.
    addPath(cairo_, path);
    double x1, y1, x2, y2;
    if (lineWidth > 0) {
        cairo_set_line_width(cairo_, lineWidth);
        cairo_stroke_extents(cairo_, &x1, &y1, &x2, &y2);
    } else {
        cairo_fill_extents(cairo_, &x1, &y1, &x2, &y2);
    }
    cairo_new_path(cairo_);
    return {{x1, y1}, {x2 - x1, y2 - y1}};
}

} // namespace sc::graphics
