/*
 * Maps the CF-style run-loop and timer calls onto the thread's RunLoop and RunLoopTimer,
 * converting seconds to durations. Only the two mode strings are accepted, and both mean the
 * single loop. Adding or running in another mode prints a message and does nothing, while removing
 * or querying there silently does nothing or answers false. Null loop, timer or source arguments
 * are ignored or answered with false or zero. A timer keeps its context's info alive through a
 * shared TimerInfo captured by its callback.
 */
#include "platform/core/CFRunLoop.h"

#include <cstdio>
#include <memory>

using sc::core::Duration;
using sc::core::RunLoop;
using sc::core::RunResult;

// Leaked on purpose: constants that outlive every static destructor.
const CFStringRef kCFRunLoopDefaultMode = new sc::core::String("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = new sc::core::String("kCFRunLoopCommonModes");

namespace {

bool isServedMode(CFRunLoopMode mode)
{
    // Compared by string content, so an equal string made elsewhere also counts; a null mode is
    // refused.
    return mode && (mode->isEqual(*kCFRunLoopDefaultMode) || mode->isEqual(*kCFRunLoopCommonModes));
}

bool checkMode(CFRunLoopMode mode, const char* operation)
{
    if (isServedMode(mode)) return true;
    std::fprintf(stderr, "%s: run-loop mode \"%s\" is not served; only the default mode exists\n", operation,
                 mode ? mode->getCStringNoCopy() : "(null)");
    return false;
}

// Owns the info pointer of a timer's context, giving it back through the context's release.
class TimerInfo {
public:
    explicit TimerInfo(const CFRunLoopTimerContext* context)
    {
        // Without a context the callout gets a null info and nothing is ever released.
        if (!context) return;
        info_ = context->info;
        release_ = context->release;
        // Balanced by the single release in the destructor, so info lives as long as this object.
        if (context->retain && info_) context->retain(info_);
    }
    ~TimerInfo()
    {
        if (release_ && info_) release_(info_);
    }
    TimerInfo(const TimerInfo&) = delete;
    TimerInfo& operator=(const TimerInfo&) = delete;

    void* info() const noexcept { return info_; }

private:
    void* info_ = nullptr;
    void (*release_)(const void*) = nullptr;
};

} // namespace

CFRunLoopRef CFRunLoopGetCurrent()
{
    return &RunLoop::current();
}

void CFRunLoopRun()
{
    RunLoop::current().run();
}

void CFRunLoopStop(CFRunLoopRef runLoop)
{
    // Null loops are ignored here and in every other call that takes one.
    if (runLoop) runLoop->stop();
}

void CFRunLoopWakeUp(CFRunLoopRef runLoop)
{
    if (runLoop) runLoop->wakeUp();
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
    // Any other mode returns kCFRunLoopRunFinished without running, as an empty mode would.
    if (!checkMode(mode, "CFRunLoopRunInMode")) return kCFRunLoopRunFinished;
    const RunResult result = RunLoop::current().runFor(sc::core::durationFromSeconds(seconds), returnAfterSourceHandled != 0);
    return static_cast<CFRunLoopRunResult>(result);
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context)
{
    // A null callout yields no timer rather than one that would call through null.
    if (!callout) return nullptr;
    // Shared because the callback may be copied; the info is released when the last callback
    // holding it goes away.
    auto info = std::make_shared<TimerInfo>(context);
    auto timer = sc::core::RunLoopTimer::create(sc::core::durationFromSeconds(fireDate),
                                                sc::core::durationFromSeconds(interval),
                                                [callout, info](sc::core::RunLoopTimer& t) { callout(&t, info->info()); });
    return timer.detach();
}

void CFRunLoopAddTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    if (runLoop && checkMode(mode, "CFRunLoopAddTimer")) runLoop->addTimer(timer);
}

void CFRunLoopRemoveTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    // Unlike adding, removing in an unserved mode is silent, since nothing could have been added
    // there.
    if (runLoop && isServedMode(mode)) runLoop->removeTimer(timer);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode)
{
    return runLoop && isServedMode(mode) && runLoop->containsTimer(timer);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
{
    if (timer) timer->invalidate();
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
{
    return timer && timer->isValid();
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer)
{
    return timer ? sc::core::secondsFromDuration(timer->nextFireTime()) : 0.0;
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer)
{
    return timer ? sc::core::secondsFromDuration(timer->interval()) : 0.0;
}

void CFRunLoopAddSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    if (runLoop && checkMode(mode, "CFRunLoopAddSource")) runLoop->addSource(source);
}

void CFRunLoopRemoveSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    if (runLoop && isServedMode(mode)) runLoop->removeSource(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode)
{
    return runLoop && isServedMode(mode) && runLoop->containsSource(source);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source)
{
    if (source) source->invalidate();
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source)
{
    return source && source->isValid();
}
