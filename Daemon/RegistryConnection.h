#pragma once

// The agent's link to swiftcrest-driverd. The daemon can go away (an upgrade, a crash) and come
// back; this notices both. While it is away the link watches for its socket to appear, with a
// bounded backoff on the run loop as a safety net, so waiting costs no busy polling.
#include "platform/core/CFRunLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class RegistryConnection {
public:
    // `onLost` and `onReturned` run on the run loop that was current at construction.
    RegistryConnection(std::string socketPath, std::function<void()> onLost, std::function<void()> onReturned);
    ~RegistryConnection();
    RegistryConnection(const RegistryConnection&) = delete;
    RegistryConnection& operator=(const RegistryConnection&) = delete;

    // Connects now; false when the daemon cannot be reached.
    bool Connect();

private:
    void Lost();
    void TryReconnect();
    void WatchSocketFolder();
    void StopWaiting();
    void ScheduleRetry();

    std::string fPath;
    std::function<void()> fOnLost;
    std::function<void()> fOnReturned;
    sc::core::RunLoop& fLoop;
    // Shared with the lost handler, which may run after this object is gone.
    std::shared_ptr<std::atomic<bool>> fAlive = std::make_shared<std::atomic<bool>>(true);
    int fWatchFd = -1;
    sc::core::Ref<sc::core::RunLoopSource> fWatch;
    CFRunLoopTimerRef fRetryTimer = nullptr;
    double fBackoffSeconds = 0.0;
};
