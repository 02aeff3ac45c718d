#pragma once

#include "RegistryServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace sc::iokit {

// Serves a RegistryServer on a Unix socket: one thread polls the listening socket and every
// client. Requests are answered in the order they come, except those that wait on a mouse (a
// property set, a USB device request): they are answered when the mouse is done, while the
// poll thread goes on serving. An event or such a late reply from any thread goes straight
// into its client's socket when nothing waits before it and the socket takes it at once;
// otherwise it is queued on its connection and written by the poll thread, so the driver never
// waits for a client. Each turn of the poll loop takes at most kReadPerTurn bytes from each
// client, so one that keeps sending cannot keep the others waiting. A client whose frame is too
// large or malformed, or who stops reading, loses its connection; the others go on. Each
// connection carries its peer's user (SO_PEERCRED), which the registry's access policy checks.
class SocketServer {
public:
    explicit SocketServer(RegistryServer& registry);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Binds `path` with `mode` (0600: this user only; 0666: every user, the registry's access
    // policy deciding what each may do). A stale socket file (nobody answers on it) is replaced;
    // a live one, or anything at `path` that is not a socket, is an error. Empty on success,
    // else why not.
    std::string listen(const std::string& path, mode_t mode = 0600);
    // Serves on a listening socket handed over by the service manager (socket activation); its
    // file stays the manager's. Empty on success, else why not.
    std::string adopt(int listeningFd);

    // Serves until stop() (from any thread, or a signal handler's thread).
    void serve();
    void stop();

    // Connections being served, for tests and diagnostics.
    std::size_t connectionCount() const;

    // A connection whose unwritten replies and events pass this many bytes has stopped reading.
    static constexpr std::size_t kMaxPendingOutput = 8 * 1024 * 1024;
    // Bytes taken from one client in one turn of the poll loop.
    static constexpr std::size_t kReadPerTurn = 64 * 1024;

private:
    struct Client;

    void accept();
    bool readFrom(Client& client);  // false: close it
    bool writeTo(Client& client);   // false: close it
    // Queues the frame after what already waits; with `writeNow` and nothing waiting, writes
    // what the socket takes at once. True when the poll thread has something to do for the
    // client (write, or hang up).
    bool queue(Client& client, std::vector<std::uint8_t> frame, bool writeNow);
    void close(int fd);
    void wake();
    // Queues the reply for `client`, from the poll thread or, later, from a mouse's thread.
    RegistryServer::Replier replierFor(Client& client);

    RegistryServer& registry_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread::id pollThread_; // set by serve before any request is read
    // Out of descriptors: the listening socket rests until a client leaves or a while passes,
    // since a waiting connection keeps it readable and polling it would spin. Poll thread only.
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
    bool exhaustionReported_ = false;
    mutable std::mutex mutex_; // guards clients_
    std::map<int, std::shared_ptr<Client>> clients_;
};

} // namespace sc::iokit
