#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace sc::iokit {

// Who may do what through the registry, by the peer's user. Root, the daemon's own user and the
// user of the active session on the mouse's seat may act: set properties, post events, open
// devices. Every other local user may only read: find entries, read their properties, hear of
// entries coming and going. What the mouse's driver says (its message words, which tell what
// the active user presses) reaches only those who may act.
class AccessPolicy {
public:
    enum class Access { Read, Act };

    // Asks the login manager afresh which user has the seat's active session (none: nobody).
    using ActiveUserQuery = std::function<std::optional<uid_t>()>;
    // Called, without the policy's lock, when the active user changed.
    using ChangeHandler = std::function<void()>;
    using HandlerId = unsigned;

    // `query` may be empty: then only root and `serviceUid` ever act.
    AccessPolicy(uid_t serviceUid, ActiveUserQuery query);

    // What a request needs; an operation not known here needs Act.
    static Access accessFor(std::string_view op);

    // Whether `uid` may act. One that may not by the last word of the login manager is asked
    // about afresh before it is refused: a user's agent may hear of its session becoming active
    // before the daemon does.
    bool mayAct(uid_t uid);
    // The same by the last word only, never asking (a driver's thread, a client's lock held).
    bool mayActNow(uid_t uid) const;
    bool allows(uid_t uid, std::string_view op) { return accessFor(op) == Access::Read || mayAct(uid); }

    // The login manager's word on the seat's active user.
    void setActiveUser(std::optional<uid_t> uid);
    std::optional<uid_t> activeUser() const;
    HandlerId addChangeHandler(ChangeHandler handler);
    void removeChangeHandler(HandlerId id);

private:
    bool privileged(uid_t uid) const { return uid == 0 || uid == serviceUid_; }

    const uid_t serviceUid_;
    const ActiveUserQuery query_;
    mutable std::mutex mutex_; // guards the fields below
    std::optional<uid_t> activeUser_;
    std::vector<std::pair<HandlerId, ChangeHandler>> handlers_;
    HandlerId nextHandler_ = 1;
};

} // namespace sc::iokit
