#pragma once

#include "platform/core/Values.h"
#include "platform/prefs/PreferenceFileWatch.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace sc::prefs {

// One preference domain of one user as this process sees it: a cache of the domain file and the
// keys this process changed since its last synchronize. Reads come from the cache; synchronize
// merges the pending keys into the file under the domain's lock and refreshes the cache from it,
// so the last process to synchronize a key wins and keys it did not touch keep the file's value.
// With a file watch, a file that has not changed since this process last read or wrote it is not
// read again. Not thread-safe: the store serializes access.
class PreferenceDomain {
public:
    // `watch` (null: every synchronize reads the file) must outlive the domain.
    explicit PreferenceDomain(std::filesystem::path file, PreferenceFileWatch* watch = nullptr);

    // The value under `key`, or null.
    core::Ref<core::Object> copyValue(std::string_view key);
    // A new dictionary of the given keys that have values; of every key when `keys` is null.
    core::Ref<core::Dictionary> copyValues(const core::Array* keys);

    // Stores a private deep copy of `value` (null removes the key) and marks the key pending.
    // False, with nothing changed, when the value is not a property-list value or a key or string
    // holds a NUL or invalid UTF-8 (the file could not give it back exactly).
    bool setValue(std::string_view key, const core::Object* value, std::string& error);

    // Writes the pending keys and re-reads the file (unless the watch tells it is unchanged). False
    // when the domain could not be written; the pending keys then stay pending for the next attempt.
    bool synchronize();

    bool hasPendingChanges() const noexcept { return !pending_.empty(); }
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    void loadIfNeeded();
    // Makes `fromFile` with this process's pending keys on top the cache; true when that differs
    // from `fromFile`.
    bool applyPendingTo(core::Ref<core::Dictionary> fromFile);
    // The file's contents as last read or written, when the watch says it has not changed since.
    bool fileUnchanged(const std::optional<PreferenceFileWatch::Changes>& now) const;

    std::filesystem::path file_;
    PreferenceFileWatch* watch_;
    // The watch's count of the file's changes at which `fileValues_` is what the file holds.
    std::optional<PreferenceFileWatch::Changes> known_;
    core::Ref<core::Dictionary> fileValues_;
    std::filesystem::path lockFile_;
    core::Ref<core::Dictionary> cache_;
    std::set<std::string, std::less<>> pending_;
    bool loaded_ = false;
};

} // namespace sc::prefs
