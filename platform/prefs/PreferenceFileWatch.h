#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace sc::prefs {

// Tells the preference domains of a process whether their files may have changed since they
// last read or wrote them, from the kernel's file events (inotify) on the files' folders, so an
// unchanged file is not read again. Whatever it cannot tell (no inotify, a folder it cannot
// watch, a lost event) counts as a change. Not thread-safe: the store serializes access.
class PreferenceFileWatch {
public:
    // What has happened to one file since watching began: renames onto its name, and anything
    // else (written in place, removed, renamed away, its folder gone, events lost).
    struct Changes {
        std::uint64_t renamesOnto = 0;
        std::uint64_t other = 0;
        friend bool operator==(const Changes&, const Changes&) = default;
    };

    PreferenceFileWatch();
    ~PreferenceFileWatch();
    PreferenceFileWatch(const PreferenceFileWatch&) = delete;
    PreferenceFileWatch& operator=(const PreferenceFileWatch&) = delete;

    // Watches the folder of `file` (it must exist) and reads every event that has arrived. The
    // changes of `file` so far; nothing when it cannot be watched. A file just taken into watch
    // has an unknown past: its caller reads it once before trusting the counts.
    std::optional<Changes> look(const std::filesystem::path& file);

private:
    struct Folder {
        int descriptor = -1;
        std::map<std::string, Changes, std::less<>> files;
    };

    void readEvents();
    void folderGone(Folder& folder);

    int fd_ = -1;
    std::map<std::filesystem::path, Folder> folders_;
};

} // namespace sc::prefs
