#pragma once

#include "RegistryServer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sc::iokit {

// Serves a RegistryServer on a Unix socket: one thread polls the listening socket and every
// client. Requests are answered in the order they come; events from any thread are queued on
// their connection and written by the same thread, so the driver never waits for a client. A
// client whose frame is too large or malformed, or who stops reading, loses its connection; the
// others go on.
class SocketServer {
public:
    explicit SocketServer(RegistryServer& registry);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Binds `path` with mode 0600. A stale socket file (nobody answers on it) is replaced; a live
    // one is an error. Empty on success, else why not.
    std::string listen(const std::string& path);

    // Serves until stop() (from any thread, or a signal handler's thread).
    void serve();
    void stop();

    // Connections being served, for tests and diagnostics.
    std::size_t connectionCount() const;

    // A connection whose unwritten events pass this many bytes has stopped reading.
    static constexpr std::size_t kMaxPendingOutput = 8 * 1024 * 1024;

private:
    struct Client;

    void accept();
    bool readFrom(Client& client);  // false: close it
    bool writeTo(Client& client);   // false: close it
    void close(int fd);
    void wake();

    RegistryServer& registry_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_; // guards clients_
    std::map<int, std::shared_ptr<Client>> clients_;
};

} // namespace sc::iokit
