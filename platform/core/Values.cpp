/*
 * Implements the property-list values: value equality, number conversions and bounds-checked
 * container edits. Each isEqual first checks the other object's dynamic type with dynamic_cast, so
 * objects of different classes are never equal, and then compares contents. Containers recurse
 * through the free isEqual, which settles identical and null pointers before dispatching. Numbers
 * keep an integer or a real according to their kind, and conversions saturate or wrap rather than
 * hit undefined behaviour.
 */
#include "Values.h"

#include <cmath>

namespace sc::core {

bool String::isEqual(const Object& other) const
{
    auto* s = dynamic_cast<const String*>(&other);
    return s && s->value_ == value_;
}

bool Data::isEqual(const Object& other) const
{
    auto* d = dynamic_cast<const Data*>(&other);
    return d && d->bytes_ == bytes_;
}

Boolean* Boolean::trueValue()
{
    // Never released: the two booleans live as long as the process, as the platform's do.
    static Boolean* const value = new Boolean(true);
    return value;
}

Boolean* Boolean::falseValue()
{
    static Boolean* const value = new Boolean(false);
    return value;
}

bool Boolean::isEqual(const Object& other) const
{
    auto* b = dynamic_cast<const Boolean*>(&other);
    return b && b->value_ == value_;
}

namespace {

// Wraps the value to the kind's width, e.g. SInt8 of 300 keeps the low byte, 44. Other kinds pass
// through unchanged.
std::int64_t truncateToKind(Number::Kind kind, std::int64_t value)
{
    switch (kind) {
    case Number::Kind::SInt8: return static_cast<std::int8_t>(value);
    case Number::Kind::SInt16: return static_cast<std::int16_t>(value);
    case Number::Kind::SInt32: return static_cast<std::int32_t>(value);
    default: return value;
    }
}

// Real to integer without undefined behaviour for NaN or out-of-range values.
std::int64_t saturatingInteger(double value)
{
    if (std::isnan(value)) return 0;
    // The bound is 2^63. Values at or beyond it cannot convert to int64 without undefined
    // behaviour, so they clamp instead.
    if (value >= 9.2233720368547758e18) return INT64_MAX;
    if (value <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

} // namespace

Number::Number(Kind kind, std::int64_t value) : kind_(kind)
{
    // A real kind built from an integer stores it in real_. Float32 rounds it through float first,
    // e.g. 16777217 becomes 16777216.
    if (isFloat()) {
        real_ = kind == Kind::Float32 ? static_cast<double>(static_cast<float>(value))
                                      : static_cast<double>(value);
    } else {
        integer_ = truncateToKind(kind, value);
    }
}

Number::Number(Kind kind, double value) : kind_(kind)
{
    if (kind == Kind::Float32) {
        real_ = static_cast<double>(static_cast<float>(value));
    } else if (kind == Kind::Float64) {
        real_ = value;
    } else {
        // A real stored in an integer kind saturates first and then wraps, e.g. SInt8 from 1000.7
        // gives 1000 and then -24.
        integer_ = truncateToKind(kind, saturatingInteger(value));
    }
}

unsigned int Number::numberOfBits() const noexcept
{
    switch (kind_) {
    case Kind::SInt8: return 8;
    case Kind::SInt16: return 16;
    case Kind::SInt32:
    case Kind::Float32: return 32;
    case Kind::SInt64:
    case Kind::Float64: return 64;
    }
    // Reached only for a value outside the enum.
    return 64;
}

std::int64_t Number::int64Value() const noexcept
{
    return isFloat() ? saturatingInteger(real_) : integer_;
}

double Number::doubleValue() const noexcept
{
    return isFloat() ? real_ : static_cast<double>(integer_);
}

bool Number::isEqual(const Object& other) const
{
    auto* n = dynamic_cast<const Number*>(&other);
    if (!n) return false;
    // If either side is real, both compare as doubles, so int32 3 equals float64 3.0. A NaN number
    // equals only itself, and only through the free isEqual's pointer check.
    if (isFloat() || n->isFloat()) return doubleValue() == n->doubleValue();
    // Both sides are integers: the widths are ignored, so int8 5 equals int64 5.
    return integer_ == n->integer_;
}

Object* Array::at(std::size_t index) const noexcept
{
    return index < elements_.size() ? elements_[index].get() : nullptr;
}

void Array::insert(std::size_t index, Ref<Object> element)
{
    // An index past the end appends instead of failing.
    if (index > elements_.size()) index = elements_.size();
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
}

void Array::replace(std::size_t index, Ref<Object> element)
{
    // A replace out of range is ignored, so this never grows the array.
    if (index < elements_.size()) elements_[index] = std::move(element);
}

void Array::remove(std::size_t index)
{
    if (index < elements_.size()) elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool Array::isEqual(const Object& other) const
{
    auto* a = dynamic_cast<const Array*>(&other);
    if (!a || a->elements_.size() != elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (!core::isEqual(elements_[i].get(), a->elements_[i].get())) return false;
    }
    return true;
}

Object* Dictionary::get(std::string_view key) const noexcept
{
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

void Dictionary::set(std::string_view key, Ref<Object> value)
{
    // A null value deletes the key, so the map never stores null.
    if (!value) {
        remove(key);
        return;
    }
    // The transparent comparator lets find take the string_view, so a std::string is built only
    // when inserting.
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        entries_.emplace(std::string(key), std::move(value));
    } else {
        it->second = std::move(value);
    }
}

void Dictionary::remove(std::string_view key)
{
    auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
}

bool Dictionary::setObject(const char* key, Object* value)
{
    // Returns false and stores nothing when either the key or the value is null.
    if (!key || !value) return false;
    set(key, Ref<Object>::retain(value));
    return true;
}

bool Dictionary::isEqual(const Object& other) const
{
    auto* d = dynamic_cast<const Dictionary*>(&other);
    if (!d || d->entries_.size() != entries_.size()) return false;
    // std::map iterates in key order, so two maps of equal size are walked in lockstep. The first
    // mismatch of key or value ends the walk.
    auto a = entries_.begin();
    auto b = d->entries_.begin();
    for (; a != entries_.end(); ++a, ++b) {
        if (a->first != b->first || !core::isEqual(a->second.get(), b->second.get())) return false;
    }
    return true;
}

bool isEqual(const Object* a, const Object* b)
{
    // The same pointer, including both null, counts as equal before any type check.
    if (a == b) return true;
    if (!a || !b) return false;
    return a->isEqual(*b);
}

} // namespace sc::core
