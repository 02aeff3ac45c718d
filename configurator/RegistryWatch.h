#pragma once

#include "platform/core/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"

#include <functional>
#include <memory>

// Whether swiftcrest-driverd can be reached and holds the mouse's driver. While the daemon is
// there its registry tells of a driver instance appearing or going (matching notifications); while
// it is not, a connection is tried once a second. Runs on the run loop current at start.
class RegistryWatch {
public:
    enum class State { NoDaemon, NoMouse, MouseAttached };
    // Connects this process to the daemon and makes that its registry; `lost` is called (from
    // any thread) when that connection goes. False when the daemon cannot be reached now.
    using Connector = std::function<bool(std::function<void()> lost)>;
    using ChangedHandler = std::function<void(State)>;

    // Without a connector the registry this process already uses is watched as it is.
    explicit RegistryWatch(Connector connector = {});
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    void start();
    State state() const { return fState; }
    void setChangedHandler(ChangedHandler handler) { fChanged = std::move(handler); }

    // The daemon's socket, as every program finds it.
    static Connector socketConnector();

    static constexpr double kRetrySeconds = 1.0;

private:
    void arm();
    void disarm();
    void lost();
    void scheduleRetry();
    void refresh();
    void setState(State state);
    static void entriesChanged(void* refcon, io_iterator_t iterator);

    Connector fConnector;
    ChangedHandler fChanged;
    State fState = State::NoDaemon;
    CFRunLoopRef fLoop = nullptr;
    IONotificationPortRef fPort = nullptr;
    io_iterator_t fMatched = 0;
    io_iterator_t fTerminated = 0;
    CFRunLoopTimerRef fRetry = nullptr;
    // The lost handler may run after this object is gone.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
