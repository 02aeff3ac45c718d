#pragma once

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Shadow.h"
#include "platform/graphics/TextLine.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sc::graphics {

// Draws into an image with the origin at its lower left and y growing upwards. What is drawn is
// composited over what is there (source over), antialiased, in the current colour, with the
// current shadow (if any) under it. Drawing into an invalid image does nothing.
class ImageCanvas {
public:
    explicit ImageCanvas(Image& image);
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;
    ~ImageCanvas();

    // Colour and shadow are kept on a stack, so a shadow can be scoped to a few shapes.
    void saveGraphicsState();
    void restoreGraphicsState();

    void setColor(Color color);
    void setShadow(const Shadow& shadow);
    void clearShadow();

    void fill(const BezierPath& path);
    void stroke(const BezierPath& path, double lineWidth);
    void fillRects(std::span<const Rect> rects);
    // The text's box has its lower left corner at `point`.
    void drawText(const TextLine& text, Point point);
    // The outlines of the text's glyphs, placed as drawText places them, stroked `lineWidth`
    // wide (half of it outside the glyphs) with round joins: under the filled text, an edge that
    // reads on any background.
    void strokeText(const TextLine& text, Point point, double lineWidth);

private:
    struct State {
        Color color = Color::black();
        std::optional<Shadow> shadow;
    };

    // Runs `draw` (which paints with the context's current source) for the shadow, then for
    // the shape itself; `bounds` holds the shape (user space).
    void paint(const std::function<void(cairo_t*)>& draw, const Rect& bounds);
    void paintShadow(const std::function<void(cairo_t*)>& draw, const Rect& bounds);
    Rect pathBounds(const BezierPath& path, double lineWidth) const;

    Image& image_;
    cairo_t* cairo_ = nullptr;
    State state_;
    std::vector<State> saved_;
};

} // namespace sc::graphics
