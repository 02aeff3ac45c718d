#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sc::script {

// A file URL: an absolute path.
class NSURL {
public:
    // None for an empty path or one with a NUL; a relative path counts from the current directory.
    static std::optional<NSURL> fileURLWithPath(std::string_view path);

    const std::string& path() const noexcept { return path_; }

private:
    explicit NSURL(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace sc::script
