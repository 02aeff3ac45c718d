#pragma once

#include "platform/core/Clock.h"
#include "platform/core/Object.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace sc::core {

class RunLoop;

// A one-shot or repeating timer of one run loop. Times are on the current clock. A repeating
// timer that falls behind fires once and moves on to its next slot in the future: no burst of
// missed firings. A one-shot timer is invalid once it has fired.
class RunLoopTimer final : public Object {
public:
    using Callback = std::function<void(RunLoopTimer&)>;

    // interval zero (or negative) makes a one-shot timer.
    static Ref<RunLoopTimer> create(Duration fireTime, Duration interval, Callback callback);

    Duration nextFireTime() const noexcept { return Duration(nextFire_.load(std::memory_order_acquire)); }
    Duration interval() const noexcept { return interval_; }
    bool isRepeating() const noexcept { return interval_ > Duration::zero(); }
    bool isValid() const noexcept { return valid_.load(std::memory_order_acquire); }

    // It never fires again and its run loop lets it go. Allowed from its own callback and from
    // any thread.
    void invalidate();

private:
    friend class RunLoop;
    RunLoopTimer(Duration fireTime, Duration interval, Callback callback);

    std::atomic<std::int64_t> nextFire_;
    const Duration interval_;
    Callback callback_;
    std::atomic<bool> valid_{true};
    std::atomic<RunLoop*> owner_{nullptr};
    // Set by the owning run loop while the callback runs, so a nested run does not re-enter it.
    bool firing_ = false;
    // Order of addition: timers due at the same time fire in this order.
    std::uint64_t sequence_ = 0;
};

} // namespace sc::core
