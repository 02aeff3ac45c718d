/*
 * Answers logind-style queries from the fake's public tables, returning 0 or a negative errno
 * code, and hands out pipe-backed monitors. newMonitor makes a non-blocking pipe: the Monitor owns
 * the read end and the fake keeps the write end, so touch() makes the monitor's descriptor
 * readable until flush() drains it. monitorsOpen and flushes are counters that tests read to see
 * how a source uses its monitor. A Monitor holds a reference to its fake, so it must not outlive
 * it.
 */
#include "FakeLoginSystem.h"

#include <fcntl.h>
#include <unistd.h>

namespace sc::session::test {

// The read end of a pipe: readable once the fake is touched, until flushed.
class FakeLoginSystem::Monitor final : public LoginMonitor {
public:
    // Counting here and in the destructor lets a test see whether the source under test released
    // its monitor.
    Monitor(FakeLoginSystem& owner, int readFd) : owner_(owner), readFd_(readFd) { ++owner_.monitorsOpen; }
    ~Monitor() override
    {
        close(readFd_);
        // The monitor also closes the fake's write end and marks it -1, so a later touch() writes
        // nothing and the fake's destructor does not close it a second time.
        if (owner_.writeFd_ >= 0) close(owner_.writeFd_);
        owner_.writeFd_ = -1;
        --owner_.monitorsOpen;
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    int fileDescriptor() const override { return readFd_; }
    void flush() override
    {
        ++owner_.flushes;
        char buffer[64];
        // The pipe is non-blocking, so the loop ends on an empty pipe instead of waiting; draining
        // every byte makes several touches before one flush read as a single change.
        while (read(readFd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    FakeLoginSystem& owner_;
    int readFd_;
};

FakeLoginSystem::~FakeLoginSystem()
{
    if (writeFd_ >= 0) close(writeFd_);
}

void FakeLoginSystem::touch()
{
    // With no open monitor this does nothing, so changes made after a monitor is gone wake no one.
    if (writeFd_ >= 0) (void)!write(writeFd_, "x", 1);
}

const FakeLoginSystem::Session* FakeLoginSystem::find(const std::string& session) const
{
    auto it = sessions.find(session);
    return it == sessions.end() ? nullptr : &it->second;
}

int FakeLoginSystem::sessionOfProcess(pid_t, std::string& session) const
{
    // The pid is ignored: every process is answered with the same ownSession, and an empty one
    // means no session.
    if (ownSession.empty()) return -ENODATA;
    session = ownSession;
    return 0;
}

int FakeLoginSystem::sessionUid(const std::string& session, uid_t& uid) const
{
    const Session* s = find(session);
    if (!s) return -ENXIO;
    uid = s->uid;
    return 0;
}

int FakeLoginSystem::sessionState(const std::string& session, std::string& state) const
{
    const Session* s = find(session);
    if (!s) return -ENXIO;
    state = s->state;
    return 0;
}

int FakeLoginSystem::sessionSeat(const std::string& session, std::string& seat) const
{
    const Session* s = find(session);
    if (!s) return -ENXIO;
    // A known session with an empty seat gives -ENODATA, while an unknown session gives -ENXIO, so
    // callers can tell the two apart.
    if (s->seat.empty()) return -ENODATA;
    seat = s->seat;
    return 0;
}

int FakeLoginSystem::seatActiveSession(const std::string& seat, std::string& session) const
{
    auto it = activeOnSeat.find(seat);
    if (it == activeOnSeat.end()) return -ENODATA;
    session = it->second;
    return 0;
}

int FakeLoginSystem::newMonitor(std::unique_ptr<LoginMonitor>& monitor)
{
    // A test sets monitorError, for example to -EMFILE, to make monitoring fail before any pipe is
    // made.
    if (monitorError != 0) return monitorError;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -errno;
    // Only the newest write end is kept, so touch() reaches the most recently made monitor.
    writeFd_ = fds[1];
    monitor = std::make_unique<Monitor>(*this, fds[0]);
    return 0;
}

std::optional<std::string> FakeLoginSystem::userName(uid_t uid) const
{
    auto it = users.find(uid);
    if (it == users.end()) return std::nullopt;
    return it->second;
}

} // namespace sc::session::test
