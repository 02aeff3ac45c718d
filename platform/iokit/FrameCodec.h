#pragma once

#include "platform/core/Values.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace sc::iokit {

// Frames of the registry socket: a 4-byte big-endian length, then that many bytes of a binary
// property list whose root is a dictionary. An XML list is refused like any other bad frame.
inline constexpr std::size_t kMaxFrameSize = 1024 * 1024;

// Empty when the dictionary cannot be encoded or would be too large.
std::vector<std::uint8_t> encodeFrame(const core::Dictionary& message);

// Cuts a byte stream into messages. After an error (a frame too large, or one that is not a
// property-list dictionary) the stream cannot be trusted: the decoder takes nothing more.
class FrameDecoder {
public:
    // False once the stream is bad; `error()` says why.
    bool feed(std::span<const std::uint8_t> bytes);
    bool hasMessage() const noexcept { return !messages_.empty(); }
    core::Ref<core::Dictionary> takeMessage();
    const std::string& error() const noexcept { return error_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::deque<core::Ref<core::Dictionary>> messages_;
    std::string error_;
};

} // namespace sc::iokit
