/*
 * Maps a domain name, user and host to the path of the domain's property-list file. The process's
 * own user is found from XDG_CONFIG_HOME, then HOME, then the password database; other users come
 * from a replaceable resolver or the password database, ending in their ~/.config. Per-host
 * domains go into a byhost subfolder with the host name in the file name. Errors leave a message
 * in the caller's `error` string rather than being reported here.
 */
#include "platform/prefs/PreferenceLocation.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace sc::prefs {
namespace {

constexpr std::size_t kMaxDomainNameLength = 200;

std::mutex& resolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

UserConfigDirectoryResolver& userResolver()
{
    static UserConfigDirectoryResolver resolver;
    return resolver;
}

struct PasswordEntry {
    std::string name;
    std::string home;
};

// getpw*_r with a buffer that grows, so long entries are not cut short.
template <class Lookup>
std::optional<PasswordEntry> lookUpPassword(Lookup lookup)
{
    std::vector<char> buffer(1024);
    // Starting at 1024 bytes and growing fourfold on ERANGE, the eighth and last try has 1024 ×
    // 4^7 = 16 MiB; still ERANGE after that gives nothing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A nonzero code is a lookup error; zero with no `found` means no such user. Both give
        // nothing.
        if (rc != 0 || !found) return std::nullopt;
        // Null name or home fields become empty strings, which callers treat as unknown.
        return PasswordEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
    }
    return std::nullopt;
}

std::optional<PasswordEntry> processUser()
{
    const uid_t uid = geteuid();
    return lookUpPassword([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwuid_r(uid, entry, buffer, size, found);
    });
}

// Looked up again only when the effective user changes (a process may take another identity).
std::string processUserName()
{
    static std::mutex mutex;
    static std::optional<uid_t> cachedUid;
    static std::string cachedName;
    std::lock_guard lock(mutex);
    const uid_t uid = geteuid();
    // An empty optional differs from every uid, so the first call always looks up. A failed lookup
    // caches an empty name, which never equals a non-empty user name.
    if (cachedUid != uid) {
        auto user = processUser();
        cachedName = user ? user->name : std::string();
        cachedUid = uid;
    }
    return cachedName;
}

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // Unset and empty are alike.
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    // A relative XDG path is to be ignored; a relative HOME would depend on the working folder.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> processUserConfigDirectory(std::string& error)
{
    // With XDG_CONFIG_HOME=/tmp/cfg the folder is /tmp/cfg itself; with only HOME=/home/a it is
    // /home/a/.config.
    if (auto xdg = absoluteFromEnvironment("XDG_CONFIG_HOME")) return xdg;
    if (auto home = absoluteFromEnvironment("HOME")) return *home / ".config";
    auto user = processUser();
    if (user && !user->home.empty()) return std::filesystem::path(user->home) / ".config";
    error = "the home folder of the current user is unknown";
    return std::nullopt;
}

// Text in double quotes for messages. Built by appending: GCC 12 at -O3 warns falsely
// (-Wrestrict) about `"\"" + std::string(...)`.
std::string inQuotes(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result.push_back('"');
    result.append(text);
    result.push_back('"');
    return result;
}

} // namespace

bool isValidDomainName(std::string_view domainName)
{
    // Empty, over 200 bytes, "." or "..", or containing '/' or NUL is rejected, so the name stays
    // one entry inside its folder.
    return !domainName.empty() && domainName.size() <= kMaxDomainNameLength && domainName != "." &&
           domainName != ".." && domainName.find('/') == std::string_view::npos &&
           domainName.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> configDirectoryForUser(std::string_view userName, std::string& error)
{
    // The process's own login name gives the same folder as an empty name, from the environment
    // rather than from its password entry.
    if (userName.empty() || userName == processUserName()) return processUserConfigDirectory(error);
    {
        std::lock_guard lock(resolverMutex());
        if (userResolver()) {
            // The resolver runs with resolverMutex held, so it must not install another resolver.
            auto directory = userResolver()(userName);
            if (!directory) error = "no preference folder for user " + inQuotes(userName);
            return directory;
        }
    }
    const std::string name(userName);
    auto user = lookUpPassword([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
    if (!user) {
        error = "there is no user " + inQuotes(name);
        return std::nullopt;
    }
    if (user->home.empty()) {
        error = "user " + inQuotes(name) + " has no home folder";
        return std::nullopt;
    }
    return std::filesystem::path(user->home) / ".config";
}

std::optional<std::filesystem::path> domainFilePath(std::string_view domainName, std::string_view userName,
                                                    PreferenceHost host, std::string& error)
{
    if (!isValidDomainName(domainName)) {
        error = inQuotes(domainName) + " is not a usable preference domain name";
        return std::nullopt;
    }
    auto directory = configDirectoryForUser(userName, error);
    if (!directory) return std::nullopt;
    const std::string fileName = std::string(domainName) + ".plist";
    // For example "com.example.agent" on any host is <folder>/com.example.agent.plist.
    if (host == PreferenceHost::Any) return *directory / fileName;
    // Per-host domains live apart, so no domain name can collide with a domain-and-host name.
    char hostName[256] = {};
    // The buffer is zeroed and one byte is kept back, so a truncated name still ends in NUL.
    if (gethostname(hostName, sizeof hostName - 1) != 0 || !hostName[0]) {
        error = "the name of this host is unknown";
        return std::nullopt;
    }
    if (!isValidDomainName(hostName)) {
        error = "the host name cannot name a file";
        return std::nullopt;
    }
    // On host "box" the same domain is <folder>/byhost/com.example.agent.box.plist.
    return *directory / "byhost" / (std::string(domainName) + "." + hostName + ".plist");
}

void setUserConfigDirectoryResolver(UserConfigDirectoryResolver resolver)
{
    std::lock_guard lock(resolverMutex());
    userResolver() = std::move(resolver);
}

} // namespace sc::prefs
