/*
 * Tracks whether the driver service is present and reports NoDaemon, NoMouse or MouseAttached
 * through fChanged. start connects through the connector, then arm registers first-match and
 * terminated notifications on the run loop that start ran on. A failed connection, port or
 * registration, or a later loss of the daemon, disarms the watch and schedules a one-shot timer
 * that calls start again. The shared fAlive flag lets lost-handler callbacks that are already
 * queued see that the watch is gone.
 */
#include "RegistryWatch.h"

#include "common/HidUtils.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/user/SocketTransport.h"

RegistryWatch::RegistryWatch(Connector connector) : fConnector(std::move(connector)) {}

// The flag is cleared first, so a lost callback already posted to the run loop does nothing once
// the watch is gone.
RegistryWatch::~RegistryWatch()
{
    *fAlive = false;
    disarm();
    if (fRetry) {
        CFRunLoopTimerInvalidate(fRetry);
        CFRelease(fRetry);
    }
}

// The transport is installed before the second connected() check, because it can drop in between.
RegistryWatch::Connector RegistryWatch::socketConnector()
{
    return [](std::function<void()> lost) {
        auto transport = std::make_shared<sc::iokit::SocketTransport>(sc::iokit::SocketTransport::defaultPath());
        if (!transport->connected()) return false;
        transport->setLostHandler(std::move(lost));
        sc::iokit::setRegistryTransport(transport);
        // Gone before it could tell anyone: the handler will not be called.
        return transport->connected();
    };
}

void RegistryWatch::start()
{
    fLoop = CFRunLoopGetCurrent();
    if (fConnector) {
        sc::core::RunLoop* loop = &sc::core::RunLoop::current();
        // The handler may run anywhere, so it posts to the run loop of start and checks its own
        // copy of the alive flag there.
        auto lostHandler = [loop, alive = fAlive, this] {
            loop->post([alive, this] {
                if (*alive) lost();
            });
        };
        // Without a connection no notifications are armed; the retry timer calls start again
        // later.
        if (!fConnector(lostHandler)) {
            setState(State::NoDaemon);
            scheduleRetry();
            return;
        }
    }
    arm();
}

void RegistryWatch::arm()
{
    fPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!fPort) {
        setState(State::NoDaemon);
        scheduleRetry();
        return;
    }
    CFRunLoopAddSource(fLoop, IONotificationPortGetRunLoopSource(fPort), kCFRunLoopDefaultMode);
    // Both armed before either is drained, so a driver that goes meanwhile is heard of.
    kern_return_t status = IOServiceAddMatchingNotification(fPort, kIOFirstMatchNotification,
                                                            IOServiceMatching(kSwiftcrestDriverClass), entriesChanged,
                                                            this, &fMatched);
    // The terminated notification is only registered when the first registration succeeded, so one
    // failure check covers both.
    if (status == KERN_SUCCESS) {
        status = IOServiceAddMatchingNotification(fPort, kIOTerminatedNotification, IOServiceMatching(kSwiftcrestDriverClass),
                                                  entriesChanged, this, &fTerminated);
    }
    if (status != KERN_SUCCESS) {
        disarm();
        setState(State::NoDaemon);
        scheduleRetry();
        return;
    }
    // Emptying each new iterator is what arms IOKit notifications; the calls also set the initial
    // state.
    entriesChanged(this, fMatched);
    entriesChanged(this, fTerminated);
}

void RegistryWatch::disarm()
{
    // Zeroing the iterators and the port makes a second disarm, such as the destructor's after
    // lost, do nothing.
    for (io_iterator_t* iterator : {&fMatched, &fTerminated}) {
        if (*iterator) IOObjectRelease(*iterator);
        *iterator = 0;
    }
    if (fPort) {
        CFRunLoopRemoveSource(fLoop, IONotificationPortGetRunLoopSource(fPort), kCFRunLoopDefaultMode);
        IONotificationPortDestroy(fPort);
        fPort = nullptr;
    }
}

void RegistryWatch::lost()
{
    disarm();
    setState(State::NoDaemon);
    scheduleRetry();
}

void RegistryWatch::scheduleRetry()
{
    // At most one retry is pending.
    if (fRetry) return;
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    fRetry = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kRetrySeconds, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) {
            auto* watch = static_cast<RegistryWatch*>(info);
            // The timer fires once (interval 0), so it is released and cleared before start,
            // letting start schedule a new one.
            CFRelease(watch->fRetry);
            watch->fRetry = nullptr;
            watch->start();
        },
        &context);
    CFRunLoopAddTimer(fLoop, fRetry, kCFRunLoopDefaultMode);
}

void RegistryWatch::entriesChanged(void* refcon, io_iterator_t iterator)
{
    while (io_object_t entry = IOIteratorNext(iterator)) IOObjectRelease(entry);
    // The entries themselves are discarded; refresh looks the driver up afresh.
    static_cast<RegistryWatch*>(refcon)->refresh();
}

void RegistryWatch::refresh()
{
    const io_service_t driver = FindSwiftcrest(0, false);
    if (driver) IOObjectRelease(driver);
    setState(driver ? State::MouseAttached : State::NoMouse);
}

void RegistryWatch::setState(State state)
{
    // Listeners only hear of real changes, and fChanged may be unset.
    if (state == fState) return;
    fState = state;
    if (fChanged) fChanged(state);
}
