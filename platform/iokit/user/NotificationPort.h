#pragma once

#include "platform/core/Object.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sc::core {
class RunLoopSource;
}

namespace sc::iokit {

// Where a program's registry notifications wait for its run loop: events come on the
// transport's thread, are queued here, and run as callbacks when the run loop serves the
// port's source (an eventfd that is readable while something waits).
class NotificationQueue {
public:
    NotificationQueue();
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    bool valid() const noexcept { return wakeFd_ >= 0; }
    // Thread-safe. Dropped once the queue is closed.
    void post(std::function<void()> callback);
    // Runs what has been posted, on the calling thread.
    void drain();
    // Nothing is taken or run any more.
    void close();

    core::RunLoopSource* source();

private:
    int wakeFd_ = -1;
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<std::function<void()>> pending_;
    core::Ref<core::RunLoopSource> source_;
};

} // namespace sc::iokit

// The port object user code holds.
struct IONotificationPort {
    std::shared_ptr<sc::iokit::NotificationQueue> queue = std::make_shared<sc::iokit::NotificationQueue>();
};
