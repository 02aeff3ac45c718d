/*
 * Converts notifications to and from their wire form: name, object string, user info as a binary
 * property list, and a flat list of number widths. Encoding records every number's kind in
 * depth-first order so it survives the property-list round trip. Decoding walks the freshly parsed
 * dictionary in the same order and rebuilds each number with its recorded kind. collectWidths and
 * WidthRestorer must walk in the same order, or widths land on the wrong numbers.
 */
#include "platform/prefs/NotificationCodec.h"

#include "platform/core/PropertyList.h"

namespace sc::prefs {
namespace {

using core::Array;
using core::Dictionary;
using core::Number;
using core::Object;

// Highest accepted kind byte; any byte above it is rejected on decode.
constexpr std::uint8_t kLastKind = static_cast<std::uint8_t>(Number::Kind::Float64);

// Depth-first: arrays in element order, dictionaries in entries() order, other values add nothing;
// {a: 1, b: [2.5, 3]} yields three widths.
void collectWidths(const Object* value, std::vector<std::uint8_t>& widths)
{
    if (auto* number = core::dynamicCast<Number>(value)) {
        widths.push_back(static_cast<std::uint8_t>(number->kind()));
    } else if (auto* array = core::dynamicCast<Array>(value)) {
        for (const auto& element : array->elements()) collectWidths(element.get(), widths);
    } else if (auto* dictionary = core::dynamicCast<Dictionary>(value)) {
        for (const auto& [key, element] : dictionary->entries()) collectWidths(element.get(), widths);
    }
}

// Gives each number of a freshly decoded value (not shared with anyone yet) its width back.
class WidthRestorer {
public:
    explicit WidthRestorer(std::span<const std::uint8_t> widths) : widths_(widths) {}

    // A value that is neither array nor dictionary returns true without using a width.
    bool restoreIn(Object* container)
    {
        if (auto* array = core::dynamicCast<Array>(container)) {
            for (std::size_t i = 0; i < array->count(); ++i) {
                core::Ref<Object> replacement;
                if (!restoreElement(array->at(i), replacement)) return false;
                if (replacement) array->replace(i, std::move(replacement));
            }
        } else if (auto* dictionary = core::dynamicCast<Dictionary>(container)) {
            // Keys are walked in order and only replaced, never added, so the walk stays valid.
            for (const auto& [key, element] : dictionary->entries()) {
                core::Ref<Object> replacement;
                if (!restoreElement(element.get(), replacement)) return false;
                if (replacement) dictionary->set(key, std::move(replacement));
            }
        }
        return true;
    }

    // False when widths are left over, which decodeNotification reports as an error.
    bool allUsed() const noexcept { return next_ == widths_.size(); }
    std::string error;

private:
    bool restoreElement(Object* element, core::Ref<Object>& replacement)
    {
        auto* number = core::dynamicCast<Number>(element);
        // Containers recurse; only numbers use up a width.
        if (!number) return restoreIn(element);
        if (next_ >= widths_.size()) return fail("the user info holds more numbers than widths");
        const std::uint8_t kind = widths_[next_++];
        if (kind > kLastKind) return fail("a number width is unknown");
        const auto numberKind = static_cast<Number::Kind>(kind);
        const bool wantsFloat = numberKind == Number::Kind::Float32 || numberKind == Number::Kind::Float64;
        // Float and integer must agree: a float width on an integer number fails rather than
        // converting it.
        if (wantsFloat != number->isFloat()) return fail("a number width does not match the number's type");
        if (wantsFloat) {
            replacement = core::make<Number>(numberKind, number->doubleValue());
        } else {
            const auto restored = core::make<Number>(numberKind, number->int64Value());
            // A width too narrow for the value would change it: the sender did not make this.
            if (restored->int64Value() != number->int64Value()) return fail("a number does not fit its width");
            replacement = restored;
        }
        return true;
    }

    bool fail(const char* why)
    {
        // Only the first failure is kept.
        if (error.empty()) error = why;
        return false;
    }

    std::span<const std::uint8_t> widths_;
    std::size_t next_ = 0;
};

} // namespace

EncodedNotification encodeNotification(const Notification& notification)
{
    EncodedNotification out;
    // Without a name the wire form is left empty and only the error is set.
    if (!notification.name) {
        out.error = "a notification needs a name";
        return out;
    }
    out.wire.name = notification.name->value();
    // A null object becomes "", which decoding turns back into no object, so an empty object
    // string also arrives as none.
    out.wire.object = notification.object ? notification.object->value() : std::string();
    if (notification.userInfo) {
        auto encoded = core::encodePropertyList(notification.userInfo.get(), core::PropertyListFormat::Binary);
        if (!encoded.ok()) {
            out.error = "user info: " + encoded.error;
            return out;
        }
        out.wire.userInfo = std::move(encoded.bytes);
        // Widths come from the in-memory dictionary; with no user info both the bytes and the
        // widths stay empty.
        collectWidths(notification.userInfo.get(), out.wire.numberWidths);
    }
    return out;
}

DecodedNotification decodeNotification(std::string_view name, std::string_view object,
                                       std::span<const std::uint8_t> userInfo,
                                       std::optional<std::span<const std::uint8_t>> numberWidths)
{
    DecodedNotification out;
    if (name.empty()) {
        out.error = "the notification has no name";
        return out;
    }
    core::Ref<Dictionary> dictionary;
    // Empty bytes mean no user info.
    if (!userInfo.empty()) {
        auto parsed = core::readPropertyListAs<Dictionary>(userInfo);
        if (!parsed) {
            out.error = "user info: " + parsed.error;
            return out;
        }
        dictionary = core::dynamicCast<Dictionary>(parsed.value);
        // Nullopt skips restoration, leaving numbers with the kinds the parser gave them.
        if (numberWidths) {
            WidthRestorer restorer(*numberWidths);
            if (!restorer.restoreIn(dictionary.get())) {
                out.error = "user info: " + restorer.error;
                return out;
            }
            if (!restorer.allUsed()) {
                out.error = "user info: more number widths than numbers";
                return out;
            }
        }
    } else if (numberWidths && !numberWidths->empty()) {
        out.error = "user info: number widths without user info";
        return out;
    }
    out.notification = Notification::make(name, object.empty() ? std::nullopt : std::optional<std::string_view>(object),
                                          std::move(dictionary));
    return out;
}

} // namespace sc::prefs
