/*
 * Builds a Pango layout for one string in one font from the default Cairo font map, keeps it for
 * the object's lifetime and measures it from its logical extents; the destructor drops the layout.
 */
#include "TextLine.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace sc::graphics {

TextLine::TextLine(const std::string& text, const Font& font)
{
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    layout_ = pango_layout_new(context);
    // The layout holds its own reference to the context, so dropping this one leaves the context
    // alive as long as the layout.
    g_object_unref(context);

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.family.c_str());
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // Absolute: a point is a pixel here, whatever resolution fontconfig assumes.
    const double size = std::isfinite(font.size) && font.size > 0 ? font.size : 12.0;
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, description);
    // The layout keeps its own copy of the description, so it can be freed at once.
    pango_font_description_free(description);

    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
}

TextLine::~TextLine()
{
    g_object_unref(layout_);
}

Size TextLine::size() const
{
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    // Extents come in Pango units; dividing by PANGO_SCALE gives points, so a logical width of
    // 12288 units is 12 points.
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

} // namespace sc::graphics
