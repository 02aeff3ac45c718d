#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

struct sd_bus;

namespace sc::session {

// What the machine's swiftcrest-driverd follows of systemd-logind, over the system bus (or the
// bus $DBUS_SYSTEM_BUS_ADDRESS names): which user has the active session of a seat, and the
// system going to sleep and waking up. Events come on a thread of the watch's own.
class LogindWatch {
public:
    struct Handlers {
        // The seat's active session changed; its user now (none: no session is active).
        std::function<void(std::optional<uid_t>)> activeUserChanged;
        // true: the system is about to sleep; false: it has woken up.
        std::function<void(bool sleeping)> prepareForSleep;
    };

    // Null, with `error`, when the bus cannot be reached.
    static std::unique_ptr<LogindWatch> open(const std::string& seat, Handlers handlers, std::string& error);
    ~LogindWatch();
    LogindWatch(const LogindWatch&) = delete;
    LogindWatch& operator=(const LogindWatch&) = delete;

    // Asks logind now which user has the seat's active session; none when no session is active
    // or logind does not answer within a second.
    std::optional<uid_t> activeUser();

    // How long a question to logind may take.
    static constexpr std::uint64_t kCallTimeoutUsec = 1'000'000;

private:
    LogindWatch(std::string seatPath, Handlers handlers);
    void run();
    void seatChanged();

    const std::string fSeatPath;
    const Handlers fHandlers;
    sd_bus* fWatchBus = nullptr; // the watch thread's own
    std::mutex fQueryMutex;      // guards fQueryBus
    sd_bus* fQueryBus = nullptr;
    int fStopFd = -1;
    std::thread fThread;
};

} // namespace sc::session
