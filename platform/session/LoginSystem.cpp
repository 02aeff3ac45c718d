/*
 * Implements LoginSystem over libsystemd's sd-login and getpwuid_r. Each call that returns a
 * string goes through takeString, which copies sd-login's allocation, frees it and reduces the
 * result to 0 or a negative errno. A monitor wraps an sd_login_monitor and releases it with the
 * wrapper. systemLoginSystem shares one instance across the process.
 */
#include "platform/session/LoginSystem.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <vector>

namespace sc::session {
namespace {

// Takes over a string sd-login allocated.
int takeString(int rc, char* value, std::string& out)
{
    if (rc >= 0 && value) out = value;
    // free(nullptr) does nothing, so the allocation is released on every path.
    std::free(value);
    // Example: rc 0 with a null value gives -ENODATA and leaves out unchanged; a positive rc gives
    // 0; a negative rc passes through.
    if (rc >= 0 && !value) return -ENODATA;
    return rc < 0 ? rc : 0;
}

class SdLoginMonitor final : public LoginMonitor {
public:
    explicit SdLoginMonitor(sd_login_monitor* monitor) : monitor_(monitor) {}
    // Copying is deleted, so the owned monitor is unreffed exactly once.
    ~SdLoginMonitor() override { sd_login_monitor_unref(monitor_); }
    SdLoginMonitor(const SdLoginMonitor&) = delete;
    SdLoginMonitor& operator=(const SdLoginMonitor&) = delete;

    int fileDescriptor() const override { return sd_login_monitor_get_fd(monitor_); }
    void flush() override { sd_login_monitor_flush(monitor_); }

private:
    sd_login_monitor* monitor_;
};

class SdLoginSystem final : public LoginSystem {
public:
    bool hasSeats() const override { return access("/run/systemd/seats/", F_OK) == 0; }

    int sessionOfProcess(pid_t pid, std::string& session) const override
    {
        char* value = nullptr;
        const int rc = sd_pid_get_session(pid, &value);
        return takeString(rc, value, session);
    }

    int sessionUid(const std::string& session, uid_t& uid) const override
    {
        const int rc = sd_session_get_uid(session.c_str(), &uid);
        // Any non-negative result becomes 0, which keeps the 0-or-negative-errno contract.
        return rc < 0 ? rc : 0;
    }

    int sessionState(const std::string& session, std::string& state) const override
    {
        char* value = nullptr;
        const int rc = sd_session_get_state(session.c_str(), &value);
        return takeString(rc, value, state);
    }

    int sessionSeat(const std::string& session, std::string& seat) const override
    {
        char* value = nullptr;
        const int rc = sd_session_get_seat(session.c_str(), &value);
        return takeString(rc, value, seat);
    }

    int seatActiveSession(const std::string& seat, std::string& session) const override
    {
        char* value = nullptr;
        // The null third argument skips the active session's uid, which is not needed here.
        const int rc = sd_seat_get_active(seat.c_str(), &value, nullptr);
        return takeString(rc, value, session);
    }

    int newMonitor(std::unique_ptr<LoginMonitor>& monitor) override
    {
        sd_login_monitor* raw = nullptr;
        // Every category: a switch rewrites the seat's file and the sessions' files.
        const int rc = sd_login_monitor_new(nullptr, &raw);
        if (rc < 0) return rc;
        monitor = std::make_unique<SdLoginMonitor>(raw);
        return 0;
    }

    std::optional<std::string> userName(uid_t uid) const override
    {
        // A buffer that grows, so long entries are not cut short.
        std::vector<char> buffer(1024);
        // Eight tries, each with four times the previous buffer: 1024 bytes up to 16 MiB on the
        // last. If that is still too small, nothing is returned.
        for (int attempt = 0; attempt < 8; ++attempt) {
            passwd entry{};
            passwd* found = nullptr;
            const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
            if (rc == ERANGE) {
                buffer.resize(buffer.size() * 4);
                continue;
            }
            // rc 0 with found null means the uid has no entry.
            if (rc != 0 || !found || !found->pw_name) return std::nullopt;
            return std::string(found->pw_name);
        }
        return std::nullopt;
    }
};

} // namespace

std::shared_ptr<LoginSystem> systemLoginSystem()
{
    // A function-local static is built once on first call, with thread-safe initialization, and
    // every caller shares it.
    static const auto system = std::make_shared<SdLoginSystem>();
    return system;
}

} // namespace sc::session
