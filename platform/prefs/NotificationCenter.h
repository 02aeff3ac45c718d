#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/Status.h"
#include "platform/prefs/Notification.h"
#include "platform/prefs/NotificationTransport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sc::prefs {

// The distributed notification center of a process: posts go to every process of the login
// session through its transport; observers filter on name and object (none = any) and are
// called on the run loop that was current when they were added.
//
// Notifications are always delivered as soon as their observer's run loop runs: there is no
// suspended state, so "deliver immediately" and every suspension behaviour mean the same.
class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // Without a transport, the default one is chosen at first use (see makeDefaultNotificationTransport).
    explicit DistributedNotificationCenter(std::unique_ptr<NotificationTransport> transport = nullptr);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // The process's center, alive until the process ends.
    static DistributedNotificationCenter& defaultCenter();

    IOReturn postNotification(std::string_view name, std::optional<std::string_view> object,
                              const core::Dictionary* userInfo, bool deliverImmediately = true);
    IOReturn postNotification(const Notification& notification);

    // `token` identifies the observer for removal; null is a token like any other. The first
    // observer starts the transport receiving on the current run loop. An observer added on
    // another thread must be removed before that thread (and its run loop) ends.
    IOReturn addObserver(const void* token, Callback callback, std::optional<std::string> name,
                         std::optional<std::string> object);
    // Removes the token's registrations for that name and object; none matches every one.
    // A notification already on its way to a removed observer is not delivered.
    void removeObserver(const void* token, std::optional<std::string> name, std::optional<std::string> object);
    void removeObserver(const void* token) { removeObserver(token, std::nullopt, std::nullopt); }

    // Replaces the transport; observers stay and are served by the new one.
    void setTransport(std::unique_ptr<NotificationTransport> transport);
    const char* transportDescription();

private:
    struct Observer {
        const void* token;
        std::optional<std::string> name;
        std::optional<std::string> object;
        core::RunLoop* loop;
        Callback callback;
        std::shared_ptr<std::atomic<bool>> active;
    };

    NotificationTransport& transportLocked();
    IOReturn startReceivingLocked(core::RunLoop& loop);
    void receive(const Notification& notification);

    std::mutex mutex_;
    std::unique_ptr<NotificationTransport> transport_;
    core::RunLoop* receivingLoop_ = nullptr;
    std::vector<Observer> observers_;
    // Lets a transport's late delivery find out that this center is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The session bus when DBUS_SESSION_BUS_ADDRESS is set and reachable, else the in-process
// transport; either fallback is reported on standard error.
std::unique_ptr<NotificationTransport> makeDefaultNotificationTransport();

// The seam: the transport of the default center (tests, the simulator).
void setNotificationTransport(std::unique_ptr<NotificationTransport> transport);

} // namespace sc::prefs
