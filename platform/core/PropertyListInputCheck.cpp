/*
 * Validates property-list input before a parsing library reads it. Text strings are checked for
 * NUL and for well-formed UTF-8. Binary lists are checked by walking the object graph from the
 * root named in the trailer, and XML lists by a single scan of tag depth. The binary walk reads
 * each object through the offset table and caches, per offset, the bytes it builds and the height
 * of its containers. That way a shared object is checked once, while its cost still counts per
 * reference. Each check reports its first fault as text and nothing on success.
 */
#include "PropertyListInputCheck.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace sc::core {

// Decodes each non-ASCII sequence from its lead byte: 110xxxxx starts 2 bytes, 1110xxxx 3 and
// 11110xxx 4, and any other lead, such as a stray continuation byte, fails. Example: C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so it passes. C0 80 decodes to 0, below 0x80,
// and fails as overlong.
const char* propertyListTextFault(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) return "holds a NUL character";
    constexpr const char* kNotUtf8 = "is not valid UTF-8";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u, smallest = 0x10000;
        } else {
            return kNotUtf8;
        }
        // Counts the remaining bytes before reading continuation bytes, so a sequence cut off at
        // the end of the view fails instead of being read past it.
        if (text.size() - i < length) return kNotUtf8;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return kNotUtf8;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
        if (code < smallest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return kNotUtf8;
        i += length;
    }
    return nullptr;
}

namespace {

// The binary layout has an 8-byte header before the first object and a 32-byte trailer at the end.
// The trailer holds the offset width at +6, the reference width at +7, the object count at +8, the
// root index at +16 and the offset-table start at +24, each big-endian.
constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTrailerSize = 32;

// The high nibble of an object's marker byte.
enum ObjectType : unsigned {
    kSimple = 0x0, // null, false, true, fill
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kUid = 0x8,
    kArray = 0xA,
    kSet = 0xC,
    kDictionary = 0xD,
};

// Walks the object graph from the root once: every object is checked at its first visit and
// remembered by its offset with the bytes it builds, so a later reference costs one look-up.
class BinaryListCheck {
public:
    // The build limit is fixed once from the whole input size. Only a reference to `cost` is kept,
    // so the record must outlive the check.
    BinaryListCheck(std::span<const std::uint8_t> bytes, PropertyListReadCost& cost)
        : bytes_(bytes), cost_(cost), limit_(propertyListBuildLimit(bytes.size()))
    {
    }

    std::string run()
    {
        if (bytes_.size() < kHeaderSize + kTrailerSize) return "binary property list is truncated";
        const std::uint64_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        count_ = bigEndian(trailer + 8, 8);
        const std::uint64_t root = bigEndian(trailer + 16, 8);
        table_ = bigEndian(trailer + 24, 8);
        // These bounds let later reads skip their own checks. Since count_ * offsetSize_ fits
        // between table_ and the trailer, any index below count_ names a table entry inside the
        // input, and every object must lie below table_.
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || count_ == 0 || root >= count_ ||
            table_ < kHeaderSize || table_ >= trailer || count_ > (trailer - table_) / offsetSize_) {
            return "binary property list has an impossible trailer";
        }
        int height = 0;
        // Only the first fault is kept in error_, so an empty result means every reachable object
        // passed.
        visit(root, 0, height);
        return error_;
    }

private:
    // Per-offset record of a visit. A height of -1 marks an object whose visit is still in
    // progress, which is how a container reaching itself is detected.
    struct Visited {
        bool done = false;
        std::uint64_t built = 0;
        int height = 0; // levels of containers below
    };

