#include "IOWorkQueue.h"

#include "HopTrace.h"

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
    worker_.join();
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

void IOWorkQueue::runSync(const std::function<void()>& work)
{
    if (mode_ == Mode::Inline || std::this_thread::get_id() == worker_.get_id()) {
        std::lock_guard lock(inlineMutex_);
        work();
        return;
    }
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
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return; // stopping, and everything queued has run
        auto work = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        sc::iokit::markHop(sc::iokit::Hop::WorkStarted);
        work();
        sc::iokit::markHop(sc::iokit::Hop::WorkFinished);
        lock.lock();
    }
}
