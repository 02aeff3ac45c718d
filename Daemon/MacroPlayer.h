#pragma once

// A macro played on the run loop: its keys at once, its delays as run-loop timers (the virtual
// clock in the simulator and the tests). While a macro waits the agent goes on handling the
// mouse, the session and quit, and any of them can stop the macro at once.
#include "platform/core/CFRunLoop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class MacroPlayer {
public:
    // Posts one key entry: the key code and the entry's own key-down and key-up bits.
    using PostKey = std::function<void(UInt8 key, int flags)>;

    // The longest single delay; a longer one is cut to it, with a line on standard output.
    static constexpr std::int64_t kMaxDelayMs = 60'000;

    MacroPlayer() = default;
    ~MacroPlayer();
    MacroPlayer(const MacroPlayer&) = delete;
    MacroPlayer& operator=(const MacroPlayer&) = delete;

    // Plays a macro's entries (0x400 the default delay, 0x800 a delay of the next entry's
    // milliseconds, anything else a key) from the first, stopping any macro still playing.
    // Returns when it reaches a delay or its end; `ended` runs once the last entry is played,
    // at once or from a timer. It may start another macro.
    void Play(std::vector<std::int32_t> entries, PostKey postKey, std::function<void()> ended);
    // Stops the macro without its remaining entries; `ended` does not run.
    void Stop();
    bool Playing() const { return fPlaying; }

private:
    // Plays entries up to the next delay, or to the end.
    void Continue();
    void Wait(std::int64_t milliseconds);
    void CancelTimer();
    static void TimerFired(CFRunLoopTimerRef timer, void* info);

    std::vector<std::int32_t> fEntries;
    std::size_t fNext = 0;
    PostKey fPostKey;
    std::function<void()> fEnded;
    CFRunLoopTimerRef fTimer = nullptr;
    bool fPlaying = false;
};
