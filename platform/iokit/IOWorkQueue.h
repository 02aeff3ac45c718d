#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// A serial work queue: the work given to one queue never runs concurrently, so the object it
// serves needs no lock of its own. Threaded for the daemon; inline (work runs at once on the
// caller's thread, still one at a time) for the simulator and tests, which must be deterministic.
class IOWorkQueue {
public:
    enum class Mode { Threaded, Inline };

    explicit IOWorkQueue(Mode mode);
    // Runs what is queued, then stops.
    ~IOWorkQueue();
    IOWorkQueue(const IOWorkQueue&) = delete;
    IOWorkQueue& operator=(const IOWorkQueue&) = delete;

    // Queues the work and returns.
    void runAsync(std::function<void()> work);
    // Queues the work, or runs it at once on the caller's thread when the queue is idle (still
    // one at a time with the queue's other work, and after everything queued before it). Never
    // waits for other work: for a caller that must not (a bus's event thread handing on a
    // report), spared the queue thread's wake-up whenever the queue has nothing else to do.
    void runHereOrAsync(std::function<void()> work);
    // Runs the work on the queue and returns when it has run. When the queue is idle the work
    // runs on the caller's thread (still one at a time with the queue's other work), which
    // spares two thread wake-ups; otherwise it waits its turn on the queue's thread. Called
    // from the queue's own work, it runs at once rather than wait for itself.
    void runSync(const std::function<void()>& work);

    Mode mode() const noexcept { return mode_; }

private:
    // Runs `work` on the calling thread when the queue is idle (false, running nothing, when not).
    bool runHereIfIdle(const std::function<void()>& work);
    void workerLoop();
    // Runs `work` as this queue's current item on the calling thread.
    void runAsCurrent(const std::function<void()>& work);

    const Mode mode_;
    std::recursive_mutex inlineMutex_;
    std::mutex mutex_; // guards the fields below
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool busy_ = false; // an item runs, on the worker or on a runSync caller
    bool stopping_ = false;
    std::thread worker_;
};
