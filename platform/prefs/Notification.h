#pragma once

#include "platform/core/Values.h"

#include <optional>
#include <string>
#include <string_view>

namespace sc::prefs {

// One distributed notification: a name, an optional object string and optional user info.
// Observers receive it as posted; they treat the user info as read-only.
struct Notification {
    core::Ref<core::String> name;
    core::Ref<core::String> object;         // null: none
    core::Ref<core::Dictionary> userInfo;   // null: none

    static Notification make(std::string_view name, std::optional<std::string_view> object = std::nullopt,
                             core::Ref<core::Dictionary> userInfo = nullptr)
    {
        Notification n;
        n.name = core::make<core::String>(std::string(name));
        if (object) n.object = core::make<core::String>(std::string(*object));
        n.userInfo = std::move(userInfo);
        return n;
    }

    std::string nameText() const { return name ? name->value() : std::string(); }
    std::optional<std::string> objectText() const
    {
        return object ? std::optional<std::string>(object->value()) : std::nullopt;
    }
};

} // namespace sc::prefs
