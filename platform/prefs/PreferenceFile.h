#pragma once

#include "platform/core/Values.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sc::prefs {

// Prints one problem of the preference store on standard error, where the user sees it.
void reportPreferenceProblem(const std::string& message);

// An exclusive flock on a domain's lock file, held while this object lives. The lock file is
// separate from the domain file because the domain file is replaced on every write.
class PreferenceFileLock {
public:
    // Creates the lock file when missing; nothing (and `error`) when it cannot be opened or locked.
    static std::optional<PreferenceFileLock> acquire(const std::filesystem::path& lockFile, std::string& error);

    PreferenceFileLock(PreferenceFileLock&& other) noexcept;
    PreferenceFileLock& operator=(PreferenceFileLock&&) = delete;
    PreferenceFileLock(const PreferenceFileLock&) = delete;
    PreferenceFileLock& operator=(const PreferenceFileLock&) = delete;
    ~PreferenceFileLock();

private:
    explicit PreferenceFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

enum class DomainFileState {
    Read,      // the file held a dictionary
    Missing,   // no file: an empty domain
    KeptAside, // the file was read whole but held no dictionary; it now lies under a new name: an empty domain
    Blocked,   // the file could not be read now, is not one the store reads (not a regular file, too
               // large), or held no dictionary and was not moved: what it holds is unknown, it stays
               // as it is and must not be overwritten
};

struct DomainFileContents {
    DomainFileState state = DomainFileState::Missing;
    core::Ref<core::Dictionary> values; // never null; empty unless state is Read
};

// What to do with a file that was read whole but is not a property list or whose root is not a
// dictionary. Either way it is reported; every other problem leaves the file where it is.
enum class BadDomainFile {
    KeepAside,    // move it to a new name (the caller holds the domain's lock)
    LeaveInPlace, // touch nothing (the caller could not lock the domain)
};

DomainFileContents readDomainFile(const std::filesystem::path& file, BadDomainFile policy);
// How many times this process has read a domain file (tests and benchmarks).
std::uint64_t domainFileReadCount();

// Renames a bad file to "<name>.corrupt-<UTC time>[-n]", never replacing an existing file.
std::optional<std::filesystem::path> moveFileAside(const std::filesystem::path& file, std::string& error);

// Replaces the domain file atomically: a temporary file in the same folder, fsync, rename over
// the old file, fsync of the folder. On failure the old file is untouched and `error` says why.
bool writeDomainFile(const std::filesystem::path& file, const core::Dictionary& values, std::string& error);

// Creates the folder and any missing parents with mode 0700.
bool ensureDirectory(const std::filesystem::path& directory, std::string& error);

} // namespace sc::prefs
