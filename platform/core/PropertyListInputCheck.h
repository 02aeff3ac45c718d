#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sc::core {

// Largest property list read from a file or a buffer.
inline constexpr std::size_t kMaxPropertyListSize = 16 * 1024 * 1024;
// Deepest nesting of containers accepted in either direction.
inline constexpr int kMaxPropertyListDepth = 256;

// What reading one property list cost: the input bytes the checks below looked at (each object
// once, however often it is referenced) and the bytes of values built, counted as below.
struct PropertyListReadCost {
    std::size_t examined = 0;
    std::size_t built = 0;
};

// The count of bytes a read builds: every value costs kPropertyListValueCost plus its contents
// (string and data bytes, 8 per number, kPropertyListElementCost per array element or dictionary
// entry), and a value referenced from several places counts once per reference.
inline constexpr std::size_t kPropertyListValueCost = 32;
inline constexpr std::size_t kPropertyListElementCost = 16;

// A list may build at most this many bytes for each byte it holds, and 1 MiB whatever its size,
// so a small binary list cannot expand into gigabytes by referencing one object many times.
inline constexpr std::size_t kPropertyListBuildFactor = 16;
inline constexpr std::size_t kPropertyListBuildFloor = 1024 * 1024;

constexpr std::size_t propertyListBuildLimit(std::size_t inputSize)
{
    const std::size_t scaled = inputSize * kPropertyListBuildFactor;
    return scaled > kPropertyListBuildFloor ? scaled : kPropertyListBuildFloor;
}

// Why text cannot be a property-list string or key and come back exactly ("holds a NUL
// character", "is not valid UTF-8": files and the binary format carry neither), or null when it
// can.
const char* propertyListTextFault(std::string_view text);

// Checks a binary list before the parsing library sees it, in time linear in its size: every
// object reachable from the root is well formed and lies before the offset table, no string
// holds a NUL (the library aborts on such a dictionary key), nothing contains itself, nesting
// stays within kMaxPropertyListDepth, and the values built stay within
// propertyListBuildLimit (the library copies a referenced object once per reference). An empty
// text when the list may be parsed, otherwise the reason.
std::string checkBinaryPropertyList(std::span<const std::uint8_t> bytes, PropertyListReadCost& cost);

// Checks an XML list before the parsing library sees it: no NUL byte (XML has none) and element
// nesting not far beyond kMaxPropertyListDepth (the library frees its tree recursively, so a
// deeply nested list would overflow the stack). Counts elements conservatively: tags inside
// comments count too.
std::string checkXmlPropertyList(std::span<const std::uint8_t> bytes);

} // namespace sc::core
