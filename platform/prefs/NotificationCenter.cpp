/*
 * Routes distributed notifications between a process's observers and a replaceable transport.
 * Posts go straight to the transport under the center's mutex. Receiving starts when the first
 * observer is added, on that observer's run loop. Each incoming notification is matched against
 * the observer list and dispatched to each matching observer on its own run loop. The transport is
 * created lazily by transportLocked, which needs the mutex held. Shared `active` and `alive` flags
 * let deliveries already queued be skipped after removal or destruction.
 */
#include "platform/prefs/NotificationCenter.h"

#include "platform/prefs/DbusNotificationTransport.h"
#include "platform/prefs/NotificationInProcessTransport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sc::prefs {
namespace {

// An absent filter matches anything, a missing value included; a present filter needs a value
// equal to it, so filter "x" against a null object is false.
bool matches(const std::optional<std::string>& filter, const core::String* value)
{
    if (!filter) return true;
    return value && value->value() == *filter;
}

} // namespace

std::unique_ptr<NotificationTransport> makeDefaultNotificationTransport()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The bus is tried only when the variable is set and non-empty; a set but unreachable bus also
    // falls back to the in-process transport.
    if (address && *address) {
        std::string error;
        if (auto transport = DbusNotificationTransport::connectToSessionBus(error)) return transport;
        std::fprintf(stderr, "notifications: %s; they reach this process only\n", error.c_str());
    } else {
        std::fprintf(stderr, "notifications: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set); they reach this process only\n");
    }
    return std::make_unique<NotificationInProcessTransport>();
}

DistributedNotificationCenter::DistributedNotificationCenter(std::unique_ptr<NotificationTransport> transport)
    : transport_(std::move(transport))
{
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // Cleared first so a transport's pending receive callback stops calling into this center;
    // observers are then deactivated so closures already posted to other loops do nothing.
    alive_->store(false);
    std::lock_guard lock(mutex_);
    for (auto& observer : observers_) observer.active->store(false);
    transport_.reset();
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    // Heap-allocated and never freed.
    static auto* center = new DistributedNotificationCenter; // never destroyed: observers may outlive statics
    return *center;
}

NotificationTransport& DistributedNotificationCenter::transportLocked()
{
    if (!transport_) transport_ = makeDefaultNotificationTransport();
    return *transport_;
}

const char* DistributedNotificationCenter::transportDescription()
{
    std::lock_guard lock(mutex_);
    return transportLocked().description();
}

void DistributedNotificationCenter::setTransport(std::unique_ptr<NotificationTransport> transport)
{
    // Declared before the lock guard, so the old transport is destroyed after the mutex is
    // released.
    std::unique_ptr<NotificationTransport> old;
    std::lock_guard lock(mutex_);
    old = std::move(transport_);
    transport_ = std::move(transport);
    // When receiving had started, the new transport starts on the same loop; its result is
    // ignored.
    if (receivingLoop_) startReceivingLocked(*receivingLoop_);
}

IOReturn DistributedNotificationCenter::startReceivingLocked(core::RunLoop& loop)
{
    receivingLoop_ = &loop;
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    // The closure captures `this` together with a weak `alive` flag and checks the flag before
    // touching the center, since the transport may call it after the center is destroyed.
    return transportLocked().startReceiving(loop, [this, alive](Notification notification) {
        auto stillAlive = alive.lock();
        if (stillAlive && stillAlive->load()) receive(notification);
    });
}

IOReturn DistributedNotificationCenter::postNotification(std::string_view name, std::optional<std::string_view> object,
                                                         const core::Dictionary* userInfo, bool)
{
    // The deliverImmediately flag is ignored; the dictionary is wrapped with an added reference
    // rather than rebuilt.
    return postNotification(Notification::make(name, object, core::Ref<core::Dictionary>::retain(const_cast<core::Dictionary*>(userInfo))));
}

IOReturn DistributedNotificationCenter::postNotification(const Notification& notification)
{
    // A missing or empty name is rejected before the lock is taken.
    if (!notification.name || notification.name->value().empty()) {
        std::fprintf(stderr, "notification not posted: it has no name\n");
        return kIOReturnBadArgument;
    }
    std::lock_guard lock(mutex_);
    return transportLocked().post(notification);
}

IOReturn DistributedNotificationCenter::addObserver(const void* token, Callback callback, std::optional<std::string> name,
                                                    std::optional<std::string> object)
{
    if (!callback) return kIOReturnBadArgument;
    core::RunLoop& loop = core::RunLoop::current();
    std::lock_guard lock(mutex_);
    // On failure receivingLoop_ is reset and the observer is not added, so the next addObserver
    // retries; duplicate registrations are kept and each is called.
    if (!receivingLoop_) {
        const IOReturn result = startReceivingLocked(loop);
        if (result != kIOReturnSuccess) {
            receivingLoop_ = nullptr;
            return result;
        }
    }
    observers_.push_back(Observer{token, std::move(name), std::move(object), &loop, std::move(callback),
                                  std::make_shared<std::atomic<bool>>(true)});
    return kIOReturnSuccess;
}

void DistributedNotificationCenter::removeObserver(const void* token, std::optional<std::string> name,
                                                   std::optional<std::string> object)
{
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer& observer) {
        // A present filter must equal the stored filter exactly, so removing with name "x" leaves
        // an observer registered with no name.
        const bool remove = observer.token == token && (!name || observer.name == name) && (!object || observer.object == object);
        if (remove) observer.active->store(false);
        return remove;
    });
}

// On the receiving loop's thread: each matching observer is called on its own loop.
void DistributedNotificationCenter::receive(const Notification& notification)
{
    // Matching observers are copied under the lock and called after it is released, so callbacks
    // may add or remove observers or post.
    std::vector<Observer> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (matches(observer.name, notification.name.get()) && matches(observer.object, notification.object.get())) {
                targets.push_back(observer);
            }
        }
    }
    core::RunLoop& here = core::RunLoop::current();
    for (auto& observer : targets) {
        if (observer.loop == &here) {
            // The flag is checked per call because an earlier callback in this loop may have
            // removed this observer.
            if (observer.active->load()) observer.callback(notification);
        } else {
            // The closure owns copies of the notification, callback and flag, so it outlives this
            // call.
            observer.loop->post([active = observer.active, callback = observer.callback, notification] {
                if (active->load()) callback(notification);
            });
        }
    }
}

void setNotificationTransport(std::unique_ptr<NotificationTransport> transport)
{
    DistributedNotificationCenter::defaultCenter().setTransport(std::move(transport));
}

} // namespace sc::prefs
