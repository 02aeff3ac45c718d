#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sc::prefs {

// Which host a domain belongs to: shared by every host, or this host only.
enum class PreferenceHost { Any, Current };

// The folder that holds a user's preference domains. An empty user name, or the process's own
// login name, means the process's user: $XDG_CONFIG_HOME, else ~/.config. Any other name is
// looked up in the password database and gives that user's ~/.config. Nothing when the user does
// not exist or the folder cannot be determined; `error` then says why.
std::optional<std::filesystem::path> configDirectoryForUser(std::string_view userName, std::string& error);

// The file of one domain. Nothing (and `error`) for a domain name that is not a plain file name
// or a user whose folder is unknown.
std::optional<std::filesystem::path> domainFilePath(std::string_view domainName, std::string_view userName,
                                                    PreferenceHost host, std::string& error);

// Whether a domain name can name a file of its own: not empty, no '/', not "." or "..".
bool isValidDomainName(std::string_view domainName);

// Replaces the password-database lookup for users other than the process's own, so tests can
// place them in temporary folders. An empty function restores the lookup.
using UserConfigDirectoryResolver = std::function<std::optional<std::filesystem::path>(std::string_view userName)>;
void setUserConfigDirectoryResolver(UserConfigDirectoryResolver resolver);

} // namespace sc::prefs
