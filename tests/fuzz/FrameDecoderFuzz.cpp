// The daemon's frame decoder against arbitrary bytes, cut into arbitrary pieces: it must never
// crash, read out of bounds or take anything after a bad frame, and what it takes can be
// encoded again.
#include "platform/iokit/FrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses how the stream is cut, as a socket might deliver it.
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    sc::iokit::FrameDecoder decoder;
    bool good = true;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = at + piece <= size ? piece : size - at;
        const bool accepted = decoder.feed({data + at, n});
        if (!good && accepted) std::abort(); // a bad stream stays bad
        good = accepted;
        while (decoder.hasMessage()) {
            auto message = decoder.takeMessage();
            if (!message) std::abort();
            (void)sc::iokit::encodeFrame(*message);
        }
    }
    return 0;
}
