/*
 * Finds resource files in one folder. The default folder is worked out once from the running
 * program's location, a value set at run time takes its place under a mutex, and lookups join a
 * plain file name onto whichever folder is in effect.
 */
#include "platform/core/MainBundle.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace sc::core {

namespace {

// Guards directorySet, which stays empty until set; empty means the default folder is used.
std::mutex directoryMutex;
std::string directorySet;

bool isPlainName(std::string_view part)
{
    // With no ".", "..", '/' or NUL, the name cannot point at the folder itself, its parent or a
    // nested path.
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos
        && part.find('\0') == std::string_view::npos;
}

// An installed program (<prefix>/bin/name) has its resources under the same prefix; a program
// run from the build has none there and takes the build's folder.
std::string defaultDirectory()
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For /usr/local/bin/agent, two parent_path() calls give /usr/local, and the installed
        // folder is joined onto that.
        const auto installed = program.parent_path().parent_path() / SC_INSTALLED_RESOURCE_DIR;
        // An error from either call, or a missing folder, falls through to the build folder.
        if (std::filesystem::is_directory(installed, error)) return installed.string();
    }
    return SC_RESOURCE_DIR;
}

} // namespace

std::string mainBundleResourceDirectory()
{
    // The static is initialised once, on the first call, so the default is not looked up again.
    static const std::string defaultFolder = defaultDirectory();
    std::lock_guard lock(directoryMutex);
    return directorySet.empty() ? defaultFolder : directorySet;
}

void setMainBundleResourceDirectory(std::string directory)
{
    std::lock_guard lock(directoryMutex);
    directorySet = std::move(directory);
}

std::optional<std::string> mainBundlePathForResource(std::string_view name, std::string_view type)
{
    if (!isPlainName(name) || type.find('/') != std::string_view::npos || type.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string file(name);
    // With name "a" and type "b" the file is "a.b"; with an empty type it is just "a".
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    const auto path = std::filesystem::path(mainBundleResourceDirectory()) / file;
    std::error_code error;
    // A missing path, a folder or an error all give none.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path.string();
}

} // namespace sc::core
