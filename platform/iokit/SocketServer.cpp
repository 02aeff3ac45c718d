#include "SocketServer.h"

#include "FrameCodec.h"
#include "HopTrace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sc::iokit {

struct SocketServer::Client : std::enable_shared_from_this<SocketServer::Client> {
    int fd = -1;
    FrameDecoder decoder;
    std::shared_ptr<RegistryServer::Connection> connection;
    std::mutex outMutex; // guards the fields below
    std::vector<std::uint8_t> out;
    std::size_t outSent = 0; // bytes at the front of `out` already written
    bool overflowed = false;
};

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Why `path` cannot be bound, or empty when it is free (again): only a socket file that nobody
// answers on is removed, since anything else there may be someone's data or a live server.
std::string clearPath(const std::string& path, const sockaddr_un& address)
{
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) {
        return errno == ENOENT ? std::string() : "cannot use " + path + ": " + std::strerror(errno);
    }
    if (!S_ISSOCK(existing.st_mode)) return path + " exists and is not a socket; not replacing it";
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::string("socket: ") + std::strerror(errno);
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int why = errno;
    ::close(probe);
    if (connected == 0) return "another swiftcrest-driverd already serves " + path;
    if (why != ECONNREFUSED) return "cannot tell whether " + path + " is in use: " + std::strerror(why);
    if (::unlink(path.c_str()) != 0) return "cannot replace the stale socket " + path + ": " + std::strerror(errno);
    return {};
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

} // namespace

SocketServer::SocketServer(RegistryServer& registry)
    : registry_(registry), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

SocketServer::~SocketServer()
{
    std::map<int, std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
    }
    for (auto& [fd, client] : clients) {
        registry_.disconnect(client->connection);
        ::close(fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string SocketServer::listen(const std::string& path, mode_t mode)
{
    sockaddr_un address;
    if (!fillAddress(path, address)) return "socket path too long: " + path;
    if (auto why = clearPath(path, address); !why.empty()) return why;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return std::string("socket: ") + std::strerror(errno);
    // The socket never exists with wider permissions than asked for.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindErrno = errno;
    ::umask(previous);
    if (bound != 0 || ::chmod(path.c_str(), mode) != 0 || ::listen(listenFd_, 16) != 0) {
        const std::string why = std::string("cannot listen on ") + path + ": " + std::strerror(bound ? bindErrno : errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return why;
    }
    path_ = path;
    return {};
}

std::string SocketServer::adopt(int listeningFd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(listeningFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return "the socket handed over is not a stream socket";
    }
    const int flags = ::fcntl(listeningFd, F_GETFL);
    if (flags < 0 || ::fcntl(listeningFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(listeningFd, F_SETFD, FD_CLOEXEC) != 0) {
        return std::string("cannot take the socket handed over: ") + std::strerror(errno);
    }
    listenFd_ = listeningFd;
    return {};
}

void SocketServer::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
}

void SocketServer::stop()
{
    stopping_ = true;
    wake();
}

std::size_t SocketServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return clients_.size();
}

void SocketServer::accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (outOfDescriptors(errno)) {
                if (!exhaustionReported_) {
                    std::fprintf(stderr, "swiftcrest-driverd: cannot take a new client (%s); it waits until a "
                                         "descriptor is free\n", std::strerror(errno));
                }
                exhaustionReported_ = true;
                acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptRetry;
            }
            return; // EAGAIN, or a client that gave up meanwhile
        }
        exhaustionReported_ = false;
        // Who is on the other end decides what it may do (the registry's access policy).
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            std::fprintf(stderr, "swiftcrest-driverd: closing a client whose user cannot be told: %s\n",
                         std::strerror(errno));
            ::close(fd);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->fd = fd;
        std::weak_ptr<Client> weak = client;
        client->connection = registry_.connect([this, weak](const core::Ref<core::Dictionary>& message) {
            auto target = weak.lock();
            if (!target) return;
            auto frame = encodeFrame(*message);
            if (frame.empty()) {
                std::fprintf(stderr, "swiftcrest-driverd: an event too large for a frame was not sent\n");
                return;
            }
            if (queue(*target, std::move(frame), true)) wake();
        }, peer.uid);
        std::lock_guard lock(mutex_);
        clients_[fd] = std::move(client);
    }
}

