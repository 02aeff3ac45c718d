#pragma once

#include "platform/prefs/PreferenceDomain.h"
#include "platform/prefs/PreferenceLocation.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace sc::prefs {

// The process's domains, one cache per domain file. Every access holds the store's mutex, so the
// preference calls may come from any thread.
class PreferenceStore {
public:
    // A domain and the lock that guards it; empty when the domain cannot be located.
    class Access {
    public:
        PreferenceDomain* operator->() const noexcept { return domain_; }
        explicit operator bool() const noexcept { return domain_ != nullptr; }

    private:
        friend class PreferenceStore;
        std::unique_lock<std::mutex> lock_;
        PreferenceDomain* domain_ = nullptr;
    };

    static PreferenceStore& shared();

    // The domain `domainName` of `userName` (empty: the process's user) on `host`. A domain that
    // cannot be located is reported on standard error and gives an empty Access.
    Access open(std::string_view domainName, std::string_view userName, PreferenceHost host);

    // Drops every cached domain with its pending keys, as a new process would start.
    void forgetAllDomains();

private:
    std::mutex mutex_;
    // Declared before the domains, which use it, so it outlives them.
    std::unique_ptr<PreferenceFileWatch> watch_ = std::make_unique<PreferenceFileWatch>();
    std::map<std::filesystem::path, std::unique_ptr<PreferenceDomain>> domains_;
};

} // namespace sc::prefs
