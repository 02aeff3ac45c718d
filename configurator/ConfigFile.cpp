/*
 * Checks a configuration dictionary and writes one to disk. checkConfigDict tests the root's
 * ProfileNumber and then profiles "1" to "5": each profile's integer keys, real keys and
 * ButtonMappings. It returns the first fault as a message, or an empty string when there is none.
 * write encodes the dictionary as an XML property list into a temporary file beside the target and
 * renames it over the target. On failure it leaves the target untouched and fills error.
 */
#include "ConfigFile.h"

#include "APrefsController.h"
#include "platform/core/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

using sc::core::Array;
using sc::core::Data;
using sc::core::Dictionary;
using sc::core::Number;
using sc::core::Object;

namespace {

// Profiles are the root keys "1" to "5".
constexpr int kProfileCount = 5;

// Settings stored as 32-bit integers and as reals; other keys of a profile are kept as they are.
constexpr std::array<std::string_view, 11> kIntegerKeys{
    "Otfs",          "OtfsOnScreen", "UniversalScroll", "MasterSensitivityOn", "MasterAccelOn", "Resolution",
    "PollingRate",   "ScrollLightOn", "GlowLogoOn",     "LeftHanded",          "ProfileNumber"};
constexpr std::array<std::string_view, 6> kRealKeys{"Sensitivity",        "ScrollWheelSpeed",   "DblClickSpeed",
                                                    "MasterSensitivityX", "MasterSensitivityY", "MasterAccel"};

// Built by appending: GCC 12's optimiser warns falsely (-Wrestrict) about "\"" + std::string(key).
std::string inQuotes(std::string_view key)
{
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, '"').append(key).append(1, '"');
    return quoted;
}

std::string wrongType(std::string_view key, const Object* value, const char* expected)
{
    // For example, "Resolution" is <its property-list type name>, not an integer.
    return inQuotes(key) + " is " + sc::core::propertyListTypeName(value) + ", not " + expected;
}

// Empty when `value` is an integer that fits 32 bits.
std::string checkInteger(std::string_view key, const Object* value)
{
    auto* number = sc::core::dynamicCast<Number>(value);
    // A real is refused even when its value is whole.
    if (!number || number->isFloat()) return wrongType(key, value, "an integer");
    const auto integer = number->int64Value();
    // 3000000000 fails here: it fits 64 bits but not SInt32.
    if (integer < std::numeric_limits<SInt32>::min() || integer > std::numeric_limits<SInt32>::max()) {
        return inQuotes(key) + " is out of range (" + std::to_string(integer) + ")";
    }
    return {};
}

std::string checkMappings(const Object* value)
{
    auto* mappings = sc::core::dynamicCast<Array>(value);
    if (!mappings) return wrongType("ButtonMappings", value, "an array");
    // Positions are input indices, so the count must match exactly.
    if (mappings->count() != APrefsController::kInputCount) {
        return "\"ButtonMappings\" holds " + std::to_string(mappings->count()) + " items, not " +
               std::to_string(APrefsController::kInputCount);
    }
    for (std::size_t i = 0; i < mappings->count(); ++i) {
        auto* data = sc::core::dynamicCast<Data>(mappings->at(i));
        // Mapping data needs at least its map-type byte, so empty data is refused like a non-data
        // element.
        if (!data || data->size() == 0) {
            return "\"ButtonMappings\" item " + std::to_string(i) + " is " +
                   (data ? std::string("empty") : sc::core::propertyListTypeName(mappings->at(i))) +
                   ", not mapping data";
        }
    }
    return {};
}

std::string checkProfile(const Dictionary& profile)
{
    for (std::string_view key : kIntegerKeys) {
        // Missing keys are allowed; only keys that are present must have the right type.
        if (const Object* value = profile.get(key)) {
            if (auto fault = checkInteger(key, value); !fault.empty()) return fault;
        }
    }
    for (std::string_view key : kRealKeys) {
        const Object* value = profile.get(key);
        // Real keys accept any number, integers included.
        if (value && !sc::core::dynamicCast<Number>(value)) return wrongType(key, value, "a number");
    }
    if (const Object* value = profile.get("ButtonMappings")) return checkMappings(value);
    return {};
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    // Loops because write may store fewer bytes than asked. A signal interruption retries, and a
    // zero-byte write counts as failure so the loop cannot spin.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool failed(const std::string& what, std::string& error)
{
    // Must run right after the failing call, before anything else can change errno.
    error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

namespace ConfigFile {

std::string checkConfigDict(const Dictionary& root)
{
    const Object* number = root.get("ProfileNumber");
    if (!number) return "\"ProfileNumber\" is missing";
    if (auto fault = checkInteger("ProfileNumber", number); !fault.empty()) return fault;
    // The cast cannot fail here, because checkInteger has already confirmed a Number.
    const auto profileNumber = sc::core::dynamicCast<Number>(number)->int64Value();
    // 0 and 6 are refused: the number must name one of the profiles checked below.
    if (profileNumber < 1 || profileNumber > kProfileCount) {
        return "\"ProfileNumber\" " + std::to_string(profileNumber) + " is not a profile from 1 to 5";
    }
    for (int n = 1; n <= kProfileCount; ++n) {
        const std::string key = std::to_string(n);
        const Object* value = root.get(key);
        if (!value) return "profile " + inQuotes(key) + " is missing";
        auto* profile = sc::core::dynamicCast<Dictionary>(value);
        if (!profile) return "profile " + wrongType(key, value, "a dictionary");
        if (auto fault = checkProfile(*profile); !fault.empty()) return "profile " + key + ": " + fault;
    }
    return {};
}

bool write(const std::filesystem::path& path, const Dictionary& config, std::string& error)
{
    const auto encoded = sc::core::encodePropertyList(&config, sc::core::PropertyListFormat::XML);
    if (!encoded.ok()) {
        error = encoded.error;
        return false;
    }
    // mkstemp fills in the X's; the file sits in the target's directory so the rename stays on one
    // file system.
    std::string temporary = path.string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return failed("cannot create a file beside " + path.string(), error);
    // A replaced file keeps its permissions; a new one is readable by others, as saved documents are.
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    // The steps run in order and stop at the first failure; fsync puts the bytes on disk before
    // the rename can expose them.
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, encoded.bytes) && ::fsync(fd) == 0;
    // Close runs whether or not writing succeeded, so the descriptor is never leaked.
    const bool closed = ::close(fd) == 0;
    // The rename replaces the target in one step, so readers see the old file or the new one,
    // never a partial one.
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    failed("cannot write " + path.string(), error);
    ::unlink(temporary.c_str());
    return false;
}

} // namespace ConfigFile
