/*
 * Declares the property-list value classes: strings, byte data, two shared booleans, width-tagged
 * numbers, and mutable arrays and dictionaries of reference-counted objects. Each class overrides
 * isEqual for value equality, and the free isEqual compares objects that may be null, recursing
 * through containers. Accessors come in two forms: plain ones, and kernel-style ones that narrow
 * sizes to unsigned int and return raw pointers into the object's own storage. Containers are
 * built empty, from a vector or map, or by a shallow copy that shares their elements.
 */
#pragma once

#include "Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sc::core {

// Property-list values. Containers are mutable and hold references to shared elements; copies
// are shallow, so identity behaves as on a reference-counted platform. Each class offers its
// plain accessors and the kernel-style ones the driver reads through (getObject, getCount,
// getLength, getBytesNoCopy, unsigned32BitValue, ...).

class String final : public Object {
public:
    explicit String(std::string utf8) : value_(std::move(utf8)) {}

    const std::string& value() const noexcept { return value_; }
    // The pointer lives only as long as the string. value_ has no setter, so it never changes
    // after construction.
    const char* getCStringNoCopy() const noexcept { return value_.c_str(); }
    bool isEqual(const Object& other) const override;

private:
    std::string value_;
};

class Data final : public Object {
public:
    Data() = default;
    // Copies the bytes out of the span.
    explicit Data(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    // Can reallocate, which invalidates earlier bytes() spans and getBytesNoCopy pointers.
    void append(std::span<const std::uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }

    // Narrows the size to unsigned int; a size beyond that range wraps.
    unsigned int getLength() const noexcept { return static_cast<unsigned int>(bytes_.size()); }
    const void* getBytesNoCopy() const noexcept { return bytes_.data(); }

    bool isEqual(const Object& other) const override;

private:
    std::vector<std::uint8_t> bytes_;
};

class Boolean final : public Object {
public:
    static Boolean* trueValue();
    static Boolean* falseValue();
    // Always returns one of the two shared instances, so pointer identity of booleans matches
    // their value.
    static Boolean* withValue(bool value) { return value ? trueValue() : falseValue(); }

    bool value() const noexcept { return value_; }
    bool isTrue() const noexcept { return value_; }
    bool isEqual(const Object& other) const override;

private:
    // Private, so only trueValue and falseValue ever create instances.
    explicit Boolean(bool value) : value_(value) {}
    bool value_;
};

// A number remembers the width it was made with; files keep only integer or real.
class Number final : public Object {
public:
    // The kind decides which of integer_ and real_ holds the value.
    enum class Kind : std::uint8_t { SInt8, SInt16, SInt32, SInt64, Float32, Float64 };

    // An integer is truncated to the kind's width, a real rounded to it, as a typed store would.
    Number(Kind kind, std::int64_t value);
    Number(Kind kind, double value);

    static Ref<Number> int8(std::int64_t v) { return make<Number>(Kind::SInt8, v); }
    static Ref<Number> int16(std::int64_t v) { return make<Number>(Kind::SInt16, v); }
    static Ref<Number> int32(std::int64_t v) { return make<Number>(Kind::SInt32, v); }
    static Ref<Number> int64(std::int64_t v) { return make<Number>(Kind::SInt64, v); }
    // Rounds to float precision when constructed, not when read.
    static Ref<Number> float32(double v) { return make<Number>(Kind::Float32, v); }
    static Ref<Number> float64(double v) { return make<Number>(Kind::Float64, v); }

    Kind kind() const noexcept { return kind_; }
    bool isFloat() const noexcept { return kind_ == Kind::Float32 || kind_ == Kind::Float64; }
    // Width in bits: 8, 16, 32 or 64.
    unsigned int numberOfBits() const noexcept;

    std::int64_t int64Value() const noexcept;
    // Wraps the int64 result, e.g. 2^32 + 5 gives 5.
    std::int32_t int32Value() const noexcept { return static_cast<std::int32_t>(int64Value()); }
    double doubleValue() const noexcept;

    // The unsigned views use modular conversion, e.g. int8 -1 gives 255 here and 2^64 - 1 from
    // unsigned64BitValue.
    std::uint8_t unsigned8BitValue() const noexcept { return static_cast<std::uint8_t>(int64Value()); }
    std::uint16_t unsigned16BitValue() const noexcept { return static_cast<std::uint16_t>(int64Value()); }
    std::uint32_t unsigned32BitValue() const noexcept { return static_cast<std::uint32_t>(int64Value()); }
    std::uint64_t unsigned64BitValue() const noexcept { return static_cast<std::uint64_t>(int64Value()); }

    bool isEqual(const Object& other) const override;

private:
    Kind kind_;
    // integer_ is used for the SInt kinds and real_ for the float kinds; the unused one stays
    // zero.
    std::int64_t integer_ = 0;
    double real_ = 0.0;
};

class Array final : public Object {
public:
    Array() = default;
    explicit Array(std::vector<Ref<Object>> elements) : elements_(std::move(elements)) {}

    std::size_t count() const noexcept { return elements_.size(); }
    // Null when the index is outside the array.
    Object* at(std::size_t index) const noexcept;
    const std::vector<Ref<Object>>& elements() const noexcept { return elements_; }

    void append(Ref<Object> element) { elements_.push_back(std::move(element)); }
    void insert(std::size_t index, Ref<Object> element);
    void replace(std::size_t index, Ref<Object> element);
    void remove(std::size_t index);
    void removeAll() noexcept { elements_.clear(); }

    // New array sharing the elements.
    Ref<Array> copy() const { return make<Array>(elements_); }

    // Narrows the count as getLength does; getObject gives null past the end, as at does.
    unsigned int getCount() const noexcept { return static_cast<unsigned int>(elements_.size()); }
    Object* getObject(unsigned int index) const noexcept { return at(index); }

    bool isEqual(const Object& other) const override;

private:
    std::vector<Ref<Object>> elements_;
};

class Dictionary final : public Object {
public:
    using Storage = std::map<std::string, Ref<Object>, std::less<>>;

    Dictionary() = default;
    explicit Dictionary(Storage entries) : entries_(std::move(entries)) {}

    std::size_t count() const noexcept { return entries_.size(); }
    // Null when the key is absent.
    Object* get(std::string_view key) const noexcept;
    template <class T>
    T* getAs(std::string_view key) const noexcept { return dynamicCast<T>(get(key)); }
    bool contains(std::string_view key) const noexcept { return entries_.find(key) != entries_.end(); }
    const Storage& entries() const noexcept { return entries_; }

    // A null value removes the key instead of storing it.
    void set(std::string_view key, Ref<Object> value);
    void remove(std::string_view key);
    void removeAll() noexcept { entries_.clear(); }

    // New dictionary sharing the values.
    Ref<Dictionary> copy() const { return make<Dictionary>(entries_); }

    unsigned int getCount() const noexcept { return static_cast<unsigned int>(entries_.size()); }
    Object* getObject(const char* key) const noexcept { return get(key); }
    bool setObject(const char* key, Object* value);

    bool isEqual(const Object& other) const override;

private:
    Storage entries_;
};

// Deep value equality of two possibly absent objects.
bool isEqual(const Object* a, const Object* b);

} // namespace sc::core
