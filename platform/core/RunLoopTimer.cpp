/*
 * Builds run loop timers and invalidates them. A negative interval is clamped to zero, which makes
 * a one-shot timer. A timer is invalidated at most once, and its owning run loop, if any, then
 * removes it.
 */
#include "platform/core/RunLoopTimer.h"

#include "platform/core/RunLoop.h"

namespace sc::core {

RunLoopTimer::RunLoopTimer(Duration fireTime, Duration interval, Callback callback)
    : nextFire_(fireTime.count())
    , interval_(interval > Duration::zero() ? interval : Duration::zero())
    , callback_(std::move(callback))
{
}

Ref<RunLoopTimer> RunLoopTimer::create(Duration fireTime, Duration interval, Callback callback)
{
    return Ref<RunLoopTimer>::adopt(new RunLoopTimer(fireTime, interval, std::move(callback)));
}

void RunLoopTimer::invalidate()
{
    // The atomic exchange lets only the first call through, so removeTimer is never asked twice.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
    if (RunLoop* owner = owner_.load(std::memory_order_acquire)) owner->removeTimer(this);
}

} // namespace sc::core
