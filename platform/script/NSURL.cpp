/*
 * Turns a path string into an absolute, lexically normalized path, and rejects an empty path or
 * one with a NUL.
 */
#include "platform/script/NSURL.h"

#include <filesystem>
#include <system_error>

namespace sc::script {

std::optional<NSURL> NSURL::fileURLWithPath(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::filesystem::path file(path);
    if (file.is_relative()) {
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        if (error) return std::nullopt;
        // Example: "a/../b.lua" with current directory /tmp becomes /tmp/b.lua; symlinks are not
        // resolved.
        file = current / file;
    }
    return NSURL(file.lexically_normal().string());
}

} // namespace sc::script
