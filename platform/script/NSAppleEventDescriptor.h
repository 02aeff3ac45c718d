#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace sc::script {

using DescType = std::uint32_t;

constexpr DescType fourCharCode(const char (&code)[5])
{
    return (DescType{static_cast<unsigned char>(code[0])} << 24) | (DescType{static_cast<unsigned char>(code[1])} << 16)
         | (DescType{static_cast<unsigned char>(code[2])} << 8) | DescType{static_cast<unsigned char>(code[3])};
}

inline constexpr DescType typeNull = fourCharCode("null");
inline constexpr DescType typeBoolean = fourCharCode("bool");
inline constexpr DescType typeSInt64 = fourCharCode("comp");
inline constexpr DescType typeIEEE64BitFloatingPoint = fourCharCode("doub");
inline constexpr DescType typeUTF8Text = fourCharCode("utf8");
// A result no other type describes (a table, a function); its text is the kind of value.
inline constexpr DescType typeScriptObject = fourCharCode("lobj");

// A script's result: a type code and a value of that type.
class NSAppleEventDescriptor {
public:
    static NSAppleEventDescriptor nullDescriptor() { return NSAppleEventDescriptor(typeNull, std::monostate{}); }
    static NSAppleEventDescriptor descriptorWithBoolean(bool value) { return {typeBoolean, value}; }
    static NSAppleEventDescriptor descriptorWithInt64(std::int64_t value) { return {typeSInt64, value}; }
    static NSAppleEventDescriptor descriptorWithDouble(double value) { return {typeIEEE64BitFloatingPoint, value}; }
    static NSAppleEventDescriptor descriptorWithString(std::string value) { return {typeUTF8Text, std::move(value)}; }
    static NSAppleEventDescriptor descriptorWithObjectKind(std::string kind) { return {typeScriptObject, std::move(kind)}; }

    DescType descriptorType() const noexcept { return type_; }
    // The value of a boolean, number or text descriptor; false, 0 or empty for the other types.
    bool booleanValue() const noexcept;
    std::int64_t int64Value() const noexcept;
    double doubleValue() const noexcept;
    std::string stringValue() const;

private:
    using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
    NSAppleEventDescriptor(DescType type, Value value) : type_(type), value_(std::move(value)) {}

    DescType type_;
    Value value_;
};

} // namespace sc::script
