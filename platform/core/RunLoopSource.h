#pragma once

#include "platform/core/Object.h"

#include <atomic>
#include <functional>

namespace sc::core {

class RunLoop;

// A file descriptor watched by a run loop: the callback runs on the run loop's thread whenever
// the descriptor is readable (or has hung up). The source does not own the descriptor; whoever
// closes it removes or invalidates the source first.
class RunLoopSource final : public Object {
public:
    static Ref<RunLoopSource> withFileDescriptor(int fd, std::function<void()> onReadable);

    int fileDescriptor() const noexcept { return fd_; }
    bool isValid() const noexcept { return valid_.load(std::memory_order_acquire); }

    // Its callback never runs again and its run loop lets it go.
    void invalidate();

private:
    friend class RunLoop;
    RunLoopSource(int fd, std::function<void()> onReadable) : fd_(fd), onReadable_(std::move(onReadable)) {}

    const int fd_;
    std::function<void()> onReadable_;
    std::atomic<bool> valid_{true};
    std::atomic<RunLoop*> owner_{nullptr};
    // Set while the callback runs: a nested run neither polls nor re-enters it.
    bool dispatching_ = false;
};

} // namespace sc::core
