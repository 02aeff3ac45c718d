#pragma once

#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <thread>

namespace sc::session::test {

// systemd-logind as far as swiftcrest-driverd asks it, on a bus of the test's own: the name
// org.freedesktop.login1, seat0's ActiveSession (with its PropertiesChanged), each session's
// User, and the manager's PrepareForSleep signal. Its own thread serves the bus.
class StandInLogind {
public:
    // Connects to the bus at `address` and takes logind's name; `error()` says why not.
    explicit StandInLogind(const std::string& address);
    ~StandInLogind();
    StandInLogind(const StandInLogind&) = delete;
    StandInLogind& operator=(const StandInLogind&) = delete;

    const std::string& error() const { return error_; }

    // `session` of `uid` becomes seat0's active session (an empty id: none is).
    void activate(const std::string& session, uid_t uid);
    void deactivate() { activate({}, 0); }
    // PrepareForSleep(true) before sleeping, (false) after waking.
    void prepareForSleep(bool sleeping);

    // The properties' getters (the bus thread, under the lock).
    int appendActiveSession(sd_bus_message* reply);
    int appendUser(const char* path, sd_bus_message* reply, sd_bus_error* error);

private:
    void run();
    void wake();

    std::string error_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* seatSlot_ = nullptr;
    sd_bus_slot* sessionSlot_ = nullptr;
    sd_bus_slot* managerSlot_ = nullptr;
    int wakeFd_ = -1;
    bool stopping_ = false; // guarded by mutex_
    std::mutex mutex_; // guards the bus and the state below
    std::string activeSession_;
    std::map<std::string, uid_t> sessions_;
    std::thread thread_;
};

} // namespace sc::session::test
