/*
 * Keeps the agent's registry transport linked to the daemon's socket and rebuilds it after a drop.
 * Connect installs a lost handler that posts Lost onto the run loop current at construction,
 * guarded by the shared fAlive flag so a late post does nothing. Lost reports the loss, resets the
 * backoff, watches the socket's folder and tries once. Each failure arms a one-shot timer with a
 * doubling delay, while folder events reset the delay and retry. A successful TryReconnect removes
 * both timer and watch via StopWaiting before reporting the return.
 */
#include "RegistryConnection.h"

#include "platform/core/RunLoopSource.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/SocketTransport.h"

#include <algorithm>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Retries after a failed attempt: from the first to the last, doubling.
constexpr double kFirstRetrySeconds = 0.05;
constexpr double kLastRetrySeconds = 8.0;

} // namespace

RegistryConnection::RegistryConnection(std::string socketPath, std::function<void()> onLost,
                                       std::function<void()> onReturned)
    : fPath(std::move(socketPath)), fOnLost(std::move(onLost)), fOnReturned(std::move(onReturned)),
      fLoop(sc::core::RunLoop::current())
{
}

RegistryConnection::~RegistryConnection()
{
    *fAlive = false;
    // The timer's info pointer is this, so it must be invalidated here or it could fire into a
    // destroyed object.
    StopWaiting();
}

bool RegistryConnection::Connect()
{
    auto transport = std::make_shared<sc::iokit::SocketTransport>(fPath);
    if (!transport->connected()) return false;
    // Posting rather than calling Lost directly makes Lost run on fLoop; alive is captured by
    // value so it outlives this.
    transport->setLostHandler([loop = &fLoop, alive = fAlive, this] {
        loop->post([alive, this] {
            if (*alive) Lost();
        });
    });
    sc::iokit::setRegistryTransport(transport);
    return true;
}

void RegistryConnection::Lost()
{
    fOnLost();
    fBackoffSeconds = kFirstRetrySeconds;
    WatchSocketFolder();
    TryReconnect();
}

void RegistryConnection::TryReconnect()
{
    if (!Connect()) {
        ScheduleRetry();
        return;
    }
    StopWaiting();
    fOnReturned();
}

void RegistryConnection::WatchSocketFolder()
{
    if (fWatch) return;
    fWatchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fWatchFd < 0) return; // the retries alone will find it
    const auto folder = std::filesystem::path(fPath).parent_path();
    // A bare file name has an empty parent path, so the current directory is watched instead.
    if (::inotify_add_watch(fWatchFd, folder.empty() ? "." : folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        ::close(fWatchFd);
        fWatchFd = -1;
        return;
    }
    fWatch = sc::core::RunLoopSource::withFileDescriptor(fWatchFd, [this] {
        alignas(inotify_event) char events[4096];
        // Drains every queued event, since the descriptor is nonblocking; their contents are not
        // needed, only that something changed.
        while (::read(fWatchFd, events, sizeof(events)) > 0) {
        }
        // The socket may exist before the daemon listens on it: retry soon, then less often.
        fBackoffSeconds = kFirstRetrySeconds;
        TryReconnect();
    });
    fLoop.addSource(fWatch.get());
}

void RegistryConnection::ScheduleRetry()
{
    if (fRetryTimer) {
        CFRunLoopTimerInvalidate(fRetryTimer);
        CFRelease(fRetryTimer);
    }
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    fRetryTimer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + fBackoffSeconds, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) { static_cast<RegistryConnection*>(info)->TryReconnect(); }, &context);
    CFRunLoopAddTimer(&fLoop, fRetryTimer, kCFRunLoopDefaultMode);
    // Delays run 0.05, 0.1, 0.2 … 6.4, then 12.8 is capped to 8 s for every later retry.
    fBackoffSeconds = std::min(fBackoffSeconds * 2, kLastRetrySeconds);
}

void RegistryConnection::StopWaiting()
{
    if (fRetryTimer) {
        CFRunLoopTimerInvalidate(fRetryTimer);
        CFRelease(fRetryTimer);
        fRetryTimer = nullptr;
    }
    if (fWatch) {
        fLoop.removeSource(fWatch.get());
        fWatch->invalidate();
        fWatch = nullptr;
    }
    if (fWatchFd >= 0) ::close(fWatchFd);
    fWatchFd = -1;
}
