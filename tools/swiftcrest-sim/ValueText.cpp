/*
 * Turns a property-list value into one line of text with valueText, which recurses into array
 * items and dictionary entries. forEachLeaf walks a value down to its leaves, building each leaf's
 * dotted path from the keys and array indices passed on the way.
 */
#include "ValueText.h"

#include "tools/swiftcrest-replay/ReplayText.h"

#include <charconv>

namespace sc::tools {

std::string valueText(const core::Object* value)
{
    if (!value) return "null";
    if (auto* number = core::dynamicCast<const core::Number>(value)) {
        // Integers print through std::to_string. Only values marked float take the shortest
        // round-trip form from std::to_chars, and if that conversion fails the text is "nan".
        if (!number->isFloat()) return std::to_string(number->int64Value());
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number->doubleValue());
        return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
    }
    if (auto* text = core::dynamicCast<const core::String>(value)) return text->value();
    if (auto* flag = core::dynamicCast<const core::Boolean>(value)) return flag->value() ? "true" : "false";
    if (auto* data = core::dynamicCast<const core::Data>(value)) return hex(data->bytes());
    if (auto* array = core::dynamicCast<const core::Array>(value)) {
        std::string s = "[";
        for (std::size_t i = 0; i < array->count(); ++i) {
            if (i > 0) s += ',';
            s += valueText(array->at(i));
        }
        return s + "]";
    }
    if (auto* dictionary = core::dynamicCast<const core::Dictionary>(value)) {
        std::string s = "{";
        bool first = true;
        for (const auto& [key, item] : dictionary->entries()) {
            if (!first) s += ',';
            s += key;
            s += '=';
            s += valueText(item.get());
            first = false;
        }
        return s + "}";
    }
    // A value of none of the kinds above prints as "?".
    return "?";
}

void forEachLeaf(std::string_view path, const core::Object* value,
                 const std::function<void(const std::string& path, const core::Object* leaf)>& visit)
{
    // The dot is added only after a non-empty path, so from path "" the key "A" gives "A" and its
    // item 0 gives "A.0", never ".A".
    const std::string prefix = path.empty() ? std::string() : std::string(path) + ".";
    if (auto* array = core::dynamicCast<const core::Array>(value); array && array->count() > 0) {
        for (std::size_t i = 0; i < array->count(); ++i) forEachLeaf(prefix + std::to_string(i), array->at(i), visit);
        return;
    }
    if (auto* dictionary = core::dynamicCast<const core::Dictionary>(value); dictionary && dictionary->count() > 0) {
        for (const auto& [key, item] : dictionary->entries()) forEachLeaf(prefix + key, item.get(), visit);
        return;
    }
    // Scalars, and containers with no items, reach the visitor under the path that led to them.
    visit(std::string(path), value);
}

} // namespace sc::tools
