#pragma once

// Binary property lists built by hand to make a reader do more work than their size suggests.
// Shared by the reader's tests and its benchmark.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sc::core::crafted {

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An ASCII string object of `length` 'x' bytes, its length as a 4-byte integer object.
inline void appendLongString(std::vector<std::uint8_t>& out, std::size_t length)
{
    out.push_back(0x5F);
    out.push_back(0x12);
    appendBigEndian(out, length, 4);
    out.insert(out.end(), length, 'x');
}

// Offset table (4-byte offsets), then the trailer.
inline void finish(std::vector<std::uint8_t>& out, const std::vector<std::uint64_t>& offsets, std::uint8_t refSize,
                   std::uint64_t root)
{
    const std::uint64_t table = out.size();
    for (auto offset : offsets) appendBigEndian(out, offset, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(refSize);
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, root, 8);
    appendBigEndian(out, table, 8);
}

// About `size` bytes: one string of half the size, and an offset table filling the rest whose
// every entry points at that string.
inline std::vector<std::uint8_t> offsetTableAtOneString(std::size_t size)
{
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    appendLongString(out, size / 2);
    const std::size_t entries = (size - out.size() - 32) / 4;
    finish(out, std::vector<std::uint64_t>(entries, 8), 4, 0);
    return out;
}

// An array holding `references` references to one string of `length` bytes.
inline std::vector<std::uint8_t> referencesToOneString(std::size_t references, std::size_t length)
{
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    out.push_back(0xAF);
    out.push_back(0x12);
    appendBigEndian(out, references, 4);
    out.insert(out.end(), references, 1); // one-byte references to object 1
    const std::uint64_t string = out.size();
    appendLongString(out, length);
    finish(out, {8, string}, 1, 0);
    return out;
}

} // namespace sc::core::crafted