    // Does no bounds check: callers keep `at + width` inside the input, and width never exceeds 8
    // bytes, the most a uint64_t can hold.
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t width) const
    {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | bytes_[at + i];
        return value;
    }

    // Keeps the first reason only and returns 0, so callers can hand its result back as a built
    // count.
    std::uint64_t fail(std::string why)
    {
        if (error_.empty()) error_ = std::move(why);
        return 0;
    }

    std::uint64_t tooLarge()
    {
        return fail("property list would build more than " + std::to_string(limit_) +
                    " bytes of values (an object referenced too often)");
    }

    // The bytes object `index` builds, or 0 with error_ set. `height` receives its nesting.
    std::uint64_t visit(std::uint64_t index, int depth, int& height)
    {
        if (depth > kMaxPropertyListDepth) return fail("property list is nested too deeply");
        // Keyed by offset rather than by index, so two table entries pointing at the same bytes
        // share one record.
        const std::uint64_t offset = bigEndian(table_ + index * offsetSize_, offsetSize_);
        cost_.examined += offsetSize_;
        if (offset < kHeaderSize || offset >= table_) return fail("binary property list has an object outside its object area");
        // A reference stays valid when the map grows.
        Visited& seen = visits_[offset];
        // A finished object is not checked again, but its recorded height is added to the current
        // depth. A shallow reference to a deep subtree therefore still fails the depth limit. Its
        // built count is returned again, so each reference pays the full size.
        if (seen.done) {
            if (depth + seen.height > kMaxPropertyListDepth) return fail("property list is nested too deeply");
            height = seen.height;
            return seen.built;
        }
        // A height of -1 here means the object is an ancestor in the current walk, so this
        // reference leads back into itself.
        if (seen.height < 0) return fail("property list holds a container inside itself");
        seen.height = -1; // being visited
        const std::uint64_t built = visitObject(offset, depth, height);
        if (!error_.empty()) return 0;
        seen = {true, built, height};
        return built;
    }

    // Returns the bytes the object builds. The marker's high nibble is the type. The low nibble is
    // a width code for numbers and a length for the other types, and 0x0F means the length follows
    // in an integer object.
    std::uint64_t visitObject(std::uint64_t at, int depth, int& height)
    {
        const std::uint8_t marker = bytes_[at++];
        const unsigned type = marker >> 4;
        std::uint64_t length = marker & 0x0Fu;
        cost_.examined += 1;
        // `at` stays at or below table_ here, since objects start below it and the length bytes
        // are checked with fits, so the subtraction cannot wrap.
        auto fits = [&](std::uint64_t size) { return size <= table_ - at; };
        switch (type) {
        case kSimple: return kPropertyListValueCost;
        case kInteger:
        case kReal:
        case kDate:
        case kUid: {
            // Integers, reals and dates hold 2^n bytes for n up to 4; a UID holds n+1 bytes.
            // Example: marker 0x13 is an 8-byte integer, while 0x15 gives width 0 and fails.
            const std::uint64_t width = type == kUid ? length + 1 : (length <= 4 ? std::uint64_t{1} << length : 0);
            if (width == 0 || !fits(width)) return fail("binary property list has a truncated number");
            return kPropertyListValueCost + 8;
        }
        case kData:
        case kAsciiString:
        case kUtf16String:
        case kArray:
        case kSet:
        case kDictionary: break;
        default: return fail("binary property list has an object of unknown type");
        }
        if (length == 0x0F) { // the length follows as an integer object of 1, 2, 4 or 8 bytes
            const unsigned lengthMarker = at < table_ ? bytes_[at] : 0;
            const std::uint64_t width = std::uint64_t{1} << (lengthMarker & 0x0Fu);
            // A low nibble above 3 would give a width beyond 8 bytes. Example: 0x5F 0x11 0x01 0x2C
            // is an ASCII string whose length is the 2-byte integer 0x012C = 300.
            if ((lengthMarker >> 4) != kInteger || (lengthMarker & 0x0Fu) > 3 || !fits(1 + width)) {
                return fail("binary property list has an object with a malformed length");
            }
            length = bigEndian(at + 1, width);
            at += 1 + width;
            cost_.examined += 1 + width;
        }
        // Bytes per counted item: 2 per UTF-16 unit, one reference per array or set element, and a
        // key reference plus a value reference per dictionary entry.
        const std::uint64_t unit = type == kUtf16String ? 2
                                   : type == kArray || type == kSet ? refSize_
                                   : type == kDictionary            ? 2 * std::uint64_t{refSize_}
                                                                    : 1;
        // Dividing instead of multiplying keeps a huge length from overflowing. Passing this test
        // guarantees that length * unit bytes fit before the table.
        if (length > (table_ - at) / unit) return fail("binary property list has an object running past its object area");
        const std::uint64_t size = length * unit;
        if (type == kData || type == kAsciiString || type == kUtf16String) {
            // UTF-16 becomes at most three UTF-8 bytes a unit.
            const std::uint64_t built = kPropertyListValueCost + (type == kUtf16String ? 3 * length : length);
            if (built > limit_) return tooLarge();
            if (type != kData) {
                cost_.examined += size;
                // Data may hold zero bytes, so only strings are scanned. A UTF-16 unit counts as
                // NUL only when both of its bytes are zero.
                if (holdsNul(at, length, unit)) return fail("property list holds a string with a NUL character");
            }
            return built;
        }
        // Dictionaries: keys, then values; every key is a string value of its own.
        std::uint64_t built = kPropertyListValueCost + length * kPropertyListElementCost;
        const std::uint64_t references = size / refSize_;
        for (std::uint64_t i = 0; i < references; ++i) {
            // Checked before each child, so a container that references one large object many
            // times stops once the total passes the limit rather than after walking every
            // reference.
            if (built > limit_) return tooLarge();
            const std::uint64_t reference = bigEndian(at + i * refSize_, refSize_);
            cost_.examined += refSize_;
            if (reference >= count_) return fail("binary property list refers to an object it does not have");
            int childHeight = 0;
            built += visit(reference, depth + 1, childHeight);
            if (!error_.empty()) return 0;
            // A container's height is one more than that of its deepest child, and it stays 0 for
            // a container holding no containers.
            height = std::max(height, childHeight + 1);
        }
        if (built > limit_) return tooLarge();
        return built;
    }

    // Reads `length` units of width `unit` from `at`; the caller has already checked that they end
    // before the table.
    bool holdsNul(std::uint64_t at, std::uint64_t length, std::uint64_t unit) const
    {
        for (std::uint64_t c = 0; c < length; ++c) {
            const std::uint64_t pos = at + c * unit;
            if (bytes_[pos] == 0 && (unit == 1 || bytes_[pos + 1] == 0)) return true;
        }
        return false;
    }

    std::span<const std::uint8_t> bytes_;
    PropertyListReadCost& cost_;
    const std::uint64_t limit_;
    std::uint64_t table_ = 0;
    std::uint64_t count_ = 0;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::unordered_map<std::uint64_t, Visited> visits_;
    std::string error_;
};

} // namespace

