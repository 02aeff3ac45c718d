/*
 * Copies bytes into or out of the span, clamped at its end, and returns how many moved.
 */
#include "IOMemoryDescriptor.h"

#include <algorithm>
#include <cstring>

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes, IOByteCount length) const noexcept
{
    // A null pointer or an offset at or past the end moves nothing; size 8, offset 6 and length 4
    // copy 2 bytes.
    if (!bytes || offset >= buffer_.size()) return 0;
    const IOByteCount n = std::min<IOByteCount>(length, buffer_.size() - offset);
    std::memcpy(bytes, buffer_.data() + offset, n);
    return n;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes, IOByteCount length) noexcept
{
    if (!bytes || offset >= buffer_.size()) return 0;
    const IOByteCount n = std::min<IOByteCount>(length, buffer_.size() - offset);
    std::memcpy(buffer_.data() + offset, bytes, n);
    return n;
}
