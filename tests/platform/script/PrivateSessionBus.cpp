/*
 * Runs a private dbus-daemon for the lifetime of one object. The constructor spawns the daemon
 * with its stdout piped back, reads the address it prints and points DBUS_SESSION_BUS_ADDRESS at
 * it. The destructor restores the earlier value or unsets the variable, then terminates and reaps
 * the daemon. On any failure, error_ says why and address_ stays empty.
 */
#include "PrivateSessionBus.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sc::script::test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    // Saved before it is overwritten, so the destructor can put it back.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousAddress_ = previous;
    int out[2];
    // O_CLOEXEC keeps both ends out of the daemon; only the dup2 copy onto its stdout, which has
    // no close-on-exec flag, survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char nofork[] = "--nofork";
    char nopidfile[] = "--nopidfile";
    char print[] = "--print-address";
    char* argv[] = {program, session, nofork, nopidfile, print, nullptr};
    const int spawned = posix_spawnp(&daemon_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        // -1 keeps the destructor from signalling a process that was never started.
        daemon_ = -1;
        error_ = std::string("cannot start dbus-daemon: ") + std::strerror(spawned);
        ::close(out[0]);
        return;
    }
    // The daemon prints its address once it listens; read up to the end of that line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Stops at the first newline, or after 4096 bytes.
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        // Each poll waits only for what is left of the 10 second budget; a timeout or poll error
        // ends the read.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        const ssize_t count = ::read(out[0], chunk, sizeof chunk);
        if (count <= 0) break;
        line.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    const auto end = line.find('\n');
    // end == 0 means an empty first line. The daemon keeps running in this case and is still
    // killed by the destructor.
    if (end == std::string::npos || end == 0) {
        error_ = "dbus-daemon printed no address";
        return;
    }
    address_ = line.substr(0, end);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (previousAddress_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

} // namespace sc::script::test
