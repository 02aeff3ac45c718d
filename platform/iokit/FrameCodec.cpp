/*
 * Frames messages as a 4-byte big-endian length followed by a binary property list holding a
 * dictionary. encodeFrame makes one frame; FrameDecoder buffers whatever bytes arrive, decodes
 * each complete frame into a queue that takeMessage empties in order, and keeps a partial frame
 * for the next feed. The first bad frame is final: the buffer is dropped and every later feed
 * returns false.
 */
#include "FrameCodec.h"

#include "platform/core/PropertyList.h"

#include <algorithm>

namespace sc::iokit {

namespace {
// Frames carry binary lists only: nobody sends XML, and its parser is no surface to offer clients.
constexpr std::uint8_t kBinaryListMagic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
} // namespace

std::vector<std::uint8_t> encodeFrame(const core::Dictionary& message)
{
    auto encoded = core::encodePropertyList(&message, core::PropertyListFormat::Binary);
    // An encoding failure or a list over kMaxFrameSize gives an empty vector instead of a frame.
    if (!encoded.ok() || encoded.bytes.size() > kMaxFrameSize) return {};
    const auto n = static_cast<std::uint32_t>(encoded.bytes.size());
    // Example: a 42-byte list gives the header bytes 00 00 00 2A.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    frame.insert(frame.end(), encoded.bytes.begin(), encoded.bytes.end());
    return frame;
}

bool FrameDecoder::feed(std::span<const std::uint8_t> bytes)
{
    if (!error_.empty()) return false;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::size_t offset = 0;
    while (buffer_.size() - offset >= 4) {
        const std::uint8_t* head = buffer_.data() + offset;
        const std::size_t length = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                                   (std::size_t{head[2]} << 8) | std::size_t{head[3]};
        // A zero length is refused as well as one over the limit; the error names the length read.
        if (length == 0 || length > kMaxFrameSize) {
            error_ = "frame of " + std::to_string(length) + " bytes is not accepted";
            break;
        }
        // A frame still arriving stops the loop; its bytes stay in the buffer for the next feed.
        if (buffer_.size() - offset - 4 < length) break;
        // The magic is checked before parsing, so anything but a binary list is refused without
        // reaching the parser.
        if (length < sizeof(kBinaryListMagic) ||
            !std::equal(std::begin(kBinaryListMagic), std::end(kBinaryListMagic), head + 4)) {
            error_ = "malformed frame: not a binary property list";
            break;
        }
        auto parsed = core::readPropertyListAs<core::Dictionary>(std::span(head + 4, length));
        if (!parsed) {
            error_ = "malformed frame: " + parsed.error;
            break;
        }
        // Messages decoded before a bad frame in the same call stay queued.
        messages_.push_back(core::dynamicCast<core::Dictionary>(parsed.value));
        offset += 4 + length;
    }
    if (!error_.empty()) {
        buffer_.clear();
        return false;
    }
    // Only the bytes of whole decoded frames are removed.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

core::Ref<core::Dictionary> FrameDecoder::takeMessage()
{
    // Null when no message is queued.
    if (messages_.empty()) return nullptr;
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

} // namespace sc::iokit
