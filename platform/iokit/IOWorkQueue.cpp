/*
 * Runs work one item at a time. In Threaded mode a worker thread takes items from pending_, and
 * busy_ marks that an item is running, either on the worker or on a caller that found the queue
 * idle and ran the item itself. In Inline mode each item runs at once on the caller's thread under
 * a recursive mutex. tRunning tells a thread which queue's item it is running, so runSync and
 * runHereOrAsync called from inside an item neither wait for themselves nor jump ahead of queued
 * work.
 */
#include "IOWorkQueue.h"

#include "HopTrace.h"

namespace {
// The queue whose item runs on this thread, if any: runSync from inside it must not wait for it.
thread_local const IOWorkQueue* tRunning = nullptr;
} // namespace

IOWorkQueue::IOWorkQueue(Mode mode) : mode_(mode)
{
    if (mode_ == Mode::Threaded) worker_ = std::thread([this] { workerLoop(); });
}

IOWorkQueue::~IOWorkQueue()
{
    if (mode_ != Mode::Threaded) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The worker returns only once pending_ is empty, so joining it drains the queued work.
    worker_.join();
}

void IOWorkQueue::runAsCurrent(const std::function<void()>& work)
{
    const IOWorkQueue* outer = std::exchange(tRunning, this);
    sc::iokit::markHop(sc::iokit::Hop::WorkStarted);
    work();
    sc::iokit::markHop(sc::iokit::Hop::WorkFinished);
    tRunning = outer;
}

void IOWorkQueue::runAsync(std::function<void()> work)
{
    if (mode_ == Mode::Inline) {
        std::lock_guard lock(inlineMutex_);
        work();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

bool IOWorkQueue::runHereIfIdle(const std::function<void()>& work)
{
    std::unique_lock lock(mutex_);
    if (busy_ || !pending_.empty()) return false;
    // Idle: this thread takes the queue's turn instead of handing the work over and waking the
    // queue's thread.
    busy_ = true;
    lock.unlock();
    runAsCurrent(work);
    lock.lock();
    busy_ = false;
    // The worker waits while busy_ is set, so it must be woken for items queued in the meantime or
    // for a stop requested in the meantime.
    if (!pending_.empty() || stopping_) wake_.notify_one();
    return true;
}

void IOWorkQueue::runHereOrAsync(std::function<void()> work)
{
    if (mode_ == Mode::Threaded && tRunning != this && runHereIfIdle(work)) return;
    runAsync(std::move(work));
}

void IOWorkQueue::runSync(const std::function<void()>& work)
{
    if (mode_ == Mode::Inline || tRunning == this) {
        std::lock_guard lock(inlineMutex_);
        work();
        return;
    }
    if (runHereIfIdle(work)) return;
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    runAsync([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void IOWorkQueue::workerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Requiring !busy_ keeps the worker from starting an item while a caller runs one through
        // runHereIfIdle.
        wake_.wait(lock, [this] { return !busy_ && (stopping_ || !pending_.empty()); });
        if (pending_.empty()) return; // stopping, and everything queued has run
        auto work = std::move(pending_.front());
        pending_.pop_front();
        busy_ = true;
        lock.unlock();
        runAsCurrent(work);
        lock.lock();
        busy_ = false;
    }
}