bool SocketServer::queue(Client& client, std::vector<std::uint8_t> frame, bool writeNow)
{
    std::lock_guard lock(client.outMutex);
    if (client.overflowed) return false;
    std::size_t sent = 0;
    if (writeNow && client.outSent == client.out.size() && !stopping_) {
        // Nothing waits before it: straight into the socket, without waking the poll thread.
        // The socket does not block, so a driver thread calling here never waits for a client;
        // what does not fit, or an error, is left to the poll thread. Once the server stops,
        // nothing is written any more: clients hear of the end as the connection closing, not
        // as the events of its mice going away.
        for (;;) {
            const ssize_t n = ::send(client.fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
            if (sent == frame.size()) {
                markHop(Hop::FrameSent);
                return false;
            }
        }
    }
    if (client.out.size() - client.outSent + frame.size() - sent > kMaxPendingOutput) {
        // It has stopped reading: nothing more is kept for it, and the poll thread hangs up.
        client.overflowed = true;
        std::vector<std::uint8_t>().swap(client.out);
        client.outSent = 0;
        return true;
    }
    client.out.insert(client.out.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.end());
    return true;
}

bool SocketServer::readFrom(Client& client)
{
    std::uint8_t buffer[kReadPerTurn];
    ssize_t n;
    do {
        n = ::recv(client.fd, buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    if (!client.decoder.feed({buffer, static_cast<std::size_t>(n)})) {
        std::fprintf(stderr, "swiftcrest-driverd: closing a client: %s\n", client.decoder.error().c_str());
        return false;
    }
    while (client.decoder.hasMessage()) {
        {
            std::lock_guard lock(client.outMutex);
            if (client.overflowed) return true; // no more work for it: writeTo hangs up
        }
        auto request = client.decoder.takeMessage();
        markHop(Hop::RequestDecoded);
        registry_.handle(*client.connection, *request, replierFor(client));
    }
    return true;
}

RegistryServer::Replier SocketServer::replierFor(Client& client)
{
    std::weak_ptr<Client> weak = client.shared_from_this();
    return [this, weak](const core::Ref<core::Dictionary>& reply) {
        auto target = weak.lock();
        if (!target) return; // the client has gone meanwhile
        auto frame = encodeFrame(*reply);
        if (frame.empty()) {
            // Too large for a frame: the caller hears so rather than waiting in vain.
            auto refusal = core::make<core::Dictionary>();
            if (auto* seq = reply->get("seq")) refusal->set("seq", core::Ref<core::Object>::retain(seq));
            refusal->set("status", core::Number::int64(kIOReturnNoSpace));
            frame = encodeFrame(*refusal);
        }
        if (std::this_thread::get_id() == pollThread_) {
            queue(*target, std::move(frame), false); // the turn's replies leave together, after it
        } else if (queue(*target, std::move(frame), true)) {
            // Answered later from a mouse's thread, like an event.
            wake();
        }
    };
}

bool SocketServer::writeTo(Client& client)
{
    std::lock_guard lock(client.outMutex);
    if (client.overflowed) {
        std::fprintf(stderr, "swiftcrest-driverd: closing a client that stopped reading\n");
        return false;
    }
    auto& out = client.out;
    while (client.outSent < out.size()) {
        const ssize_t n = ::send(client.fd, out.data() + client.outSent, out.size() - client.outSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        client.outSent += static_cast<std::size_t>(n);
        markHop(Hop::FrameSent);
    }
    // Written bytes leave the buffer once they are half of it, so each byte moves at most once.
    if (client.outSent == out.size()) {
        if (out.capacity() > kReadPerTurn) {
            std::vector<std::uint8_t>().swap(out); // a burst's buffer is not kept
        } else {
            out.clear();
        }
        client.outSent = 0;
    } else if (client.outSent >= out.size() / 2) {
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(client.outSent));
        client.outSent = 0;
    }
    return true;
}

void SocketServer::close(int fd)
{
    std::shared_ptr<Client> client;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(fd);
        if (it == clients_.end()) return;
        client = std::move(it->second);
        clients_.erase(it);
    }
    registry_.disconnect(client->connection);
    ::close(fd);
    acceptPausedUntil_ = {}; // a descriptor is free
}

void SocketServer::serve()
{
    pollThread_ = std::this_thread::get_id();
    while (!stopping_) {
        // While out of descriptors the listening socket is left out and retried after a while.
        int timeoutMs = -1;
        const auto now = std::chrono::steady_clock::now();
        if (acceptPausedUntil_ > now) {
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil_ - now).count());
        }
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, static_cast<short>(timeoutMs < 0 ? POLLIN : 0), 0}};
        {
            std::lock_guard lock(mutex_);
            for (const auto& [fd, client] : clients_) {
                std::lock_guard outLock(client->outMutex);
                const bool writing = client->outSent < client->out.size() || client->overflowed;
                fds.push_back({fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
            }
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "swiftcrest-driverd: poll: %s\n", std::strerror(errno));
            return;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
        }
        const bool retryDue = timeoutMs >= 0 && std::chrono::steady_clock::now() >= acceptPausedUntil_;
        if ((fds[1].revents & POLLIN) || retryDue) accept();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            std::shared_ptr<Client> client;
            {
                std::lock_guard lock(mutex_);
                auto it = clients_.find(fds[i].fd);
                if (it != clients_.end()) client = it->second;
            }
            if (!client) continue;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = readFrom(*client);
            // Replies just made and events queued meanwhile go out now.
            if (keep) keep = writeTo(*client);
            if (!keep) close(client->fd);
        }
    }
}

} // namespace sc::iokit
