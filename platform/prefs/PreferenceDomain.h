#pragma once

#include "platform/core/Values.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace sc::prefs {

// One preference domain of one user as this process sees it: a cache of the domain file and the
// keys this process changed since its last synchronize. Reads come from the cache; synchronize
// merges the pending keys into the file under the domain's lock and refreshes the cache from it,
// so the last process to synchronize a key wins and keys it did not touch keep the file's value.
// Not thread-safe: the store serializes access.
class PreferenceDomain {
public:
    explicit PreferenceDomain(std::filesystem::path file);

    // The value under `key`, or null.
    core::Ref<core::Object> copyValue(std::string_view key);
    // A new dictionary of the given keys that have values; of every key when `keys` is null.
    core::Ref<core::Dictionary> copyValues(const core::Array* keys);

    // Stores a private deep copy of `value` (null removes the key) and marks the key pending.
    // False, with nothing changed, when the value is not a property-list value or a key or string
    // holds a NUL or invalid UTF-8 (the file could not give it back exactly).
    bool setValue(std::string_view key, const core::Object* value, std::string& error);

    // Writes the pending keys and re-reads the file. False when the domain could not be written;
    // the pending keys then stay pending for the next attempt.
    bool synchronize();

    bool hasPendingChanges() const noexcept { return !pending_.empty(); }
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    void loadIfNeeded();
    // Makes `fromFile` with this process's pending keys on top the cache; true when that differs
    // from `fromFile`.
    bool applyPendingTo(core::Ref<core::Dictionary> fromFile);

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    core::Ref<core::Dictionary> cache_;
    std::set<std::string, std::less<>> pending_;
    bool loaded_ = false;
};

} // namespace sc::prefs
