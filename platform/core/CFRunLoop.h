#pragma once

// The run-loop and timer names the agent and the configurator call. Only the default mode
// exists; kCFRunLoopCommonModes names it too.
#include "platform/core/BaseTypes.h"
#include "platform/core/Clock.h"
#include "platform/core/CoreFoundation.h"
#include "platform/core/RunLoop.h"

#include <cstdint>

using CFRunLoopRef = sc::core::RunLoop*;
using CFRunLoopTimerRef = sc::core::RunLoopTimer*;
using CFRunLoopSourceRef = sc::core::RunLoopSource*;
using CFRunLoopMode = CFStringRef;
using CFOptionFlags = unsigned long;
using CFRunLoopRunResult = SInt32;

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

inline constexpr CFRunLoopRunResult kCFRunLoopRunFinished = 1;
inline constexpr CFRunLoopRunResult kCFRunLoopRunStopped = 2;
inline constexpr CFRunLoopRunResult kCFRunLoopRunTimedOut = 3;
inline constexpr CFRunLoopRunResult kCFRunLoopRunHandledSource = 4;

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);

CFRunLoopRef CFRunLoopGetCurrent();
// Runs the current thread's loop until stopped or until it has nothing left to run.
void CFRunLoopRun();
void CFRunLoopStop(CFRunLoopRef runLoop);
void CFRunLoopWakeUp(CFRunLoopRef runLoop);
// Runs for `seconds` on the current clock. A mode other than the default one has nothing in it,
// so the run finishes at once.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);

// A new timer (the caller owns one reference) or null for a null callout. The context is
// copied; its retain is called on info now and its release when the timer is destroyed.
// interval <= 0 makes a one-shot timer. flags and order are unused.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef runLoop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);

void CFRunLoopAddSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef runLoop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
