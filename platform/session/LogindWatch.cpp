/*
 * Follows logind on the system bus for one seat. open encodes the seat's object path, opens a
 * watch connection and subscribes to the manager's PrepareForSleep and the seat's
 * PropertiesChanged. It then starts a thread whose loop processes that connection until the stop
 * eventfd is written or the bus fails; the signal callbacks run on that thread and call the
 * handlers. activeUser asks from the caller's thread on a second, mutex-guarded connection, so the
 * two threads never share a bus. The destructor stops and joins the thread before closing either
 * connection.
 */
#include "platform/session/LogindWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace sc::session {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

int openSystemBus(sd_bus** bus, std::string& error)
{
    const int rc = sd_bus_open_system(bus);
    if (rc < 0) {
        error = std::string("cannot reach the system bus: ") + std::strerror(-rc);
        return rc;
    }
    // Every call on this connection waits at most kCallTimeoutUsec, so an unanswering logind holds
    // a caller for at most a second per call.
    sd_bus_set_method_call_timeout(*bus, LogindWatch::kCallTimeoutUsec);
    return 0;
}

// The user of the seat's active session, asked on `bus`.
std::optional<uid_t> askActiveUser(sd_bus* bus, const std::string& seatPath)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* sessionId = nullptr;
    const char* sessionPath = nullptr;
    std::string path;
    int rc = sd_bus_get_property(bus, kLogind, seatPath.c_str(), "org.freedesktop.login1.Seat", "ActiveSession", &error,
                                 &reply, "(so)");
    if (rc >= 0) rc = sd_bus_message_read(reply, "(so)", &sessionId, &sessionPath);
    // No active session: an empty id and the root path.
    if (rc > 0 && sessionId && *sessionId && sessionPath) path = sessionPath;
    sd_bus_message_unref(reply);
    // sd_bus_error_free resets the error to empty, so it can be reused for the second call.
    sd_bus_error_free(&error);
    if (path.empty()) return std::nullopt;

    reply = nullptr;
    std::uint32_t uid = 0;
    const char* userPath = nullptr;
    rc = sd_bus_get_property(bus, kLogind, path.c_str(), "org.freedesktop.login1.Session", "User", &error, &reply,
                             "(uo)");
    if (rc >= 0) rc = sd_bus_message_read(reply, "(uo)", &uid, &userPath);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // As above, a read that consumed nothing counts as no answer.
    if (rc <= 0) return std::nullopt;
    return static_cast<uid_t>(uid);
}

} // namespace

LogindWatch::LogindWatch(std::string seatPath, Handlers handlers)
    : fSeatPath(std::move(seatPath)), fHandlers(std::move(handlers))
{
}

std::unique_ptr<LogindWatch> LogindWatch::open(const std::string& seat, Handlers handlers, std::string& error)
{
    char* encoded = nullptr;
    if (sd_bus_path_encode("/org/freedesktop/login1/seat", seat.c_str(), &encoded) < 0) {
        error = "cannot name seat " + seat;
        return nullptr;
    }
    // The seat path is copied into the watch, so the encoded string can be freed at once.
    std::unique_ptr<LogindWatch> watch(new LogindWatch(encoded, std::move(handlers)));
    std::free(encoded);
    // An early return from here on destroys the watch through unique_ptr; the destructor closes
    // the bus, and no thread is running yet.
    if (openSystemBus(&watch->fWatchBus, error) < 0) return nullptr;

    // The callbacks are captureless lambdas so they convert to sd-bus's plain function pointers;
    // the watch arrives as the userdata pointer.
    auto onSleep = [](sd_bus_message* message, void* self, sd_bus_error*) -> int {
        int sleeping = 0;
        auto* w = static_cast<LogindWatch*>(self);
        if (sd_bus_message_read(message, "b", &sleeping) > 0 && w->fHandlers.prepareForSleep) {
            w->fHandlers.prepareForSleep(sleeping != 0);
        }
        return 0;
    };
    auto onSeat = [](sd_bus_message*, void* self, sd_bus_error*) -> int {
        static_cast<LogindWatch*>(self)->seatChanged();
        return 0;
    };
    // The watch is the userdata, so it must outlive message processing; the destructor joins the
    // thread before it closes this bus.
    int rc = sd_bus_match_signal(watch->fWatchBus, nullptr, kLogind, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", onSleep, watch.get());
    if (rc >= 0) {
        // Any property change on the seat causes a re-read, not only a change of ActiveSession.
        rc = sd_bus_match_signal(watch->fWatchBus, nullptr, kLogind, watch->fSeatPath.c_str(),
                                 "org.freedesktop.DBus.Properties", "PropertiesChanged", onSeat, watch.get());
    }
    if (rc < 0) {
        error = std::string("cannot follow logind on the system bus: ") + std::strerror(-rc);
        return nullptr;
    }
    // The destructor writes to this eventfd once; poll then sees it readable and the loop ends.
    watch->fStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->fStopFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    // The thread starts last, so every failure above returns with no thread to stop.
    watch->fThread = std::thread([w = watch.get()] { w->run(); });
    return watch;
}

LogindWatch::~LogindWatch()
{
    if (fThread.joinable()) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which wakes poll in run; the result of write is
        // ignored.
        [[maybe_unused]] const auto written = ::write(fStopFd, &one, sizeof(one));
        fThread.join();
    }
    if (fStopFd >= 0) ::close(fStopFd);
    // fWatchBus is closed only after the join, because the thread processes it until it returns.
    sd_bus_flush_close_unref(fWatchBus);
    sd_bus_flush_close_unref(fQueryBus);
}