std::string checkBinaryPropertyList(std::span<const std::uint8_t> bytes, PropertyListReadCost& cost)
{
    return BinaryListCheck(bytes, cost).run();
}

// Tracks depth by scanning for '<'. A closing tag lowers it, never below zero, and '<?' and '<!'
// are skipped. Any other tag raises it unless the '/' comes just before its '>'. Example:
// <plist><dict><key/></dict></plist> peaks at 2, because <key/> closes itself.
std::string checkXmlPropertyList(std::span<const std::uint8_t> bytes)
{
    if (std::memchr(bytes.data(), 0, bytes.size())) return "property list holds a NUL character";
    // The property list element and a value inside the deepest container come on top.
    constexpr int kDeepest = kMaxPropertyListDepth + 2;
    int depth = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '<' || i + 1 == bytes.size()) continue;
        const std::uint8_t next = bytes[i + 1];
        if (next == '/') {
            depth = std::max(depth - 1, 0);
            continue;
        }
        if (next == '?' || next == '!') continue;
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + i, '>', bytes.size() - i));
        // A tag with no closing '>' ends the scan, since there is no further complete tag to
        // count.
        if (!end) break;
        const bool empty = end[-1] == '/';
        // Resumes after the tag's '>', so attribute text inside the tag is not scanned.
        i = static_cast<std::size_t>(end - bytes.data());
        if (!empty && ++depth > kDeepest) return "property list is nested too deeply";
    }
    return {};
}

} // namespace sc::core
