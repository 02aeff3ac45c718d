/*
 * Connects to the daemon's Unix socket, checks the peer's uid, then starts a reader thread. Each
 * call tags its request with a fresh seq, records it in waiting_, sends the frame under
 * writeMutex_ and waits on replied_. The reader decodes frames, files replies by seq in replies_
 * and hands events to the handler. fail ends the connection, waking all waiters.
 */
#include "SocketTransport.h"

#include "platform/core/KernelValues.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/HopTrace.h"
#include "platform/iokit/SystemService.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sc::iokit {

namespace {
// A reply later than this means the daemon is stuck; the caller gets an error instead of hanging.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

// The service user's uid, when the machine has that user.
std::optional<uid_t> serviceUid()
{
    // An entry that does not fit this buffer gives an error and counts as no such user.
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(kServiceUserName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return found->pw_uid;
}

} // namespace

std::string SocketTransport::defaultPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* explicitPath = std::getenv("SWIFTCREST_REGISTRY_SOCKET"); explicitPath && *explicitPath) {
        return explicitPath;
    }
    return kSystemSocketPath;
}

std::string SocketTransport::refusalOf(uid_t daemonUid, uid_t self, std::optional<uid_t> serviceUid)
{
    // An absent serviceUid matches no uid. For example, daemon 1000 with self 1000 is trusted,
    // while daemon 1001 with self 1000 and no service user is refused.
    if (daemonUid == 0 || daemonUid == self || daemonUid == serviceUid) return {};
    return "it runs as uid " + std::to_string(daemonUid) + ", which is neither root, this user (uid " +
           std::to_string(self) + ") nor the service user " + kServiceUserName;
}

SocketTransport::SocketTransport(std::string path) : path_(std::move(path))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(address.sun_path)) {
        error_ = "socket path too long: " + path_;
        return;
    }
    // The +1 copies the terminating zero, for which the size check above left room.
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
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
    // Whoever listens there gets every setting and key this program sends: only a daemon run by
    // root, this user or the service user is spoken to.
    ucred peer{};
    socklen_t length = sizeof(peer);
    std::string refusal = ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
                              ? std::string("cannot tell who it runs as: ") + std::strerror(errno)
                              : refusalOf(peer.uid, ::geteuid(), serviceUid());
    if (!refusal.empty()) {
        error_ = "refusing the daemon at " + path_ + ": " + refusal;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Set before the reader starts, so a failure it reports is printed as a loss.
    open_ = true;
    reader_ = std::thread([this] { readLoop(); });
}

SocketTransport::~SocketTransport()
{
    {
        std::lock_guard lock(mutex_);
        open_ = false; // our own hang-up is no loss to report
    }
    // Shutdown ends the reader's blocked recv so join can finish. The descriptor is closed only
    // after join, so the reader never reads a closed descriptor.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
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
        // Only the first failure prints and runs the lost handler; a second, such as reader and
        // sender both failing, only wakes waiters.
        if (open_) {
            std::fprintf(stderr, "swiftcrest: registry connection lost: %s\n", why.c_str());
            lost = std::exchange(lostHandler_, nullptr);
        }
        open_ = false;
        // Waiting callers see open_ false and return null at once instead of waiting out the
        // timeout.
        replied_.notify_all();
    }
    if (lost) lost();
}

core::Ref<core::Dictionary> SocketTransport::call(const core::Dictionary& request)
{
    auto framed = request.copy();
    std::int64_t seq;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return nullptr;
        seq = nextSeq_++;
        // Registered before sending, so a reply that comes before this thread starts waiting is
        // still kept.
        waiting_.insert(seq);
    }
    framed->set("seq", OSNumber::int64(seq));
    const auto frame = encodeFrame(*framed);
    auto giveUp = [&] {
        std::lock_guard lock(mutex_);
        waiting_.erase(seq);
        return core::Ref<core::Dictionary>();
    };
    if (frame.empty()) return giveUp();
    {
        // Keeps each frame's bytes together when several threads send; it is separate from mutex_
        // so the reader can file replies meanwhile.
        std::lock_guard lock(writeMutex_);
        std::size_t sent = 0;
        while (sent < frame.size()) {
            // MSG_NOSIGNAL makes a closed peer give an error rather than SIGPIPE.
            const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(std::string("send: ") + std::strerror(errno));
                return giveUp();
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    std::unique_lock lock(mutex_);
    // After ten seconds the call gives up; its seq leaves waiting_, so a later reply is dropped by
    // the reader.
    const bool arrived = replied_.wait_for(lock, kReplyTimeout, [&] { return !open_ || replies_.contains(seq); });
    waiting_.erase(seq);
    auto it = replies_.find(seq);
    if (!arrived || it == replies_.end()) return nullptr;
    auto reply = std::move(it->second);
    replies_.erase(it);
    return reply;
}

void SocketTransport::readLoop()
{
    FrameDecoder decoder;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n == 0 ? "closed by swiftcrest-driverd" : std::string("recv: ") + std::strerror(errno));
            return;
        }
        // A frame may span several reads, or one read may hold several frames.
        if (!decoder.feed({buffer, static_cast<std::size_t>(n)})) {
            fail("bad frame from swiftcrest-driverd: " + decoder.error());
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        while (decoder.hasMessage()) {
            auto message = decoder.takeMessage();
            markHop(Hop::FrameReceived);
            EventHandler handler;
            // Messages with an "event" key are events; all others are replies, matched by seq.
            const bool isReply = !message->contains("event");
            {
                std::lock_guard lock(mutex_);
                if (isReply) {
                    auto* seq = message->getAs<OSNumber>("seq");
                    if (seq && waiting_.contains(seq->int64Value())) replies_[seq->int64Value()] = message;
                } else {
                    handler = handler_;
                }
            }
            // Woken after the lock is let go, the caller does not wake only to wait for it.
            if (isReply) replied_.notify_all();
            else if (handler) handler(message);
        }
    }
}

} // namespace sc::iokit
