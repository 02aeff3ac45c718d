/*
 * Speaks the daemon's framed socket protocol by hand. Connections are non-blocking Unix stream
 * sockets. send polls for room until a 10 s deadline, and receive feeds raw bytes into a
 * FrameDecoder until a whole message is buffered. connectAs gets a socket connected under another
 * uid from a forked child, which passes the descriptor back with SCM_RIGHTS. The free functions
 * build request frames from a dictionary holding "op" and "seq", and openHidConnect chains match
 * and serviceOpen on one client to get its connect object.
 */
#include "RawClient.h"

#include "platform/core/KernelValues.h"
#include "platform/iokit/IORegistry.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Upper bound on how long send waits for room in the socket buffer.
constexpr int kSendTimeoutMs = 10000;

// A connected socket to `path`, or -1.
int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path; a longer path gives -1 instead of
    // being cut short.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so neither the connect nor any later call waits indefinitely; send and receive
    // do their waiting through poll.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One byte with room for one descriptor beside it, as SCM_RIGHTS passes it.
struct DescriptorMessage {
    DescriptorMessage()
    {
        // Set in the body, after the members the pointers refer to have been initialized.
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
};

// The peer's credentials are taken at connect: a child becomes `uid`, connects, and passes the
// socket back over a socket pair.
int connectAs(const std::string& path, uid_t uid)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        // The group is changed first, because once the uid is dropped setresgid could be refused.
        // The exit codes tell failures apart, but the parent never reads them.
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
        const int fd = connectTo(path);
        if (fd < 0) ::_exit(2);
        DescriptorMessage message;
        cmsghdr* header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        ::_exit(::sendmsg(pair[1], &message.header, 0) == 1 ? 0 : 3);
    }
    ::close(pair[1]);
    int fd = -1;
    if (child > 0) {
        pollfd readable{pair[0], POLLIN, 0};
        DescriptorMessage message;
        // Waits up to 5 s for the one byte. MSG_CMSG_CLOEXEC marks the received descriptor
        // close-on-exec, and fd stays -1 when no descriptor came.
        if (::poll(&readable, 1, 5000) == 1 && ::recvmsg(pair[0], &message.header, MSG_CMSG_CLOEXEC) == 1) {
            cmsghdr* header = CMSG_FIRSTHDR(&message.header);
            if (header && header->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
        }
        ::waitpid(child, nullptr, 0);
    }
    ::close(pair[0]);
    return fd;
}

} // namespace

RawClient::RawClient(const std::string& path) : fd_(connectTo(path)) {}

RawClient::RawClient(const std::string& path, uid_t uid) : fd_(connectAs(path, uid)) {}

RawClient::~RawClient() { close(); }

void RawClient::close()
{
    // Safe to call twice; the destructor calls it again after an explicit close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawClient::send(std::span<const std::uint8_t> bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // With MSG_NOSIGNAL, a peer that hung up gives an error that ends in false, instead of a
        // SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Only EAGAIN, or a zero return, falls through to wait for room.
        if (n < 0 && errno != EAGAIN) return false;
        // Rounding up means a fraction of a millisecond still polls: 0.4 ms left gives a 1 ms poll
        // instead of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd writable{fd_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    return fd_ >= 0;
}

sc::core::Ref<sc::core::Dictionary> RawClient::receive(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A message already buffered from an earlier read is returned without touching the socket,
    // which is what pipelined replies need.
    while (fd_ >= 0 && !decoder_.hasMessage()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return nullptr;
        std::uint8_t buffer[64 * 1024];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means the peer closed, and a failed feed means a frame the decoder rejects;
        // both give null.
        if (n <= 0 || !decoder_.feed({buffer, static_cast<std::size_t>(n)})) return nullptr;
    }
    return decoder_.takeMessage();
}

bool RawClient::waitForHangUp(int timeoutMs)
{
    pollfd hangUp{fd_, 0, 0}; // POLLHUP is reported whatever is asked for
    // Only a hang-up within the time counts; readable data alone returns false.
    return fd_ >= 0 && ::poll(&hangUp, 1, timeoutMs) == 1 && (hangUp.revents & POLLHUP);
}

std::vector<std::uint8_t> requestFrame(const char* op, std::int64_t seq, RequestFields fields)
{
    auto request = sc::core::make<OSDictionary>();
    request->set("op", sc::core::make<OSString>(op));
    request->set("seq", OSNumber::int64(seq));
    for (const auto& [key, value] : fields) request->set(key, value);
    return sc::iokit::encodeFrame(*request);
}

sc::core::Ref<sc::core::Object> openHidConnect(RawClient& client)
{
    using sc::core::Ref;
    if (!client.send(requestFrame("match", 1, {{"matching", IORegistry::serviceMatching("IOHIDSystem")}}))) return nullptr;
    auto reply = client.receive(5000);
    // Exactly one HID system service must match; zero or several give null.
    auto* handles = reply ? reply->getAs<sc::core::Array>("handles") : nullptr;
    if (!handles || handles->count() != 1) return nullptr;
    const auto hid = Ref<sc::core::Object>::retain(handles->elements()[0].get());
    // Opens that service with type 1, using sequence number 2.
    if (!client.send(requestFrame("serviceOpen", 2, {{"handle", hid}, {"type", OSNumber::int32(1)}}))) return nullptr;
    reply = client.receive(5000);
    return reply ? Ref<sc::core::Object>::retain(reply->get("connect")) : nullptr;
}

std::vector<std::uint8_t> hidPostFrame(std::int64_t seq, const sc::core::Ref<sc::core::Object>& connect, int kind,
                                       int keyCode, std::uint32_t flags)
{
    return requestFrame("hidPostEvent", seq,
                        {{"connect", connect}, {"kind", OSNumber::int32(kind)}, {"keyCode", OSNumber::int32(keyCode)},
                         {"flags", OSNumber::int64(flags)}});
}
