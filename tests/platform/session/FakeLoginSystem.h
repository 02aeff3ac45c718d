#pragma once

#include "platform/session/LoginSystem.h"

#include <cerrno>
#include <map>
#include <memory>
#include <string>

namespace sc::session::test {

// logind's state as plain tables, and a monitor whose descriptor the test makes readable.
class FakeLoginSystem final : public LoginSystem {
public:
    struct Session {
        uid_t uid = 0;
        std::string state = "active";
        std::string seat; // empty: no seat
    };

    class Monitor;

    bool seats = true;
    // The session of this process; empty: it belongs to none.
    std::string ownSession;
    std::map<std::string, Session> sessions;
    std::map<std::string, std::string> activeOnSeat;
    std::map<uid_t, std::string> users;
    // Set: newMonitor fails with it.
    int monitorError = 0;
    int monitorsOpen = 0;
    int flushes = 0;

    ~FakeLoginSystem() override;

    // Tells the open monitor that something changed.
    void touch();

    bool hasSeats() const override { return seats; }
    int sessionOfProcess(pid_t, std::string& session) const override;
    int sessionUid(const std::string& session, uid_t& uid) const override;
    int sessionState(const std::string& session, std::string& state) const override;
    int sessionSeat(const std::string& session, std::string& seat) const override;
    int seatActiveSession(const std::string& seat, std::string& session) const override;
    int newMonitor(std::unique_ptr<LoginMonitor>& monitor) override;
    std::optional<std::string> userName(uid_t uid) const override;

private:
    const Session* find(const std::string& session) const;
    int writeFd_ = -1;
};

} // namespace sc::session::test
