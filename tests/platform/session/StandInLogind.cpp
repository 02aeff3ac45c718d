/*
 * Serves a minimal logind with sd-bus on the bus at a given address. It registers an object for
 * seat0, a fallback for every path under the session prefix, and the manager object that carries
 * PrepareForSleep. The constructor connects, registers these and claims logind's well-known name,
 * then starts run() on its own thread. That thread handles bus traffic under mutex_ and polls the
 * bus descriptor together with an eventfd. activate and prepareForSleep change state and emit
 * under the same mutex, then write the eventfd so the thread loops again and sends what they
 * queued. The destructor sets stopping_, wakes and joins the thread, and only then releases the
 * slots and the bus.
 */
#include "StandInLogind.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace sc::session::test {

namespace {

constexpr const char* kSeatPath = "/org/freedesktop/login1/seat/seat0";

std::string sessionPath(const std::string& session)
{
    char* path = nullptr;
    // sd_bus_path_encode escapes the id into a valid object path element; on failure the result is
    // empty, which matches no requested path.
    if (sd_bus_path_encode("/org/freedesktop/login1/session", session.c_str(), &path) < 0) return {};
    std::string result = path;
    std::free(path);
    return result;
}

// sd-bus property getter: `self` is the StandInLogind passed as userdata when the vtable was
// added.
int getActiveSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                     sd_bus_error*)
{
    auto* logind = static_cast<StandInLogind*>(self);
    return logind->appendActiveSession(reply);
}

int getUser(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error* error)
{
    return static_cast<StandInLogind*>(self)->appendUser(path, reply, error);
}

// EMITS_CHANGE lets sd_bus_emit_properties_changed send ActiveSession's new value along with the
// signal.
const sd_bus_vtable kSeatVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveSession", "(so)", getActiveSession, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};
// User is marked constant: a session's uid is set when it is first activated.
const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("User", "(uo)", getUser, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

StandInLogind::StandInLogind(const std::string& address)
{
    int rc = sd_bus_new(&bus_);
    if (rc >= 0) rc = sd_bus_set_address(bus_, address.c_str());
    // Marking the connection a bus client makes sd_bus_start say Hello to the bus, which must
    // happen before a name can be requested.
    if (rc >= 0) rc = sd_bus_set_bus_client(bus_, 1);
    if (rc >= 0) rc = sd_bus_start(bus_);
    if (rc >= 0) {
        rc = sd_bus_add_object_vtable(bus_, &seatSlot_, kSeatPath, "org.freedesktop.login1.Seat", kSeatVtable, this);
    }
    if (rc >= 0) {
        // A fallback vtable answers for any object below the prefix, so sessions need no
        // registration of their own; appendUser decides by comparing paths.
        rc = sd_bus_add_fallback_vtable(bus_, &sessionSlot_, "/org/freedesktop/login1/session",
                                        "org.freedesktop.login1.Session", kSessionVtable, nullptr, this);
    }
    if (rc >= 0) {
        rc = sd_bus_add_object_vtable(bus_, &managerSlot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      kManagerVtable, this);
    }
    // The name is taken last, so a client that sees it appear finds every object already
    // registered.
    if (rc >= 0) rc = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
    // On any failed step the thread is never started, and the destructor's joinable check then
    // skips the stop sequence.
    if (rc < 0) {
        error_ = std::string("stand-in logind: ") + std::strerror(-rc);
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

StandInLogind::~StandInLogind()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    sd_bus_slot_unref(seatSlot_);
    sd_bus_slot_unref(sessionSlot_);
    sd_bus_slot_unref(managerSlot_);
    sd_bus_flush_close_unref(bus_);
}

int StandInLogind::appendActiveSession(sd_bus_message* reply)
{
    // Called on the bus thread or by a signal being made, under the lock.
    const std::string path = activeSession_.empty() ? "/" : sessionPath(activeSession_);
    // An empty id is paired with the root path "/" for no active session; otherwise the path is
    // the session prefix plus the encoded id.
    return sd_bus_message_append(reply, "(so)", activeSession_.c_str(), path.c_str());
}

int StandInLogind::appendUser(const char* path, sd_bus_message* reply, sd_bus_error* error)
{
    // Each known id is re-encoded and compared with the requested path; no match answers with a
    // NoSuchSession error.
    for (const auto& [session, uid] : sessions_) {
        if (sessionPath(session) == path) {
            // Every session reports the same user object path; only the uid differs.
            return sd_bus_message_append(reply, "(uo)", static_cast<std::uint32_t>(uid), "/org/freedesktop/login1/user/_1");
        }
    }
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no such session");
}

void StandInLogind::activate(const std::string& session, uid_t uid)
{
    {
        std::lock_guard lock(mutex_);
        activeSession_ = session;
        // Deactivation adds no entry, while earlier sessions keep their uid, so their User
        // property still answers after the seat has moved on.
        if (!session.empty()) sessions_[session] = uid;
        // Emitting needs the bus, which the bus thread also uses, hence the lock. The wake that
        // follows lets run() write out anything left queued.
        sd_bus_emit_properties_changed(bus_, kSeatPath, "org.freedesktop.login1.Seat", "ActiveSession", nullptr);
    }
    wake();
}

void StandInLogind::prepareForSleep(bool sleeping)
{
    {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           static_cast<int>(sleeping));
    }
    wake();
}

void StandInLogind::wake()
{
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter; the bus thread's read resets the counter, so many wakes
    // before one poll cost a single pass.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
}

void StandInLogind::run()
{
    for (;;) {
        pollfd fds[2];
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // sd_bus_process is called until it reports nothing more to do, so all pending calls
            // are answered before sleeping.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            // The wanted events come from sd-bus under the lock, so pending output makes poll wake
            // when the socket can be written.
            fds[0] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
        }
        fds[1] = {wakeFd_, POLLIN, 0};
        // Bounded, so a lost wake-up costs a moment, never the test.
        ::poll(fds, 2, 100);
        if (fds[1].revents) {
            std::uint64_t count;
            // Reading clears the eventfd, so the next poll sleeps until another wake or the bus
            // needs attention.
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
        }
    }
}

} // namespace sc::session::test
