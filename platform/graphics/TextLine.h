#pragma once

#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

#include <string>

using PangoLayout = struct _PangoLayout;

namespace sc::graphics {

// One line of text in one font, laid out with Pango, ready to measure and draw.
class TextLine {
public:
    TextLine(const std::string& text, const Font& font);
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;
    ~TextLine();

    // The line's box: advance width and line height, in points.
    Size size() const;

    PangoLayout* layout() const { return layout_; }

private:
    PangoLayout* layout_;
};

} // namespace sc::graphics
