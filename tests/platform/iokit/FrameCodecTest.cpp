/*
 * Checks frames made of a four-byte big-endian length followed by a binary property-list
 * dictionary. One test feeds two encoded frames split at many points and expects both dictionaries
 * back, intact and in order. The other feeds malformed frames and expects the decoder to fail,
 * record an error, yield no message and refuse all later input.
 */
#include "platform/core/KernelValues.h"
#include "platform/core/PropertyList.h"
#include "platform/iokit/FrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sc::iokit;
using sc::core::make;

namespace {

// Prefixes the body with its length, most significant byte first: a 4-byte body gives 00 00 00 04
// followed by the body.
std::vector<std::uint8_t> frameAround(std::vector<std::uint8_t> body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    // Built in place: GCC 12 at -O3 misreads an insert after a four-byte initializer list.
    std::vector<std::uint8_t> frame(4 + body.size());
    frame[0] = static_cast<std::uint8_t>(n >> 24);
    frame[1] = static_cast<std::uint8_t>(n >> 16);
    frame[2] = static_cast<std::uint8_t>(n >> 8);
    frame[3] = static_cast<std::uint8_t>(n);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
}

} // namespace

TEST(FrameCodec, MessagesSurviveBeingCutAnywhere)
{
    auto first = make<OSDictionary>();
    first->set("op", make<OSString>("match"));
    first->set("seq", OSNumber::int64(1));
    auto second = make<OSDictionary>();
    second->set("data", make<OSData>(std::vector<std::uint8_t>(300, 0xAB)));
    auto stream = encodeFrame(*first);
    auto more = encodeFrame(*second);
    stream.insert(stream.end(), more.begin(), more.end());

    // Steps of 7 start at a cut of 0 and also land inside headers and bodies, so the decoder must
    // keep partial input across feeds.
    for (std::size_t cut = 0; cut <= stream.size(); cut += 7) {
        FrameDecoder decoder;
        // feed returns true while the stream is well formed, even when the bytes so far end
        // mid-frame.
        ASSERT_TRUE(decoder.feed(std::span(stream).first(cut)));
        ASSERT_TRUE(decoder.feed(std::span(stream).subspan(cut)));
        auto a = decoder.takeMessage();
        auto b = decoder.takeMessage();
        ASSERT_TRUE(a && b) << cut;
        EXPECT_TRUE(sc::core::isEqual(a.get(), first.get()));
        EXPECT_TRUE(sc::core::isEqual(b.get(), second.get()));
        EXPECT_FALSE(decoder.hasMessage());
    }
}

TEST(FrameCodec, BadFramesPoisonTheStream)
{
    auto array = sc::core::encodePropertyList(make<OSArray>().get(), sc::core::PropertyListFormat::Binary).bytes;
    auto xml = sc::core::encodePropertyList(make<OSDictionary>().get(), sc::core::PropertyListFormat::XML).bytes;
    const std::vector<std::vector<std::uint8_t>> cases{
        {0x00, 0x10, 0x00, 0x01},            // over the limit
        {0x00, 0x00, 0x00, 0x00},            // empty frame
        frameAround({'n', 'o', 'p', 'e'}),   // not a property list
        frameAround(array),                  // not a dictionary
        frameAround(xml),                    // a dictionary, but not a binary list
    };
    for (const auto& bytes : cases) {
        FrameDecoder decoder;
        EXPECT_FALSE(decoder.feed(bytes));
        EXPECT_FALSE(decoder.error().empty());
        EXPECT_FALSE(decoder.hasMessage());
        auto fine = encodeFrame(*make<OSDictionary>());
        // Once it has failed, the decoder rejects even a valid frame.
        EXPECT_FALSE(decoder.feed(fine)); // nothing more is taken
    }
}
