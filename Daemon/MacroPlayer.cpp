/*
 * Plays a macro entry by entry on the current run loop. Play resets the state and calls Continue,
 * which posts key entries through the stored callback until it meets a delay. Wait then schedules
 * a one-shot timer, and its callback TimerFired releases that timer and resumes Continue at fNext.
 * Stop and the destructor cancel any pending timer, since the timer's info pointer is this object.
 */
#include "MacroPlayer.h"

#include "common/MappingData.h"
#include "common/PrintMessages.h"

#include <string>
#include <utility>

MacroPlayer::~MacroPlayer() { CancelTimer(); }

void MacroPlayer::Play(std::vector<std::int32_t> entries, PostKey postKey, std::function<void()> ended)
{
    // Stop first cancels a pending timer of the earlier macro and drops its `ended`, so that
    // callback never runs.
    Stop();
    fEntries = std::move(entries);
    fNext = 0;
    fPostKey = std::move(postKey);
    fEnded = std::move(ended);
    fPlaying = true;
    Continue();
}

void MacroPlayer::Stop()
{
    CancelTimer();
    fPlaying = false;
    fEntries.clear();
    fPostKey = nullptr;
    fEnded = nullptr;
}

void MacroPlayer::Continue()
{
    const std::size_t n = fEntries.size();
    while (fNext < n) {
        const std::int32_t v = fEntries[fNext++];
        // The default-delay bit is tested before the explicit one. An entry carrying both bits
        // waits the default delay and does not consume a milliseconds entry.
        if (v & kAuxDefaultDelay) {
            Wait(kAuxDefaultDelayMs);
            return;
        }
        if ((v & kAuxExplicitDelay) && fNext < n) {
            // The milliseconds entry is consumed whether or not a wait follows. A zero or negative
            // value skips the wait, and play goes straight on to the next entry.
            const std::int64_t ms = fEntries[fNext++];
            if (ms <= 0) continue;
            Wait(ms);
            return;
        }
        // A trailing delay marker falls through as a key entry with neither bit: nothing is posted.
        fPostKey(auxEntryKeyCode(v), auxEntryLow16(v));
    }
    // The player may be handed a new macro by `ended`, so it is left clean before.
    auto ended = std::move(fEnded);
    Stop();
    if (ended) ended();
}

void MacroPlayer::Wait(std::int64_t milliseconds)
{
    if (milliseconds > kMaxDelayMs) {
        PrintMsg(("Macro delay of " + std::to_string(milliseconds) + " ms cut to " + std::to_string(kMaxDelayMs) +
                  " ms.")
                     .c_str());
        milliseconds = kMaxDelayMs;
    }
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    // Interval 0 makes the timer fire once, at now plus the delay in seconds; for example, 1500 ms
    // fires 1.5 s from now.
    fTimer = CFRunLoopTimerCreate(kCFAllocatorDefault,
                                  CFAbsoluteTimeGetCurrent() + static_cast<double>(milliseconds) / 1000.0, 0, 0, 0,
                                  TimerFired, &context);
    if (!fTimer) {
        Continue(); // without a timer the rest plays at once rather than never
        return;
    }
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), fTimer, kCFRunLoopDefaultMode);
}

void MacroPlayer::CancelTimer()
{
    if (!fTimer) return;
    CFRunLoopTimerInvalidate(fTimer);
    CFRelease(fTimer);
    fTimer = nullptr;
}

void MacroPlayer::TimerFired(CFRunLoopTimerRef, void* info)
{
    auto* player = static_cast<MacroPlayer*>(info);
    // The timer has fired and will not repeat. Releasing it first clears fTimer for a delay that
    // Continue may reach.
    player->CancelTimer();
    player->Continue();
}
