#pragma once

#include "PropertyListInputCheck.h"
#include "Values.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sc::core {

// Parsed value, or the reason there is none.
struct PropertyListResult {
    Ref<Object> value;
    std::string error;
    explicit operator bool() const noexcept { return value != nullptr; }
};

struct EncodedPropertyList {
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

enum class PropertyListFormat { XML, Binary };

// Parses an XML or binary property list. Integers come back as 64-bit numbers, reals as
// doubles. Malformed input, dates, UIDs and too deep nesting give an error, never a crash.
// Binary lists are checked first (see PropertyListInputCheck.h): reading costs time and memory in
// proportion to the input whatever its offset table says. A string that a write could not give
// back exactly (a NUL, invalid UTF-8) is an error too.
PropertyListResult readPropertyList(std::span<const std::uint8_t> bytes);
// As above, and adds what the read cost to `cost`.
PropertyListResult readPropertyList(std::span<const std::uint8_t> bytes, PropertyListReadCost& cost);
PropertyListResult readPropertyListFile(const std::filesystem::path& path);

// As above, and the root must be of class T (otherwise an error names both types).
template <class T>
PropertyListResult readPropertyListAs(std::span<const std::uint8_t> bytes);
template <class T>
PropertyListResult readPropertyListFileAs(const std::filesystem::path& path);

// Why `value` cannot be written as a property list and read back the same, or empty when it can:
// objects that are not property-list values, a key or string holding a NUL or invalid UTF-8 (it
// would be written as something else), too deep nesting, more text and data than a reader takes
// (kMaxPropertyListSize).
std::string checkPropertyListValue(const Object* value);

// Fails, with nothing encoded, for what checkPropertyListValue refuses and for an encoding larger
// than kMaxPropertyListSize.
EncodedPropertyList encodePropertyList(const Object* value, PropertyListFormat format);

// Writes an XML property list in place; atomic replacement is the preference store's job.
bool writePropertyListFile(const std::filesystem::path& path, const Object* value, std::string& error);

// "dictionary", "array", ... of a value, for messages about wrong types.
const char* propertyListTypeName(const Object* value);

template <class T> inline constexpr const char* kPropertyListTypeName = "value";
template <> inline constexpr const char* kPropertyListTypeName<Dictionary> = "dictionary";
template <> inline constexpr const char* kPropertyListTypeName<Array> = "array";
template <> inline constexpr const char* kPropertyListTypeName<String> = "string";
template <> inline constexpr const char* kPropertyListTypeName<Data> = "data";
template <> inline constexpr const char* kPropertyListTypeName<Number> = "number";
template <> inline constexpr const char* kPropertyListTypeName<Boolean> = "boolean";

namespace detail {
PropertyListResult requireType(PropertyListResult result, bool matches, const char* expected);
}

template <class T>
PropertyListResult readPropertyListAs(std::span<const std::uint8_t> bytes)
{
    auto result = readPropertyList(bytes);
    const bool matches = dynamicCast<T>(result.value.get()) != nullptr;
    return detail::requireType(std::move(result), matches, kPropertyListTypeName<T>);
}

template <class T>
PropertyListResult readPropertyListFileAs(const std::filesystem::path& path)
{
    auto result = readPropertyListFile(path);
    const bool matches = dynamicCast<T>(result.value.get()) != nullptr;
    return detail::requireType(std::move(result), matches, kPropertyListTypeName<T>);
}

} // namespace sc::core
