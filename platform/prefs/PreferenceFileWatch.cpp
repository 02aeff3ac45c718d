#include "platform/prefs/PreferenceFileWatch.h"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace sc::prefs {
namespace {

// Everything that can change what a file of the folder holds, and the folder itself going.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Reads per look: a folder written without pause cannot keep a look going for ever (what is
// left stays queued for the next look, which then counts it).
constexpr int kMaxReads = 64;

} // namespace

PreferenceFileWatch::PreferenceFileWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PreferenceFileWatch::~PreferenceFileWatch()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<PreferenceFileWatch::Changes> PreferenceFileWatch::look(const std::filesystem::path& file)
{
    if (fd_ < 0) return std::nullopt;
    readEvents();
    Folder& folder = folders_[file.parent_path()];
    if (folder.descriptor < 0) {
        folder.descriptor = ::inotify_add_watch(fd_, file.parent_path().c_str(), kFolderEvents);
        if (folder.descriptor < 0) return std::nullopt;
        // What happened before the watch is unknown to every file of the folder.
        for (auto& [name, changes] : folder.files) ++changes.other;
    }
    return folder.files[file.filename().string()];
}

void PreferenceFileWatch::folderGone(Folder& folder)
{
    folder.descriptor = -1;
    for (auto& [name, changes] : folder.files) ++changes.other;
}

void PreferenceFileWatch::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (int reads = 0; reads < kMaxReads; ++reads) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR) continue;
            return; // EAGAIN: nothing more has arrived
        }
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: any file may have changed.
                for (auto& [path, folder] : folders_) {
                    for (auto& [name, changes] : folder.files) ++changes.other;
                }
                continue;
            }
            for (auto& [path, folder] : folders_) {
                if (folder.descriptor != event->wd) continue;
                if (event->mask & IN_MOVE_SELF) {
                    // The watch would follow the folder to its new name; its old name is what counts.
                    ::inotify_rm_watch(fd_, folder.descriptor);
                    folderGone(folder);
                    break;
                }
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                    folderGone(folder);
                    break;
                }
                if (event->len == 0) break;
                const auto found = folder.files.find(std::string_view(event->name));
                if (found == folder.files.end()) break;
                if (event->mask & IN_MOVED_TO) {
                    ++found->second.renamesOnto;
                } else {
                    ++found->second.other;
                }
                break;
            }
        }
    }
}

} // namespace sc::prefs
