#pragma once

#include "platform/core/Values.h"
#include "platform/iokit/FrameCodec.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// A client of the daemon's socket that writes frames itself, for what the library's transport
// never does: pipelining, not reading, bad frames. Every wait is bounded.
class RawClient {
public:
    explicit RawClient(const std::string& path);
    // Connected as `uid` (and group `uid`): a child process of that user connects and hands the
    // connection over, so the daemon sees that user as its peer. Needs root.
    RawClient(const std::string& path, uid_t uid);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the connection was refused (or, with a full backlog, would have to wait).
    bool connected() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // Sends all of `bytes`, waiting at most 10 s for room; false when the daemon hung up.
    bool send(std::span<const std::uint8_t> bytes);
    // The next message, or null when none came within `timeoutMs` or the stream ended.
    sc::core::Ref<sc::core::Dictionary> receive(int timeoutMs);
    // Whether the daemon hangs up within `timeoutMs`; what it sent stays unread.
    bool waitForHangUp(int timeoutMs);
    void close();

private:
    int fd_ = -1;
    sc::iokit::FrameDecoder decoder_;
};

using RequestFields = std::initializer_list<std::pair<const char*, sc::core::Ref<sc::core::Object>>>;

// The frame of a request.
std::vector<std::uint8_t> requestFrame(const char* op, std::int64_t seq, RequestFields fields = {});

// Opens a connection to the HID system (match, serviceOpen; sequence numbers 1 and 2, replies
// read): its "connect", or null.
sc::core::Ref<sc::core::Object> openHidConnect(RawClient& client);
// The frame of a posted event of `kind` (a HidEvent kind).
std::vector<std::uint8_t> hidPostFrame(std::int64_t seq, const sc::core::Ref<sc::core::Object>& connect, int kind,
                                       int keyCode, std::uint32_t flags = 0);
