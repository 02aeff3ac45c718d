#pragma once

#include "platform/core/Values.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace sc::prefs {

// The configurator's view of the preference store: its own domain with a registration domain
// underneath, and whole domains of the current user read as dictionaries.
class UserDefaults {
public:
    // The defaults of this application; its domain is applicationIdentifier().
    static UserDefaults& standardUserDefaults();
    // The application's own domain name: the one set last, else the program's name.
    static std::string applicationIdentifier();
    static void setApplicationIdentifier(std::string identifier);

    explicit UserDefaults(std::string applicationDomain);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& applicationDomain() const noexcept { return applicationDomain_; }

    // The stored domain `name` of the current user on any host, fresh from its file (this
    // process's pending changes included); null when the domain holds no keys.
    core::Ref<core::Dictionary> persistentDomainForName(std::string_view name);

    // Fallback values for keys the application's domain lacks. Kept in memory only, never
    // written; a later registration of a key replaces the earlier one.
    void registerDefaults(const core::Dictionary& defaults);

    // The stored value of `key` in the application's domain, else the registered one, else null.
    core::Ref<core::Object> objectForKey(std::string_view key);
    // As objectForKey, as an integer; 0 when absent or not a number.
    std::int64_t integerForKey(std::string_view key);
    void setObject(const core::Object* value, std::string_view key);
    void removeObjectForKey(std::string_view key) { setObject(nullptr, key); }
    bool synchronize();

private:
    std::string applicationDomain_;
    std::mutex registrationMutex_;
    core::Ref<core::Dictionary> registration_;
};

} // namespace sc::prefs