std::optional<uid_t> LogindWatch::activeUser()
{
    std::lock_guard lock(fQueryMutex);
    // A connection the bus dropped (its restart, say) is made again for the next question.
    if (fQueryBus && sd_bus_is_open(fQueryBus) <= 0) fQueryBus = sd_bus_flush_close_unref(fQueryBus);
    std::string error;
    if (!fQueryBus && openSystemBus(&fQueryBus, error) < 0) return std::nullopt;
    return askActiveUser(fQueryBus, fSeatPath);
}

void LogindWatch::seatChanged()
{
    // The signal may carry the new value or only name it: the seat is asked either way.
    const auto user = askActiveUser(fWatchBus, fSeatPath);
    // Runs on the watch thread, so the handler is called off the caller's thread.
    if (fHandlers.activeUserChanged) fHandlers.activeUserChanged(user);
}

void LogindWatch::run()
{
    for (;;) {
        int rc;
        // sd_bus_process returns a positive value while it handled something, 0 when idle and a
        // negative value when the connection failed; all pending messages are drained before the
        // loop waits.
        while ((rc = sd_bus_process(fWatchBus, nullptr)) > 0) {
        }
        if (rc < 0) {
            std::fprintf(stderr, "swiftcrest-driverd: lost logind on the system bus: %s\n", std::strerror(-rc));
            // Reported as no active user so the owner drops the last value; the thread then ends
            // and is not restarted.
            if (fHandlers.activeUserChanged) fHandlers.activeUserChanged(std::nullopt);
            return;
        }
        std::uint64_t timeout = 0;
        int timeoutMs = -1;
        // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC deadline in microseconds, or
        // UINT64_MAX for none; it is turned into a relative poll timeout.
        if (sd_bus_get_timeout(fWatchBus, &timeout) > 0 && timeout != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            // Example: a deadline of 5,000,500 µs at now 5,000,000 gives (500+999)/1000 = 1 ms,
            // rounded up so that poll does not wake before the deadline.
            const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                          static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
            // Capped: the loop only needs to come round again, not to sleep exactly.
            timeoutMs = timeout <= nowUsec ? 0 : static_cast<int>(std::min<std::uint64_t>((timeout - nowUsec + 999) / 1000, 60'000));
        }
        // Waits on the bus for the events sd-bus asks for, and on the stop eventfd.
        pollfd fds[2] = {{sd_bus_get_fd(fWatchBus), static_cast<short>(sd_bus_get_events(fWatchBus)), 0},
                         {fStopFd, POLLIN, 0}};
        // EINTR goes round the loop again; any other poll failure ends the thread without a
        // report.
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
        // Any event on the stop descriptor, an error included, ends the loop; the eventfd is not
        // read, since the watch is being destroyed.
        if (fds[1].revents) return;
    }
}

} // namespace sc::session
