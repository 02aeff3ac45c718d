/*
 * Creates sources that watch a file descriptor, and invalidates a source once, asking its owning
 * run loop, if it has one, to drop it.
 */
#include "platform/core/RunLoopSource.h"

#include "platform/core/RunLoop.h"

namespace sc::core {

Ref<RunLoopSource> RunLoopSource::withFileDescriptor(int fd, std::function<void()> onReadable)
{
    return Ref<RunLoopSource>::adopt(new RunLoopSource(fd, std::move(onReadable)));
}

void RunLoopSource::invalidate()
{
    // Only the call that turns valid_ from true to false goes on to the removal.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
    if (RunLoop* owner = owner_.load(std::memory_order_acquire)) owner->removeSource(this);
}

} // namespace sc::core
