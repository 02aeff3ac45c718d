#include "SocketServer.h"

#include "FrameCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sc::iokit {

struct SocketServer::Client {
    int fd = -1;
    FrameDecoder decoder;
    std::shared_ptr<RegistryServer::Connection> connection;
    std::mutex outMutex; // guards the fields below
    std::vector<std::uint8_t> out;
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

// Whether a server already answers on `path`.
bool someoneListens(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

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
        ::unlink(path_.c_str());
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string SocketServer::listen(const std::string& path)
{
    sockaddr_un address;
    if (!fillAddress(path, address)) return "socket path too long: " + path;
    if (someoneListens(address)) return "another swiftcrest-driverd already serves " + path;
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return std::string("socket: ") + std::strerror(errno);
    // Only this user may connect: the socket never exists with wider permissions.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindErrno = errno;
    ::umask(previous);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
        const std::string why = std::string("cannot listen on ") + path + ": " + std::strerror(bound ? bindErrno : errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return why;
    }
    path_ = path;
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
        if (fd < 0) return; // EAGAIN, or a client that gave up meanwhile
        auto client = std::make_shared<Client>();
        client->fd = fd;
        std::weak_ptr<Client> weak = client;
        client->connection = registry_.connect([this, weak](const core::Ref<core::Dictionary>& message) {
            auto target = weak.lock();
            if (!target) return;
            auto frame = encodeFrame(*message);
            {
                std::lock_guard lock(target->outMutex);
                if (target->out.size() + frame.size() > kMaxPendingOutput) {
                    target->overflowed = true;
                } else {
                    target->out.insert(target->out.end(), frame.begin(), frame.end());
                }
            }
            wake();
        });
        std::lock_guard lock(mutex_);
        clients_[fd] = std::move(client);
    }
}

bool SocketServer::readFrom(Client& client)
{
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        if (!client.decoder.feed({buffer, static_cast<std::size_t>(n)})) {
            std::fprintf(stderr, "swiftcrest-driverd: closing a client: %s\n", client.decoder.error().c_str());
            return false;
        }
        while (client.decoder.hasMessage()) {
            auto request = client.decoder.takeMessage();
            auto reply = registry_.handle(*client.connection, *request);
            auto frame = encodeFrame(*reply);
            std::lock_guard lock(client.outMutex);
            client.out.insert(client.out.end(), frame.begin(), frame.end());
        }
    }
}

bool SocketServer::writeTo(Client& client)
{
    std::lock_guard lock(client.outMutex);
    if (client.overflowed) {
        std::fprintf(stderr, "swiftcrest-driverd: closing a client that stopped reading\n");
        return false;
    }
    std::size_t sent = 0;
    while (sent < client.out.size()) {
        const ssize_t n = ::send(client.fd, client.out.data() + sent, client.out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    client.out.erase(client.out.begin(), client.out.begin() + static_cast<std::ptrdiff_t>(sent));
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
}

void SocketServer::serve()
{
    while (!stopping_) {
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            for (const auto& [fd, client] : clients_) {
                std::lock_guard outLock(client->outMutex);
                fds.push_back({fd, static_cast<short>(POLLIN | (client->out.empty() && !client->overflowed ? 0 : POLLOUT)), 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "swiftcrest-driverd: poll: %s\n", std::strerror(errno));
            return;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
        }
        if (fds[1].revents & POLLIN) accept();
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
