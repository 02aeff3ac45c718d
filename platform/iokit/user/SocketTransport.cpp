#include "SocketTransport.h"

#include "platform/core/KernelValues.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/HopTrace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace sc::iokit {

namespace {
// A reply later than this means the daemon is stuck; the caller gets an error instead of hanging.
constexpr auto kReplyTimeout = std::chrono::seconds(10);
} // namespace

std::string SocketTransport::defaultPath()
{
    if (const char* explicitPath = std::getenv("SWIFTCREST_REGISTRY_SOCKET"); explicitPath && *explicitPath) {
        return explicitPath;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime && *runtime ? runtime : "/tmp") + "/swiftcrest-driverd.sock";
}

SocketTransport::SocketTransport(std::string path) : path_(std::move(path)), buffer_(64 * 1024)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(address.sun_path)) {
        error_ = "socket path too long: " + path_;
        return;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    pokeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pokeFd_ < 0) {
        error_ = std::string("eventfd: ") + std::strerror(errno);
        return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error_ = "cannot reach swiftcrest-driverd at " + path_ + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    open_ = true;
    reader_ = std::thread([this] { readLoop(); });
}

SocketTransport::~SocketTransport()
{
    {
        std::lock_guard lock(mutex_);
        open_ = false; // our own hang-up is no loss to report
        replied_.notify_all();
        readerTurn_.notify_all();
    }
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (pokeFd_ >= 0) pokeReader();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    if (pokeFd_ >= 0) ::close(pokeFd_);
}

bool SocketTransport::connected() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

void SocketTransport::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void SocketTransport::setLostHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    lostHandler_ = std::move(handler);
}

void SocketTransport::fail(const std::string& why)
{
    std::function<void()> lost;
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            std::fprintf(stderr, "swiftcrest: registry connection lost: %s\n", why.c_str());
            lost = std::exchange(lostHandler_, nullptr);
        }
        open_ = false;
        replied_.notify_all();
        readerTurn_.notify_all();
    }
    if (lost) lost();
}

void SocketTransport::pokeReader()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(pokeFd_, &one, sizeof(one));
}

core::Ref<core::Dictionary> SocketTransport::call(const core::Dictionary& request)
{
    auto framed = request.copy();
    std::int64_t seq;
    bool poke;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return nullptr;
        seq = nextSeq_++;
        waiting_.insert(seq);
        ++callers_;
        poke = readerReading_;
    }
    // The reader thread leaves the socket while the request is on its way.
    if (poke) pokeReader();
    framed->set("seq", OSNumber::int64(seq));
    const auto frame = encodeFrame(*framed);
    auto giveUp = [&] {
        std::lock_guard lock(mutex_);
        waiting_.erase(seq);
        if (--callers_ == 0) readerTurn_.notify_one();
        return core::Ref<core::Dictionary>();
    };
    if (frame.empty()) return giveUp();
    {
        std::lock_guard lock(writeMutex_);
        std::size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(std::string("send: ") + std::strerror(errno));
                return giveUp();
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    std::unique_lock lock(mutex_);
    while (open_ && !replies_.contains(seq) && std::chrono::steady_clock::now() < deadline) {
        if (reading_) {
            // Another call reads (it hands this reply on), or the reader thread, poked, is
            // about to leave the socket.
            replied_.wait_until(lock, deadline);
            continue;
        }
        reading_ = true;
        lock.unlock();
        readOnce(deadline, false);
        lock.lock();
        reading_ = false;
        replied_.notify_all(); // another call may read now
    }
    waiting_.erase(seq);
    if (--callers_ == 0) readerTurn_.notify_one(); // the reader thread takes the socket again
    auto it = replies_.find(seq);
    if (it == replies_.end()) return nullptr;
    auto reply = std::move(it->second);
    replies_.erase(it);
    return reply;
}

bool SocketTransport::readOnce(std::chrono::steady_clock::time_point deadline, bool reader)
{
    pollfd fds[2] = {{fd_, POLLIN, 0}, {pokeFd_, POLLIN, 0}};
    int timeoutMs = -1;
    if (!reader) {
        const auto left = deadline - std::chrono::steady_clock::now();
        timeoutMs = static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    const int ready = ::poll(fds, reader ? 2 : 1, timeoutMs);
    if (ready <= 0) return false; // the deadline, or a signal: the caller looks again
    if (reader && (fds[1].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const auto read = ::read(pokeFd_, &count, sizeof(count));
        return false;
    }
    if (!fds[0].revents) return false;
    ssize_t n;
    do {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
        fail(n == 0 ? "closed by swiftcrest-driverd" : std::string("recv: ") + std::strerror(errno));
        return false;
    }
    if (!decoder_.feed({buffer_.data(), static_cast<std::size_t>(n)})) {
        fail("bad frame from swiftcrest-driverd: " + decoder_.error());
        ::shutdown(fd_, SHUT_RDWR);
        return false;
    }
    while (decoder_.hasMessage()) {
        auto message = decoder_.takeMessage();
        markHop(Hop::FrameReceived);
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (!message->contains("event")) {
                auto* seq = message->getAs<OSNumber>("seq");
                if (seq && waiting_.contains(seq->int64Value())) replies_[seq->int64Value()] = message;
                replied_.notify_all();
                continue;
            }
            handler = handler_;
        }
        // Events are handed on before the socket is left to another thread, so they keep
        // their order whoever reads them.
        if (handler) handler(message);
    }
    return true;
}

void SocketTransport::readLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Calls waiting for replies read for themselves; the thread waits (without a time
        // limit, so an idle program never wakes) until none does.
        readerTurn_.wait(lock, [this] { return !open_ || (!reading_ && callers_ == 0); });
        if (!open_) return;
        reading_ = true;
        readerReading_ = true;
        lock.unlock();
        readOnce({}, true);
        lock.lock();
        reading_ = false;
        readerReading_ = false;
        replied_.notify_all();
    }
}

} // namespace sc::iokit
