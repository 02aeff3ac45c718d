#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace sc::session {

// A change watch on the login manager's state: its descriptor turns readable when a seat,
// session or user changes, and stays so until flushed.
class LoginMonitor {
public:
    virtual ~LoginMonitor() = default;
    virtual int fileDescriptor() const = 0;
    virtual void flush() = 0;
};

// The few calls to systemd-logind (sd-login) and the password database that the session
// sources make. The real one calls libsystemd; tests put a fake in its place. Calls return 0
// or a negative errno, as sd-login does.
class LoginSystem {
public:
    virtual ~LoginSystem() = default;

    // Whether logind keeps seats on this machine (/run/systemd/seats exists).
    virtual bool hasSeats() const = 0;
    virtual int sessionOfProcess(pid_t pid, std::string& session) const = 0;
    virtual int sessionUid(const std::string& session, uid_t& uid) const = 0;
    // "online", "active" or "closing".
    virtual int sessionState(const std::string& session, std::string& state) const = 0;
    // Fails for a session without a seat (a remote login).
    virtual int sessionSeat(const std::string& session, std::string& seat) const = 0;
    virtual int seatActiveSession(const std::string& seat, std::string& session) const = 0;
    virtual int newMonitor(std::unique_ptr<LoginMonitor>& monitor) = 0;

    // The login name of `uid`, or nothing when the password database has none.
    virtual std::optional<std::string> userName(uid_t uid) const = 0;
};

// libsystemd's sd-login and getpwuid_r.
std::shared_ptr<LoginSystem> systemLoginSystem();

} // namespace sc::session
