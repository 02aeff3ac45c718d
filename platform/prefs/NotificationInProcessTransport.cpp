/*
 * Delivers notifications between the transports of one process. Each transport owns an endpoint,
 * which a process-wide hub lists weakly once the transport starts receiving. A post encodes the
 * notification and takes a snapshot of the live endpoints. It then decodes a fresh copy for each
 * endpoint and queues that copy on the endpoint's run loop. The endpoint's mutex and open flag let
 * a destroyed transport silence deliveries that are still queued.
 */
#include "platform/prefs/NotificationInProcessTransport.h"

#include "platform/prefs/NotificationCodec.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace sc::prefs {

// Shared between the transport and its queued deliveries, so it outlives the transport; `mutex`
// guards `loop`, `receiver` and `open`.
struct NotificationInProcessTransport::Endpoint {
    std::mutex mutex;
    core::RunLoop* loop = nullptr;
    Receiver receiver;
    bool open = true;
};

namespace {

// Every receiving endpoint of the process.
struct Hub {
    std::mutex mutex;
    std::vector<std::weak_ptr<NotificationInProcessTransport::Endpoint>> endpoints;
};

Hub& hub()
{
    static Hub* instance = new Hub; // outlives every static destructor that might still post
    return *instance;
}

} // namespace

NotificationInProcessTransport::NotificationInProcessTransport() : endpoint_(std::make_shared<Endpoint>()) {}

// Once `open` is false, deliveries already queued return without calling the receiver.
NotificationInProcessTransport::~NotificationInProcessTransport()
{
    std::lock_guard lock(endpoint_->mutex);
    endpoint_->open = false;
    endpoint_->receiver = nullptr;
}

IOReturn NotificationInProcessTransport::post(const Notification& notification)
{
    auto encoded = encodeNotification(notification);
    if (!encoded.ok()) {
        std::fprintf(stderr, "notification \"%s\" not posted: %s\n", encoded.wire.name.c_str(), encoded.error.c_str());
        return kIOReturnBadArgument;
    }
    std::vector<std::shared_ptr<Endpoint>> receivers;
    {
        std::lock_guard lock(hub().mutex);
        auto& list = hub().endpoints;
        // Expired entries, left by destroyed transports, are pruned here; the snapshot lets
        // decoding and queuing run without the hub lock.
        std::erase_if(list, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : list) {
            if (auto endpoint = weak.lock()) receivers.push_back(std::move(endpoint));
        }
    }
    const auto& wire = encoded.wire;
    for (const auto& endpoint : receivers) {
        // Decoded once per endpoint, so no two receivers share a notification.
        auto decoded = decodeNotification(wire.name, wire.object, wire.userInfo, std::span<const std::uint8_t>(wire.numberWidths));
        if (!decoded) {
            std::fprintf(stderr, "notification \"%s\" not posted: %s\n", wire.name.c_str(), decoded.error.c_str());
            return kIOReturnBadArgument;
        }
        core::RunLoop* loop = nullptr;
        {
            std::lock_guard lock(endpoint->mutex);
            if (!endpoint->open) continue;
            loop = endpoint->loop;
        }
        // The receiver is copied under the lock and called outside it, so it may destroy its
        // transport, whose destructor takes this mutex.
        loop->post([endpoint, notification = std::move(*decoded.notification)]() mutable {
            Receiver receiver;
            {
                std::lock_guard lock(endpoint->mutex);
                if (!endpoint->open) return;
                receiver = endpoint->receiver;
            }
            receiver(std::move(notification));
        });
    }
    return kIOReturnSuccess;
}

IOReturn NotificationInProcessTransport::startReceiving(core::RunLoop& loop, Receiver receiver)
{
    {
        std::lock_guard lock(endpoint_->mutex);
        // A second call swaps loop and receiver but does not register again, so each endpoint is
        // listed once.
        const bool alreadyReceiving = endpoint_->loop != nullptr;
        endpoint_->loop = &loop;
        endpoint_->receiver = std::move(receiver);
        if (alreadyReceiving) return kIOReturnSuccess;
    }
    std::lock_guard lock(hub().mutex);
    hub().endpoints.push_back(endpoint_);
    return kIOReturnSuccess;
}

} // namespace sc::prefs
