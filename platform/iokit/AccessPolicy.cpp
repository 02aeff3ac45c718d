#include "AccessPolicy.h"

#include <array>
#include <utility>

namespace sc::iokit {

namespace {

// Everything a user who is not at the seat may do: look, and let go of what it holds.
constexpr std::array<std::string_view, 11> kReadOperations{
    "ping", "match", "retain", "release", "properties", "addMatchingNotification", "addInterestNotification",
    "removeNotification", "hidGetAcceleration", "usbClose", "serviceClose",
};

} // namespace

AccessPolicy::AccessPolicy(uid_t serviceUid, ActiveUserQuery query) : serviceUid_(serviceUid), query_(std::move(query))
{
}

AccessPolicy::Access AccessPolicy::accessFor(std::string_view op)
{
    for (auto read : kReadOperations) {
        if (op == read) return Access::Read;
    }
    return Access::Act;
}

bool AccessPolicy::mayAct(uid_t uid)
{
    if (mayActNow(uid)) return true;
    if (!query_ || query_() != uid) return false;
    // Only an answer that lets the user in changes what is known: one that does not (logind
    // slow to answer, say) is no reason to take the seat from its user.
    setActiveUser(uid);
    return true;
}

bool AccessPolicy::mayActNow(uid_t uid) const
{
    if (privileged(uid)) return true;
    std::lock_guard lock(mutex_);
    return activeUser_ == uid;
}

void AccessPolicy::setActiveUser(std::optional<uid_t> uid)
{
    std::vector<std::pair<HandlerId, ChangeHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (activeUser_ == uid) return;
        activeUser_ = uid;
        handlers = handlers_;
    }
    for (const auto& [id, handler] : handlers) handler();
}

std::optional<uid_t> AccessPolicy::activeUser() const
{
    std::lock_guard lock(mutex_);
    return activeUser_;
}

AccessPolicy::HandlerId AccessPolicy::addChangeHandler(ChangeHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(nextHandler_, std::move(handler));
    return nextHandler_++;
}

void AccessPolicy::removeChangeHandler(HandlerId id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

} // namespace sc::iokit
