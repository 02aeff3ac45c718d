#pragma once

#include "platform/core/BaseTypes.h"
#include "platform/core/KernelValues.h"

#include <cstdint>
#include <span>

// A view of a report buffer owned by whoever hands it on. Reads and writes are clamped to the
// buffer: they never touch a byte past its end and return how many bytes they moved.
class IOMemoryDescriptor final : public OSObject {
public:
    explicit IOMemoryDescriptor(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

    IOByteCount getLength() const noexcept { return buffer_.size(); }
    IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length) const noexcept;
    IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length) noexcept;
    std::span<const std::uint8_t> bytes() const noexcept { return buffer_; }

private:
    std::span<std::uint8_t> buffer_;
};

enum IOHIDReportType : UInt32 {
    kIOHIDReportTypeInput = 0,
    kIOHIDReportTypeOutput,
    kIOHIDReportTypeFeature,
};
