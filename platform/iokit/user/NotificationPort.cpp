/*
 * Queues callbacks posted from any thread until the run loop sees the eventfd readable. Post
 * appends a callback and bumps the counter, and drain empties the queue and runs it on the
 * draining thread.
 */
#include "NotificationPort.h"

#include "platform/core/RunLoop.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sc::iokit {

NotificationQueue::NotificationQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NotificationQueue::~NotificationQueue()
{
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void NotificationQueue::post(std::function<void()> callback)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        pending_.push_back(std::move(callback));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
}

void NotificationQueue::drain()
{
    std::uint64_t count = 0;
    // Reading zeroes the eventfd counter so the source goes quiet; being nonblocking, it returns
    // at once when nothing is pending.
    [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(pending_);
    }
    // Run outside the lock, so a callback may post again; that post waits for the next drain.
    for (auto& callback : ready) callback();
}

void NotificationQueue::close()
{
    core::Ref<core::RunLoopSource> source;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        source = std::move(source_);
    }
    if (source) source->invalidate();
}

core::RunLoopSource* NotificationQueue::source()
{
    std::lock_guard lock(mutex_);
    if (!source_ && !closed_ && wakeFd_ >= 0) {
        source_ = core::RunLoopSource::withFileDescriptor(wakeFd_, [this] { drain(); });
    }
    return source_.get();
}

} // namespace sc::iokit
