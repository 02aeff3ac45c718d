#pragma once

#include <cstdint>
#include <string>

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
    static NSAppleEventDescriptor nullDescriptor() { return NSAppleEventDescriptor(typeNull); }
    static NSAppleEventDescriptor descriptorWithBoolean(bool value);
    static NSAppleEventDescriptor descriptorWithInt64(std::int64_t value);
    static NSAppleEventDescriptor descriptorWithDouble(double value);
    static NSAppleEventDescriptor descriptorWithString(std::string value);
    static NSAppleEventDescriptor descriptorWithObjectKind(std::string kind);

    DescType descriptorType() const noexcept { return type_; }
    // The value of a boolean, number or text descriptor; false, 0 or empty for the other types.
    bool booleanValue() const noexcept { return boolean_; }
    std::int64_t int64Value() const noexcept { return integer_; }
    double doubleValue() const noexcept { return type_ == typeSInt64 ? static_cast<double>(integer_) : real_; }
    const std::string& stringValue() const noexcept { return text_; }

private:
    explicit NSAppleEventDescriptor(DescType type) : type_(type) {}

    DescType type_;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
    std::string text_;
};

} // namespace sc::script
