#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace sc::script::test {

// A session bus of the test's own: a dbus-daemon started for it, named by
// DBUS_SESSION_BUS_ADDRESS while it lives. No test reaches the desktop's players, and tests
// running side by side never see each other's.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start; `error` tells why.
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    pid_t daemon_ = -1;
    std::string address_;
    std::string error_;
    std::optional<std::string> previousAddress_;
};

} // namespace sc::script::test
